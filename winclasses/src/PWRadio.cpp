/*
 * Ties radio buttons and a progress bar in a parent's window to objects that attach to the parent
 * on construction and detach on destruction. A button or group given a DWORD sets its control from
 * it once, then copies the user's choice back when a WM_COMMAND reaches its message handler.
 * Messages sent to the controls can run handlers that delete the object, so members are touched
 * afterwards only while the call frame still holds.
 */
#include "internal.h"

#include <cstdarg>

PWRadioButton::PWRadioButton(PWObject* parent, int id) : PWObject(parent, id), lpdwValue(nullptr) {
    dwType = PWT_RADIOBUTTON;
    if (parent)
        parent->_AttachChildObject(this);
}

PWRadioButton::PWRadioButton(PWObject* parent, int id, DWORD* value) : PWRadioButton(parent, id) {
    lpdwValue = value;
    // The send can run handlers while this constructor is still active; the building frame makes
    // _DestroyChildObject detach the object instead of deleting it.
    if (value)
        qmw::Building(this).Send(hWnd, BM_SETCHECK, *value ? BST_CHECKED : BST_UNCHECKED, 0);
}

PWRadioButton::~PWRadioButton() {
    if (lpParent)
        lpParent->_DetachChildObject(this);
}

void PWRadioButton::Check() {
    qmw::Call(this).Send(hWnd, BM_SETCHECK, BST_CHECKED, 0);
}
void PWRadioButton::Uncheck() {
    qmw::Call(this).Send(hWnd, BM_SETCHECK, BST_UNCHECKED, 0);
}
DWORD PWRadioButton::dwIsCheck() {
    return static_cast<DWORD>(qmw::Call(this).Send(hWnd, BM_GETCHECK, 0, 0));
}

DWORD PWRadioButton::dwMessageHandler(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (!lpdwValue || message != WM_COMMAND || LOWORD(wParam) != static_cast<WORD>(iID))
        return 0;
    qmw::Call call(this);
    LRESULT state = call.Send(hWnd, BM_GETCHECK, 0, 0);
    if (!call)
        return 0;
    // Any nonzero value already counts as checked and is kept: 5 stays 5 while the button is
    // checked and becomes 0 once it is unchecked.
    if (state == BST_CHECKED && *lpdwValue == 0)
        *lpdwValue = 1;
    else if (state == BST_UNCHECKED && *lpdwValue != 0)
        *lpdwValue = 0;
    return 0;
}

PWRadioButtonGroup::PWRadioButtonGroup(PWObject* parent, DWORD* value, ...)
    : PWObject(parent), lpdwValue(value), dwCount(0), dwIDs{}, hItems{}, dwChecked(0) {
    dwType = PWT_RADIOBUTTONGROUP;
    if (parent)
        parent->_AttachChildObject(this);
    va_list args;
    va_start(args, value);
    // The id list ends at a 0 or after 32 ids; the count is tested first, so a full list needs no
    // closing 0.
    while (dwCount < 32) {
        int id = va_arg(args, int);
        if (id == 0)
            break;
        dwIDs[dwCount] = static_cast<DWORD>(id);
        hItems[dwCount] = ::GetDlgItem(hParentWnd, id);
        ++dwCount;
    }
    va_end(args);
    // The value is an index into the ids, not an id. With three ids, 2 selects the third, while 3
    // or a null pointer selects the first.
    if (value && *value < dwCount)
        dwChecked = *value;
    if (dwCount)
        qmw::Building(this).Send(hItems[dwChecked], BM_SETCHECK, BST_CHECKED, 0);
}

PWRadioButtonGroup::~PWRadioButtonGroup() {
    if (lpParent)
        lpParent->_DetachChildObject(this);
}

void PWRadioButtonGroup::Enable() {
    qmw::Call call(this);
    for (DWORD i = 0; call && i < dwCount; ++i)
        call([&] { ::EnableWindow(hItems[i], TRUE); });
}

void PWRadioButtonGroup::Disable() {
    qmw::Call call(this);
    for (DWORD i = 0; call && i < dwCount; ++i)
        call([&] { ::EnableWindow(hItems[i], FALSE); });
}

void PWRadioButtonGroup::Show() {
    qmw::Call call(this);
    for (DWORD i = 0; call && i < dwCount; ++i)
        call([&] { ::ShowWindow(hItems[i], SW_SHOW); });
}

void PWRadioButtonGroup::Hide() {
    qmw::Call call(this);
    for (DWORD i = 0; call && i < dwCount; ++i)
        call([&] { ::ShowWindow(hItems[i], SW_HIDE); });
}

DWORD PWRadioButtonGroup::dwGetIsCheckID() {
    return dwCount ? dwIDs[dwChecked] : 0;
}

void PWRadioButtonGroup::Check(DWORD id) {
    HWND item = ::GetDlgItem(hParentWnd, static_cast<int>(id));
    if (!item || (dwCount && id == dwIDs[dwChecked]))
        return;
    // Copied first because the send may delete this object, and the post must still reach the
    // parent.
    const HWND parent = hParentWnd;
    qmw::Call call(this);
    call.Send(item, BM_SETCHECK, BST_CHECKED, 0);
    ::PostMessageW(parent, WM_COMMAND, MAKEWPARAM(id, 1), reinterpret_cast<LPARAM>(item));
}

// Moves the selection. With ids 101, 102, 103 and index 0, a command from a checked 102 unchecks
// 101, then stores 1 in both dwChecked and the caller's value. Returning 0 lets the parent pass
// the message on to its other children.
DWORD PWRadioButtonGroup::dwMessageHandler(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (!lpdwValue || message != WM_COMMAND)
        return 0;
    for (DWORD i = 0; i < dwCount && dwIDs[i] != 0; ++i) {
        if (dwIDs[i] != LOWORD(wParam))
            continue;
        qmw::Call call(this);
        if (i != dwChecked && call.Send(hItems[i], BM_GETCHECK, 0, 0) == BST_CHECKED && call) {
            call.Send(hItems[dwChecked], BM_SETCHECK, BST_UNCHECKED, 0);
            if (!call)
                return 0;
            dwChecked = i;
            *lpdwValue = i;
        }
        break;
    }
    return 0;
}

PWProgressBar::PWProgressBar(PWObject* parent, int id, LONG min, LONG max, LONG pos) : PWObject(parent, id) {
    dwType = PWT_PROGRESSBAR;
    if (parent)
        parent->_AttachChildObject(this);
    qmw::Building call(this);
    // The range goes first because the control limits a position to its current range.
    call([&] { SetRange(min, max); });
    call([&] { SetPos(pos); });
}

PWProgressBar::~PWProgressBar() {
    if (lpParent)
        lpParent->_DetachChildObject(this);
}

void PWProgressBar::SetRange(LONG min, LONG max) {
    // Both limits share one LPARAM as 16-bit words, so each must fit in 16 bits.
    qmw::Call(this).Send(hWnd, PBM_SETRANGE, 0, MAKELPARAM(min, max));
}
void PWProgressBar::SetPos(LONG pos) {
    qmw::Call(this).Send(hWnd, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}
LONG PWProgressBar::lGetPos() {
    return static_cast<LONG>(qmw::Call(this).Send(hWnd, PBM_GETPOS, 0, 0));
}
