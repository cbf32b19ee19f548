// Wrappers of dialog items: check box, track bar, control group, combo box, edit box, spin and date picker.
#pragma once

#include "QmWindow/PWRadio.h"

// No message handler is declared here, so a check box reacts as PWRadioButton does, and a change
// to that base reaches check boxes as well.
class QMW_API PWCheckBox : public PWRadioButton {
public:
    PWCheckBox(PWObject* parent, int id);
    PWCheckBox(PWObject* parent, int id, DWORD* value);
    QMW_NO_COPY(PWCheckBox)
    ~PWCheckBox() override;
};

class QMW_API PWTrackBar : public PWObject {
public:
    PWTrackBar(PWObject* parent, int id, long min, long max, long* value);
    PWTrackBar(PWObject* parent, int id, long min, long max, long* value, int labelID);
    QMW_NO_COPY(PWTrackBar)
    ~PWTrackBar() override;

    void Enable() override;
    void Disable() override;
    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    void SetRange(long min, long max);
    void SetPos(long pos);
    long lGetPos();
    BOOL SetText(wchar_t* text);
    // The string is a format here, unlike in SetText, so a literal percent sign has to be doubled:
    // "50%%" shows 50%.
    void wSetText(wchar_t* format, ...);
    DWORD dwIsTouch(DWORD message, LPARAM lParam);

protected:
    int iLabelID;
    // Only the address is held, so the long it points at must stay alive for as long as the
    // control may use it.
    long* lplValue;
    long lLastPos;
};

class QMW_API PWControlGroup : public PWObject {
public:
    PWControlGroup(PWObject* parent, ...);
    QMW_NO_COPY(PWControlGroup)
    ~PWControlGroup() override;

    void Enable() override;
    void Disable() override;
    virtual void Hide();
    virtual void Show();

protected:
    DWORD dwCount;
    // Both arrays have 64 entries, which is the most items a group can hold. Resize them together,
    // and rebuild every user of the class because its size changes.
    DWORD dwIDs[64];
    HWND hItems[64];
};

class QMW_API PWComboBox : public PWObject {
public:
    PWComboBox(PWObject* parent, int id);
    PWComboBox(HINSTANCE inst, PWObject* parent, int id);
    QMW_NO_COPY(PWComboBox)
    ~PWComboBox() override;

    DWORD dwReset();
    DWORD dwInsertSringToEnd(wchar_t* format, ...);
    DWORD dwSelectString(wchar_t* format, ...);
    DWORD dwSelectString(wchar_t* text);
    DWORD dwSelect(DWORD index);
    // The result is unsigned, so a test for < 0 never succeeds; a CB_ERR (-1) stored in it reads
    // as 0xFFFFFFFF.
    DWORD dwGetSelected();
    // Copies the entry's text; `capacity` (characters) bounds the copy, 0 when the buffer is known to fit.
    DWORD dwGetItemString(DWORD index, wchar_t* buffer, DWORD capacity = 0);
};

class QMW_API PWEditBox : public PWObject {
public:
    PWEditBox(PWObject* parent, int id);
    QMW_NO_COPY(PWEditBox)
    ~PWEditBox() override;

    virtual void SetLimitText(int limit);
    // The char and wchar_t versions are separate virtuals, and a derived class that declares just
    // one of them hides the other from calls through its own type.
    virtual BOOL SetText(char* text);
    virtual BOOL SetText(wchar_t* text);
    virtual BOOL SetFormatText(char* format, ...);
    virtual BOOL SetFormatText(wchar_t* format, ...);
    virtual int GetText(char* buffer, int capacity);
    virtual int GetText(wchar_t* buffer, int capacity);
};

class QMW_API PWSpinInt : public PWObject {
public:
    PWSpinInt(PWObject* parent, int id);
    QMW_NO_COPY(PWSpinInt)
    ~PWSpinInt() override;

    // The constructor takes neither the buddy nor the range; both arrive here, so call it before
    // relying on the value methods.
    virtual void Init(int buddyID, int lower, int upper);
    virtual int iGet();
    // An unsigned result cannot carry a negative position: -1 would read as 4294967295, so a range
    // that goes below 0 needs iGet.
    virtual DWORD dwGet();
    virtual void iSet(int value);
    virtual void dwSet(DWORD value);

protected:
    int iBuddyID;
};

class QMW_API PWDateTimePicker : public PWObject {
public:
    PWDateTimePicker(PWObject* parent, int id);
    QMW_NO_COPY(PWDateTimePicker)
    ~PWDateTimePicker() override;

    virtual DWORD dwGet(SYSTEMTIME* time);
    virtual DWORD dwSet(SYSTEMTIME* time);
    // A date picker can be without a date only if it was created with DTS_SHOWNONE.
    virtual DWORD dwClear();
};
