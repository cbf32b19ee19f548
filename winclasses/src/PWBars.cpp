/*
 * Creates a tool bar and a status bar as child windows of a parent object and keeps them fitted to
 * it. Each constructor makes the window, measures it and only then attaches the object to the
 * parent, whose forwarded messages arrive in dwMessageHandler. WM_SIZE refits the bar, and the
 * tool bar also answers tooltip requests from a table supplied by the caller. Creating, messaging
 * or destroying a window can run handlers that delete objects, so those calls go through the qmw
 * wrappers and members are used afterwards only where the object is known to live.
 */
#include "internal.h"

#include <cstdarg>

namespace {
// The button table ends at the first record with image 0 and exactly the separator style.
int countButtons(const TBBUTTON* buttons) {
    // A separator inside the bar needs a non-zero iBitmap, or it ends the table. With image and
    // style pairs (0, button), (8, separator), (1, button), (0, separator) the count is 3.
    int count = 0;
    if (buttons)
        while (!(buttons[count].iBitmap == 0 && buttons[count].fsStyle == BTNS_SEP))
            ++count;
    return count;
}

void measure(HWND window, int& x, int& y, int& width, int& height) {
    // Zeroed first, so a missing window measures as 0 by 0. Client coordinates start at the
    // window's own corner, so x and y come out as 0, not as the place in the parent.
    RECT rect = {};
    ::GetClientRect(window, &rect);
    height = rect.bottom - rect.top;
    width = rect.right - rect.left;
    x = rect.left;
    y = rect.top;
}
} // namespace

PWToolBar::PWToolBar(HINSTANCE inst, PWObject* parent, int id, int bitmapID, TBBUTTON* buttons, DWORD style)
    : PWObject(inst, inst, parent), lpTipsTable(nullptr), dwBitmapID(static_cast<DWORD>(bitmapID)) {
    dwType = PWT_TOOLBAR;
    iID = id;
    int count = countButtons(buttons);
    // The new window tells the parent's window, whose handlers may delete the parent: the bar then stays
    // without one.
    qmw::Call adopting(parent);
    hWnd = adopting([&] {
        return ::CreateToolbarEx(parent ? parent->hWnd : nullptr, style | WS_VISIBLE | CCS_TOP,
                                 static_cast<UINT>(id), 32, hInstResource, static_cast<UINT_PTR>(bitmapID),
                                 count ? buttons : nullptr, count, 32, 32, 32, 32, sizeof(TBBUTTON));
    });
    if (!adopting)
        lpParent = nullptr;
    // A bar whose window failed to come up is never attached, and the destructor relies on this:
    // without a window it has nothing to detach.
    if (hWnd) {
        GetSize();
        if (lpParent)
            lpParent->_AttachChildObject(this);
    }
}

PWToolBar::~PWToolBar() {
    if (hWnd) {
        if (lpParent)
            lpParent->_DetachChildObject(this);
        // The handle is cleared before the window goes, so code run by the destruction no longer
        // finds it in the object.
        HWND window = hWnd;
        hWnd = nullptr;
        qmw::Out(this, [&] { ::DestroyWindow(window); });
    }
}

void PWToolBar::SetToolTipsTable(tagToolBarTipsTable* table) {
    lpTipsTable = table;
}

void PWToolBar::CheckButton(int id, bool check) {
    qmw::Call(this).Send(hWnd, TB_CHECKBUTTON, static_cast<WPARAM>(id),
                         MAKELPARAM(static_cast<unsigned char>(check), 0));
}

void PWToolBar::EnableButton(int id, bool enable) {
    qmw::Call(this).Send(hWnd, TB_ENABLEBUTTON, static_cast<WPARAM>(id),
                         MAKELPARAM(static_cast<unsigned char>(enable), 0));
}

void PWToolBar::EnableButtons(bool enable, ...) {
    va_list args;
    va_start(args, enable);
    qmw::Call call(this);
    // The list must end with 0, as in EnableButtons(true, 101, 102, 0), so a button with command
    // ID 0 cannot be named. The object is checked before each step because switching a button may
    // run handlers that delete it.
    for (int id = va_arg(args, int); call && id != 0; id = va_arg(args, int))
        call([&] { EnableButton(id, enable); });
    va_end(args);
}

void PWToolBar::GetSize() {
    measure(hWnd, iX, iY, iWidth, iHeight);
}

DWORD PWToolBar::dwMessageHandler(HWND, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_SIZE) {
        // A tool bar does not follow its parent's size by itself; this message makes it work out
        // its size again.
        qmw::Call(this).Send(hWnd, TB_AUTOSIZE, 0, 0);
        return 0;
    }
    if (message == WM_NOTIFY)
        return qmw::Out(this, [&] { return dwOnNotify(reinterpret_cast<NMHDR*>(lParam)); });
    return 0;
}

DWORD PWToolBar::dwOnNotify(NMHDR* header) {
    if (!header || header->code != TTN_GETDISPINFOW || !lpTipsTable)
        return 0;
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
    // With a module and a string ID in place of text, the tooltip control loads the string itself.
    // idFrom is the command ID of the button under the mouse. A button without a row leaves the
    // text as it came.
    info->hinst = hInstResource;
    for (tagToolBarTipsTable* row = lpTipsTable; row->dwID != 0; ++row) {
        if (row->dwID == header->idFrom) {
            info->lpszText = MAKEINTRESOURCEW(LOWORD(row->dwStringID));
            break;
        }
    }
    return 0;
}

DWORD PWToolBar::dwReload(HINSTANCE resourceInst) {
    // Later tips come from the new module, because hInstResource is read at each request; the
    // button images loaded at creation stay.
    hInstResource = resourceInst;
    return 0;
}

PWStatusBar::PWStatusBar(HINSTANCE inst, PWObject* parent, int id, DWORD style)
    : PWObject(inst, inst, parent) {
    dwType = PWT_STATUSBAR;
    iID = id;
    // As for the tool bar.
    qmw::Call adopting(parent);
    hWnd = adopting([&] {
        return ::CreateStatusWindowW(static_cast<LONG>(style | WS_CHILD | WS_VISIBLE | CCS_BOTTOM), L"",
                                     parent ? parent->hWnd : nullptr, static_cast<UINT>(id));
    });
    if (!adopting)
        lpParent = nullptr;
    if (hWnd) {
        GetSize();
        if (lpParent)
            lpParent->_AttachChildObject(this);
    }
}

PWStatusBar::~PWStatusBar() {
    if (hWnd) {
        if (lpParent)
            lpParent->_DetachChildObject(this);
        HWND window = hWnd;
        hWnd = nullptr;
        qmw::Out(this, [&] { ::DestroyWindow(window); });
    }
}

void PWStatusBar::SetParts(int* rightEdges, int count) {
    // The edges are client coordinates, and -1 means the right border: 100, 250, -1 gives parts
    // from 0 to 100, from 100 to 250 and from 250 to the end.
    qmw::Call(this).Send(hWnd, SB_SETPARTS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(rightEdges));
}

void PWStatusBar::SetPartText(int part, wchar_t* text) {
    qmw::Call(this).Send(hWnd, SB_SETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text));
}

void PWStatusBar::GetSize() {
    measure(hWnd, iX, iY, iWidth, iHeight);
}

DWORD PWStatusBar::dwMessageHandler(HWND, UINT message, WPARAM, LPARAM) {
    if (message == WM_SIZE) {
        // Along the bottom of the parent's client area, over its whole width, at the bar's own height.
        GetSize();
        RECT parent = {};
        ::GetClientRect(hParentWnd, &parent);
        // In a client area of 800 by 600, a bar 20 high moves to y 580 with width 800. GetSize has
        // to run first, since iHeight gives both the position and the height.
        qmw::Out(this,
                 [&] { MoveWindow(0, parent.bottom - iHeight, parent.right - parent.left, iHeight, TRUE); });
    }
    return 0;
}

DWORD PWStatusBar::dwReload(HINSTANCE resourceInst) {
    hInstResource = resourceInst;
    return 0;
}
