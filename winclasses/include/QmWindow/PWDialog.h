// Dialogs from templates, modal or modeless, with operations on their items.
#pragma once

#include "QmWindow/PWObject.h"

class QMW_API PWDialog : public PWObject {
public:
    PWDialog(HINSTANCE inst, PWObject* parent, int templateID, DWORD type);
    QMW_NO_COPY(PWDialog)
    ~PWDialog() override;

    // Pass a real DWORD or bool: a plain int such as 1 converts equally well to both overloads,
    // and the call is ambiguous.
    void EnableItem(int id, DWORD enable) override;
    void EnableItem(int id, bool enable) override;
    DWORD dwClose() override;
    // The dialogs' command hook; the inherited two-argument one is not called for dialogs.
    using PWObject::dwOnCommand;
    virtual DWORD dwOnCommand(HWND dialog, int id, HWND control, UINT code);

    // Call this on a fully constructed object, since Windows sends messages during creation and
    // virtual calls made in a base constructor do not reach a derived class's overrides.
    DWORD dwCreate();
    BOOL blEndDialog(int result);

    LONG SendItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL SetItemText(int id, wchar_t* text);
    void wSetItemText(int id, wchar_t* format, ...);
    int GetItemText(int id, wchar_t* buffer, int capacity);
    // As with GetDlgItemInt, 0 can be a real zero or text that is not a number; the translated
    // flag tells them apart.
    UINT GetItemInt(int id, BOOL* translated, BOOL isSigned);
    BOOL SetItemInt(int id, UINT value, BOOL isSigned);
    HWND hGetItem(int id);
    void Check(int id);
    void Uncheck(int id);
    LONG dwGetCheckStatus(int id);
    void TrackBarSetRange(int id, LONG min, LONG max);
    void TrackBarSetPos(int id, LONG pos);
    LONG lTrackBarGetPos(int id);
    void TrackBarSetParams(int id, LONG min, LONG max, LONG pos);
    void SetSpinInt(int editID, int spinID, int lower, int upper, int value);

private:
    // Static because Windows calls it without an object, so the PWDialog has to be found from the
    // arguments.
    static INT_PTR CALLBACK _dwDialogWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};
