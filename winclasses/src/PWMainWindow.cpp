#include "internal.h"

#include <cwchar>

PWMainWindow::PWMainWindow(HINSTANCE inst, HINSTANCE prevInst, HINSTANCE resourceInst, int cmdShow,
                           DWORD classStyle)
    : PWObject(inst, resourceInst, nullptr), dwStyle(classStyle), dwExStyle(0), szClassName{},
      iCmdShow(cmdShow), hAccel(nullptr) {
    dwType = PWT_MAINWINDOW;
    std::swprintf(szClassName, 24, L"%0*llX", static_cast<int>(sizeof(void*) * 2),
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(this)));
    if (prevInst == nullptr) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.style = classStyle;
        wc.lpfnWndProc = _dwMainWndProc;
        wc.hInstance = hInst;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_APPWORKSPACE + 1));
        wc.lpszClassName = szClassName;
        ::RegisterClassExW(&wc);
    }
}

PWMainWindow::~PWMainWindow() {
    // A window that outlives its object (a loop ended without WM_CLOSE) takes the default procedure from
    // now on.
    qmw::UnlinkWindow(hWnd, this);
    ::UnregisterClassW(szClassName, hInst);
}

DWORD PWMainWindow::dwClose() {
    return static_cast<DWORD>(::SendMessageW(hWnd, WM_CLOSE, 0, 0));
}

void PWMainWindow::_AttachChildObject(PWObject* child) {
    PWObject::_AttachChildObject(child);
    if (child && child->dwType == PWT_ACCEL && dwChildIsActual(child))
        hAccel = reinterpret_cast<HACCEL>(child->hWnd);
}

void PWMainWindow::_DetachChildObject(PWObject* child) {
    PWObject::_DetachChildObject(child);
    if (child && child->dwType == PWT_ACCEL)
        hAccel = nullptr;
}

DWORD PWMainWindow::dwCreate(int captionID, DWORD style, DWORD exStyle) {
    wchar_t caption[256] = {};
    ::LoadStringW(hInstResource, static_cast<UINT>(captionID), caption, 256);
    exStyle |= WS_EX_CONTROLPARENT;
    HWND window =
        ::CreateWindowExW(exStyle, szClassName, caption, style | WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, hInst, nullptr);
    if (!window) {
        hWnd = nullptr;
        return qmw::dwLastError();
    }
    hWnd = window;
    ::ShowWindow(hWnd, iCmdShow);
    ::UpdateWindow(hWnd);
    dwStyle = style;
    dwExStyle = exStyle;
    return 0;
}

DWORD PWMainWindow::dwDispatchLoop() {
    MSG msg = {};
    for (;;) {
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
            break;
        if (got == -1)
            return qmw::dwLastError();
        if (hAccel && ::TranslateAcceleratorW(hWnd, hAccel, &msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<DWORD>(msg.wParam);
}

void PWMainWindow::ChangeResourceHandle(HINSTANCE resourceInst) {
    hInstResource = resourceInst;
}

LRESULT CALLBACK PWMainWindow::_dwMainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<PWMainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_CREATE) {
        // The class name is the object's address: it links window and object before anything else can.
        wchar_t name[24] = {};
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        if (create && create->lpszClass && !IS_INTRESOURCE(create->lpszClass))
            std::wcsncpy(name, create->lpszClass, 23);
        else
            ::GetClassNameW(window, name, 24);
        self = reinterpret_cast<PWMainWindow*>(static_cast<UINT_PTR>(std::wcstoull(name, nullptr, 16)));
        if (!self)
            return -1;
        self->hWnd = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        return qmw::lrResult(self->dwOnCreate());
    }
    if (self) {
        if (message == WM_CLOSE) {
            DWORD veto = self->dwOnClose();
            if (veto != 0)
                return qmw::lrResult(veto);
            self->_DestroyAllChildObjects();
            ::PostQuitMessage(0);
        } else if (message == WM_COMMAND) {
            DWORD handled = self->dwOnCommand(static_cast<UINT>(wParam), lParam);
            if (handled != 0)
                return qmw::lrResult(handled);
        }
        DWORD result = self->_dwChildMessageHandler(window, message, wParam, lParam);
        if (result != 0)
            return qmw::lrResult(result);
        result = self->dwMessageHandler(window, message, wParam, lParam);
        if (result != 0)
            return qmw::lrResult(result);
        if (message == WM_NCDESTROY && qmw::blLinked(window, self)) {
            // The window is gone: the object no longer names it. A handler that deleted the object (the
            // usual Win32 end) left the slot empty, and the object is not touched again.
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            self->hWnd = nullptr;
        }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

PWAccel::PWAccel(HINSTANCE inst, PWObject* parent, int id) : PWObject(inst, inst, parent) {
    dwType = PWT_ACCEL;
    iID = id;
    hWnd = reinterpret_cast<HWND>(::LoadAcceleratorsW(hInstResource, MAKEINTRESOURCEW(id & 0xFFFF)));
    if (parent)
        parent->_AttachChildObject(this);
}

PWAccel::~PWAccel() {
    // Leaves the parent's table also when no table loaded: no table may hold a deleted object.
    if (lpParent)
        lpParent->_DetachChildObject(this);
    if (hWnd) {
        ::DestroyAcceleratorTable(reinterpret_cast<HACCEL>(hWnd));
        hWnd = nullptr;
    }
}

DWORD PWAccel::dwReload(HINSTANCE resourceInst) {
    if (lpParent)
        lpParent->_DetachChildObject(this);
    if (hWnd)
        ::DestroyAcceleratorTable(reinterpret_cast<HACCEL>(hWnd));
    ::SetLastError(0);
    hWnd = reinterpret_cast<HWND>(::LoadAcceleratorsW(resourceInst, MAKEINTRESOURCEW(iID & 0xFFFF)));
    if (!hWnd)
        return qmw::dwLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (lpParent)
        lpParent->_AttachChildObject(this);
    return 0;
}
