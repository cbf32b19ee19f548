#include "internal.h"

#include <cstdlib>
#include <cwchar>

namespace {
// Window classes that could not go with their object because a window of theirs still existed. Each goes
// as soon as its last window has ended: the list is tried whenever a main window is made or deleted, after
// the default procedure ended a window, and in the message loop.
struct LeftClass {
    LeftClass* next;
    HINSTANCE instance;
    wchar_t name[24];
};

CRITICAL_SECTION* leftLock() {
    static CRITICAL_SECTION lock;
    static const bool ready = (::InitializeCriticalSection(&lock), true);
    (void)ready;
    return &lock;
}

LeftClass* g_leftClasses = nullptr;

bool classExists(HINSTANCE instance, const wchar_t* name) {
    WNDCLASSEXW info = {};
    info.cbSize = sizeof(info);
    return ::GetClassInfoExW(instance, name, &info) != FALSE;
}

// Unregisters a class, or keeps it for later while windows of it exist.
void unregisterClass(HINSTANCE instance, const wchar_t* name) {
    if (::UnregisterClassW(name, instance) || !classExists(instance, name))
        return;
    auto* left = static_cast<LeftClass*>(std::malloc(sizeof(LeftClass)));
    if (!left)
        return;
    left->instance = instance;
    std::wcsncpy(left->name, name, 23);
    left->name[23] = L'\0';
    ::EnterCriticalSection(leftLock());
    left->next = g_leftClasses;
    g_leftClasses = left;
    ::LeaveCriticalSection(leftLock());
}

void unregisterLeftClasses() {
    ::EnterCriticalSection(leftLock());
    for (LeftClass** link = &g_leftClasses; *link;) {
        LeftClass* left = *link;
        if (::UnregisterClassW(left->name, left->instance) || !classExists(left->instance, left->name)) {
            *link = left->next;
            std::free(left);
        } else {
            link = &left->next;
        }
    }
    ::LeaveCriticalSection(leftLock());
}

LRESULT defaultAnswer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The default procedure may end the window, and so reach its hooks again.
    LRESULT answer = qmw::Out(nullptr, [&] { return ::DefWindowProcW(window, message, wParam, lParam); });
    if (message == WM_CLOSE)
        unregisterLeftClasses(); // the default procedure may have ended the window
    return answer;
}

// Every object's class has a name of its own, also where an object takes the memory of one whose class
// has not gone yet.
LONG g_classSerial = 0;
} // namespace

PWMainWindow::PWMainWindow(HINSTANCE inst, HINSTANCE prevInst, HINSTANCE resourceInst, int cmdShow,
                           DWORD classStyle)
    : PWObject(inst, resourceInst, nullptr), dwStyle(classStyle), dwExStyle(0), szClassName{},
      iCmdShow(cmdShow), hAccel(nullptr) {
    dwType = PWT_MAINWINDOW;
    // The address leads: the window procedure reads it back at WM_CREATE and stops at the dot.
    const auto serial = static_cast<unsigned>(::InterlockedIncrement(&g_classSerial)) & 0xFFFFFFu;
    std::swprintf(szClassName, 24, L"%0*llX.%X", static_cast<int>(sizeof(void*) * 2),
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(this)), serial);
    unregisterLeftClasses();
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
    // The class goes now, or once its window has ended.
    unregisterClass(hInst, szClassName);
    unregisterLeftClasses();
}

DWORD PWMainWindow::dwClose() {
    return static_cast<DWORD>(qmw::Call(this).Send(hWnd, WM_CLOSE, 0, 0));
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
    const int show = iCmdShow;
    qmw::Call call(this);
    HWND window = call([&] {
        return ::CreateWindowExW(exStyle, szClassName, caption, style | WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, hInst,
                                 nullptr);
    });
    if (!call)
        return window ? 0 : qmw::dwLastError(); // a creation hook deleted the object
    if (!window) {
        hWnd = nullptr;
        return qmw::dwLastError();
    }
    hWnd = window;
    // Showing and painting the window reach the hooks too.
    call([&] { ::ShowWindow(window, show); });
    call([&] { ::UpdateWindow(window); });
    if (!call)
        return 0;
    dwStyle = style;
    dwExStyle = exStyle;
    return 0;
}

DWORD PWMainWindow::dwDispatchLoop() {
    MSG msg = {};
    // A handler may delete this object while the loop runs; the loop then goes on to the quit message
    // without its accelerators.
    // Getting a message runs the handlers of messages sent from other threads; the translation of an
    // accelerator sends its command; dispatching runs the handlers.
    qmw::Call call(this);
    for (;;) {
        unregisterLeftClasses();
        BOOL got = qmw::Out(nullptr, [&] { return ::GetMessageW(&msg, nullptr, 0, 0); });
        if (got == 0)
            break;
        if (got == -1)
            return qmw::dwLastError();
        if (call && hAccel && call([&] { return ::TranslateAcceleratorW(hWnd, hAccel, &msg); }))
            continue;
        ::TranslateMessage(&msg);
        qmw::Out(nullptr, [&] { ::DispatchMessageW(&msg); });
    }
    unregisterLeftClasses();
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
        return qmw::lrResult(qmw::Out(self, [&] { return self->dwOnCreate(); }));
    }
    if (!self)
        return defaultAnswer(window, message, wParam, lParam);
    // Each hook may delete the object: past a hook that did, nothing of it is read, and the message takes
    // the default way.
    qmw::Call call(self);
    if (message == WM_CLOSE) {
        DWORD veto = call([&] { return self->dwOnClose(); });
        if (veto != 0)
            return qmw::lrResult(veto);
        call([&] { self->_DestroyAllChildObjects(); });
        ::PostQuitMessage(0);
    } else if (message == WM_COMMAND) {
        DWORD handled = call([&] { return self->dwOnCommand(static_cast<UINT>(wParam), lParam); });
        if (handled != 0)
            return qmw::lrResult(handled);
    }
    DWORD result = call([&] { return self->_dwChildMessageHandler(window, message, wParam, lParam); });
    if (result != 0)
        return qmw::lrResult(result);
    result = call([&] { return self->dwMessageHandler(window, message, wParam, lParam); });
    if (result != 0)
        return qmw::lrResult(result);
    if (call && message == WM_NCDESTROY) {
        // The window is gone: the object no longer names it.
        qmw::UnlinkWindow(window, self);
        self->hWnd = nullptr;
    }
    return defaultAnswer(window, message, wParam, lParam);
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
