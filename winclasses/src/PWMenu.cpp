#include "internal.h"

namespace {
HWND parentWindow(PWObject* parent) {
    return parent ? parent->hGetWnd() : nullptr;
}

// A menu that is still set on the window is taken off it before it is destroyed. Taking it off resizes the
// window, whose handlers run in the frame of `call`: one that deleted the menu's object had its destructor
// destroy the menu, whose handle may since name another.
void releaseMenu(qmw::Call& call, HWND window, HMENU menu) {
    if (!menu)
        return;
    if (window && ::GetMenu(window) == menu)
        call([&] { ::SetMenu(window, nullptr); });
    if (call)
        ::DestroyMenu(menu);
}

// Appends a row for every entry of the table whose string loads; the first failed append ends it with its
// error when `stopAtFailure`, else the rows that fail are left out.
DWORD appendRows(HMENU menu, HINSTANCE resources, const tagPopUpMenuTable* table, bool stopAtFailure) {
    if (!table || !menu)
        return 0;
    for (const tagPopUpMenuTable* row = table; row->dwStringID != 0; ++row) {
        wchar_t text[256] = {};
        if (::LoadStringW(resources, row->dwStringID, text, 256) <= 0)
            continue;
        ::SetLastError(0);
        if (!::AppendMenuW(menu, row->dwFlags, row->dwID, text) && stopAtFailure)
            return qmw::dwLastError();
    }
    return 0;
}
} // namespace

PWMenu::PWMenu(HINSTANCE inst, PWObject* parent, int menuID) : PWObject(inst, inst, parent) {
    dwType = PWT_CONTROL;
    iID = menuID;
    hWnd = reinterpret_cast<HWND>(::LoadMenuW(inst, MAKEINTRESOURCEW(menuID & 0xFFFF)));
    // Setting the menu resizes the parent's window, whose handlers may delete the parent: the menu then
    // stays without one.
    qmw::Call adopting(parent);
    if (hWnd)
        adopting([&] { ::SetMenu(parentWindow(parent), reinterpret_cast<HMENU>(hWnd)); });
    _GetSize();
    if (!adopting)
        lpParent = nullptr;
    else if (parent)
        parent->_AttachChildObject(this);
}

PWMenu::~PWMenu() {
    if (lpParent)
        lpParent->_DetachChildObject(this);
    if (hWnd) {
        // Without its parent object the window it was set on may still show it.
        const HWND window = lpParent ? lpParent->hGetWnd() : hParentWnd;
        const auto menu = reinterpret_cast<HMENU>(hWnd);
        hWnd = nullptr;
        qmw::Call call(this);
        releaseMenu(call, window, menu);
    }
}

void PWMenu::_GetSize() {
    iHeight = ::GetSystemMetrics(SM_CYMENUSIZE);
    iWidth = ::GetSystemMetrics(SM_CXMENUSIZE);
    iX = 0;
    iY = 0;
}

void PWMenu::EnableItem(int id, DWORD enable) {
    ::EnableMenuItem(reinterpret_cast<HMENU>(hWnd), static_cast<UINT>(id),
                     MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void PWMenu::EnableItem(int id, bool enable) {
    qmw::Out(this, [&] { EnableItem(id, static_cast<DWORD>(static_cast<unsigned char>(enable))); });
}

void PWMenu::CheckItem(int id, bool check) {
    ::CheckMenuItem(reinterpret_cast<HMENU>(hWnd), static_cast<UINT>(id),
                    MF_BYCOMMAND | (static_cast<unsigned char>(check) ? MF_CHECKED : MF_UNCHECKED));
}

DWORD PWMenu::dwReload(HINSTANCE resourceInst) {
    HWND window = parentWindow(lpParent);
    // Taking the menu off the window resizes it, and the window's handlers may delete this object.
    qmw::Call call(this);
    releaseMenu(call, window, reinterpret_cast<HMENU>(hWnd));
    if (!call)
        return 0;
    hInstResource = resourceInst;
    ::SetLastError(0);
    hWnd = reinterpret_cast<HWND>(::LoadMenuW(resourceInst, MAKEINTRESOURCEW(iID & 0xFFFF)));
    if (!hWnd)
        return qmw::dwLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    const auto menu = reinterpret_cast<HMENU>(hWnd);
    if (!call([&] { return ::SetMenu(window, menu); }))
        return call ? qmw::dwLastError() : 0;
    return 0;
}

PWPopupMenu::PWPopupMenu(HINSTANCE inst, PWObject* parent, tagPopUpMenuTable* table)
    : PWObject(inst, inst, parent), lpTable(table) {
    dwType = PWT_CONTROL;
    hWnd = reinterpret_cast<HWND>(::CreatePopupMenu());
    appendRows(reinterpret_cast<HMENU>(hWnd), hInstResource, lpTable, false);
    if (parent)
        parent->_AttachChildObject(this);
}

PWPopupMenu::~PWPopupMenu() {
    if (lpParent)
        lpParent->_DetachChildObject(this);
    if (hWnd) {
        ::DestroyMenu(reinterpret_cast<HMENU>(hWnd));
        hWnd = nullptr;
    }
}

void PWPopupMenu::EnableItem(int id, DWORD enable) {
    ::EnableMenuItem(reinterpret_cast<HMENU>(hWnd), static_cast<UINT>(id),
                     MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void PWPopupMenu::EnableItem(int id, bool enable) {
    qmw::Out(this, [&] { EnableItem(id, static_cast<DWORD>(static_cast<unsigned char>(enable))); });
}

void PWPopupMenu::CheckItem(int id, bool check) {
    ::CheckMenuItem(reinterpret_cast<HMENU>(hWnd), static_cast<UINT>(id),
                    MF_BYCOMMAND | (static_cast<unsigned char>(check) ? MF_CHECKED : MF_UNCHECKED));
}

void PWPopupMenu::Track() {
    POINT cursor = {};
    ::GetCursorPos(&cursor);
    // The menu's loop runs the window's handlers.
    qmw::Out(this, [&] {
        ::TrackPopupMenu(reinterpret_cast<HMENU>(hWnd), TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                         cursor.x, cursor.y, 0, parentWindow(lpParent), nullptr);
    });
}

DWORD PWPopupMenu::dwReload(HINSTANCE resourceInst) {
    if (hWnd)
        ::DestroyMenu(reinterpret_cast<HMENU>(hWnd));
    hWnd = reinterpret_cast<HWND>(::CreatePopupMenu());
    hInstResource = resourceInst;
    if (!hWnd)
        return qmw::dwLastError();
    return appendRows(reinterpret_cast<HMENU>(hWnd), hInstResource, lpTable, true);
}
