// Radio buttons bound to variables, radio groups and the progress bar.
#pragma once

#include "QmWindow/PWObject.h"

// Also the base of PWCheckBox, so a change to its message handling or virtual methods reaches the
// check boxes too.
class QMW_API PWRadioButton : public PWObject {
public:
    PWRadioButton(PWObject* parent, int id);
    PWRadioButton(PWObject* parent, int id, DWORD* value);
    QMW_NO_COPY(PWRadioButton)
    ~PWRadioButton() override;

    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual void Check();
    virtual void Uncheck();
    virtual DWORD dwIsCheck();

protected:
    // A pointer to the bound variable, not a copy, so the variable must live as long as the button
    // uses it.
    DWORD* lpdwValue;
};

class QMW_API PWRadioButtonGroup : public PWObject {
public:
    PWRadioButtonGroup(PWObject* parent, DWORD* value, ...);
    QMW_NO_COPY(PWRadioButtonGroup)
    ~PWRadioButtonGroup() override;

    void Enable() override;
    void Disable() override;
    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual void Check(DWORD id);
    // PWObject::Hide and PWObject::Show are not virtual: a call through a PWObject pointer runs
    // those and not the group's versions.
    virtual void Hide();
    virtual void Show();
    virtual DWORD dwGetIsCheckID();

protected:
    DWORD* lpdwValue;
    DWORD dwCount;
    // Both arrays are fixed, so a group has room for 32 buttons.
    DWORD dwIDs[32];
    HWND hItems[32];
    DWORD dwChecked;
};

class QMW_API PWProgressBar : public PWObject {
public:
    PWProgressBar(PWObject* parent, int id, LONG min, LONG max, LONG pos);
    QMW_NO_COPY(PWProgressBar)
    ~PWProgressBar() override;

    void SetRange(LONG min, LONG max);
    void SetPos(LONG pos);
    LONG lGetPos();
};
