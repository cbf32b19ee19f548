#include "internal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace qmw {
namespace {
// The innermost dispatch frame of this thread; each frame links to the one it was opened in.
thread_local Alive* t_innermost = nullptr;
} // namespace

Alive::Alive(const void* object) noexcept : object_(object), next_(t_innermost) {
    t_innermost = this;
}

Alive::~Alive() {
    // Frames live on the stack: they end in the reverse order of their start.
    t_innermost = next_;
}

void Alive::Gone(const void* object) noexcept {
    for (Alive* frame = t_innermost; frame; frame = frame->next_) {
        if (frame->object_ == object)
            frame->object_ = nullptr;
    }
}
} // namespace qmw

PWObject::PWObject(HINSTANCE inst, HINSTANCE resourceInst, PWObject* parent)
    : dwType(0), hWnd(nullptr), hParentWnd(parent ? parent->hWnd : nullptr), hInst(inst),
      hInstResource(resourceInst), lpParent(parent), lpChildTable(nullptr), dwChildCount(0), iID(0), iX(0),
      iY(0), iHeight(0), iWidth(0), dwCaptionID(0), dwBigIconID(0), dwSmallIconID(0) {}

PWObject::PWObject(PWObject* parent)
    : PWObject(parent ? parent->hInst : nullptr, parent ? parent->hInstResource : nullptr, parent) {}

PWObject::PWObject(PWObject* parent, int id) : PWObject(parent) {
    iID = id;
    if (parent)
        hWnd = ::GetDlgItem(parent->hWnd, id);
}

PWObject::~PWObject() {
    qmw::Alive::Gone(this);
    // Children still listed outlive this object: their later close or delete must not reach it.
    for (DWORD i = 0; i < dwChildCount; ++i) {
        if (lpChildTable[i] && lpChildTable[i]->lpParent == this)
            lpChildTable[i]->lpParent = nullptr;
    }
    _FreeChildTable();
}

void PWObject::Enable() {
    ::EnableWindow(hWnd, TRUE);
}
void PWObject::Disable() {
    ::EnableWindow(hWnd, FALSE);
}
void PWObject::EnableItem(int, DWORD) {}
void PWObject::EnableItem(int, bool) {}

void PWObject::EnableItems(DWORD enable, ...) {
    va_list args;
    va_start(args, enable);
    for (int id = va_arg(args, int); id != 0; id = va_arg(args, int))
        EnableItem(id, enable);
    va_end(args);
}

void PWObject::EnableItems(bool enable, ...) {
    va_list args;
    va_start(args, enable);
    for (int id = va_arg(args, int); id != 0; id = va_arg(args, int))
        EnableItem(id, enable);
    va_end(args);
}

DWORD PWObject::dwClose() {
    return 0;
}
DWORD PWObject::dwOnCreate() {
    return 0;
}
DWORD PWObject::dwOnClose() {
    return 0;
}
DWORD PWObject::dwOnCommand(UINT, LPARAM) {
    return 0;
}
DWORD PWObject::dwOnNotify(NMHDR*) {
    return 0;
}
DWORD PWObject::dwMessageHandler(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

void PWObject::_AttachChildObject(PWObject* child) {
    if (!child || _lpGetChildPtr(child, nullptr))
        return;
    auto** table = static_cast<PWObject**>(std::malloc((dwChildCount + 1) * sizeof(PWObject*)));
    if (!table)
        return;
    if (dwChildCount)
        std::memcpy(table, lpChildTable, dwChildCount * sizeof(PWObject*));
    table[dwChildCount] = child;
    std::free(lpChildTable);
    lpChildTable = table;
    ++dwChildCount;
}

void PWObject::_DetachChildObject(PWObject* child) {
    DWORD index = 0;
    if (!child || !_lpGetChildPtr(child, &index))
        return;
    for (DWORD i = index + 1; i < dwChildCount; ++i)
        lpChildTable[i - 1] = lpChildTable[i];
    if (--dwChildCount == 0)
        _FreeChildTable();
}

DWORD PWObject::dwReload(HINSTANCE resource) {
    hInstResource = resource;
    if (dwType == PWT_MAINWINDOW || dwType == PWT_DIALOG_MODAL || dwType == PWT_DIALOG_MODELESS) {
        dwSetIcon(1, static_cast<int>(dwBigIconID));
        dwSetIcon(0, static_cast<int>(dwSmallIconID));
        dwSetCaption(static_cast<int>(dwCaptionID));
    }
    if (dwChildCount == 0)
        return 0;
    // Children move while they are reloaded (a failed one is removed, an accelerator re-attaches itself at
    // the end): walk a snapshot of the table, reload each listed child once, and skip those gone meanwhile.
    DWORD count = dwChildCount;
    auto** snapshot = static_cast<PWObject**>(std::malloc(count * sizeof(PWObject*)));
    if (!snapshot)
        return 0;
    std::memcpy(snapshot, lpChildTable, count * sizeof(PWObject*));
    qmw::Alive self(this);
    for (DWORD i = 0; i < count; ++i) {
        PWObject* child = snapshot[i];
        if (!child || !_lpGetChildPtr(child, nullptr))
            continue;
        qmw::Alive alive(child);
        DWORD result = child->dwReload(resource);
        if (!self)
            break; // a child's reload deleted this object
        if (result != 0 && alive)
            _DestroyChildObject(child);
    }
    std::free(snapshot);
    return 0;
}

void PWObject::_DestroyChildObject(PWObject* child) {
    if (!child)
        return;
    qmw::Alive self(this);
    qmw::Alive alive(child);
    child->dwClose();
    if (!self)
        return; // the child's close deleted this object, and its table with it
    if (!alive) {
        PWObject::_DetachChildObject(child); // it left already; only its address is compared
        return;
    }
    _DetachChildObject(child);
    delete child;
}

void PWObject::_DestroyAllChildObjects() {
    // From the last entry to the first; each destroy removes the entry, so the rest stay in place.
    qmw::Alive self(this);
    while (lpChildTable && dwChildCount) {
        _DestroyChildObject(lpChildTable[dwChildCount - 1]);
        if (!self)
            return;
    }
    _FreeChildTable();
}

DWORD PWObject::dwChildIsActual(PWObject* child) {
    return _lpGetChildPtr(child, nullptr) ? 1 : 0;
}

PWObject* PWObject::_lpGetChildPtr(PWObject* child, DWORD* index) {
    for (DWORD i = 0; i < dwChildCount; ++i) {
        if (lpChildTable[i] == child) {
            if (index)
                *index = i;
            return child;
        }
    }
    return nullptr;
}

void PWObject::_FreeChildTable() {
    std::free(lpChildTable);
    lpChildTable = nullptr;
    dwChildCount = 0;
}

DWORD PWObject::_dwChildMessageHandler(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    // The table is re-read at each step: a child's handler may attach or detach objects, delete itself, or
    // delete this object, whose table is then gone.
    qmw::Alive self(this);
    for (DWORD i = 0; lpChildTable && i < dwChildCount;) {
        PWObject* child = lpChildTable[i];
        DWORD type = child ? child->dwType : 0;
        if (!child || type == PWT_DIALOG_MODAL || type == PWT_DIALOG_MODELESS ||
            type == PWT_DIALOG_MODELESS_PLAIN) {
            ++i;
            continue;
        }
        DWORD result = child->dwMessageHandler(child->hWnd, message, wParam, lParam);
        if (result != 0 || !self)
            return result;
        // The next child is the one after this child's entry, wherever the handler moved it; when the child
        // left the table, the entry that took its place.
        DWORD index = 0;
        if (i < dwChildCount && lpChildTable[i] == child)
            ++i;
        else if (_lpGetChildPtr(child, &index))
            i = index + 1;
    }
    return 0;
}

void PWObject::Show() {
    ::ShowWindow(hWnd, SW_SHOW);
}
void PWObject::Hide() {
    ::ShowWindow(hWnd, SW_HIDE);
}
BOOL PWObject::ShowWindow(int show) {
    return ::ShowWindow(hWnd, show);
}
BOOL PWObject::EnableWindow(BOOL enable) {
    return ::EnableWindow(hWnd, enable);
}
BOOL PWObject::UpdateWindow() {
    return ::UpdateWindow(hWnd);
}
BOOL PWObject::LockWindowUpdate() {
    return ::LockWindowUpdate(hWnd);
}
BOOL PWObject::UnlockWindowUpdate() {
    return ::LockWindowUpdate(nullptr);
}

BOOL PWObject::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    BOOL ok = ::MoveWindow(hWnd, x, y, width, height, repaint);
    if (ok) {
        iX = x;
        iY = y;
        iWidth = width;
        iHeight = height;
    }
    return ok;
}

BOOL PWObject::GetWindowRect(RECT* rect) {
    return ::GetWindowRect(hWnd, rect);
}
BOOL PWObject::GetClientRect(RECT* rect) {
    return ::GetClientRect(hWnd, rect);
}
BOOL PWObject::ScreenToClient(POINT* point) {
    return ::ScreenToClient(hWnd, point);
}
HWND PWObject::SetFocus() {
    return ::SetFocus(hWnd);
}
BOOL PWObject::DestroyWindow() {
    return ::DestroyWindow(hWnd);
}
BOOL PWObject::BringWindowToTop() {
    return ::BringWindowToTop(hWnd);
}
LRESULT PWObject::SendMessageW(UINT m, WPARAM w, LPARAM l) {
    return ::SendMessageW(hWnd, m, w, l);
}
BOOL PWObject::PostMessageW(UINT m, WPARAM w, LPARAM l) {
    return ::PostMessageW(hWnd, m, w, l);
}
LRESULT PWObject::SendMessageToParent(UINT m, WPARAM w, LPARAM l) {
    return ::SendMessageW(hParentWnd, m, w, l);
}
BOOL PWObject::PostMessageToParent(UINT m, WPARAM w, LPARAM l) {
    return ::PostMessageW(hParentWnd, m, w, l);
}
LONG PWObject::SetWindowLongW(int index, LONG value) {
    return ::SetWindowLongW(hWnd, index, value);
}
LONG PWObject::GetWindowLongW(int index) {
    return ::GetWindowLongW(hWnd, index);
}
HDC PWObject::hGetDC() {
    return ::GetDC(hWnd);
}
int PWObject::ReleaseDC(HDC dc) {
    return ::ReleaseDC(hWnd, dc);
}

int PWObject::iLoadString(UINT id, wchar_t* buffer, int capacity) {
    return ::LoadStringW(hInstResource, id, buffer, capacity);
}

HICON PWObject::hLoadIcon(wchar_t* name) {
    return ::LoadIconW(hInstResource, name);
}
HBITMAP PWObject::hLoadBitmap(wchar_t* name) {
    return ::LoadBitmapW(hInstResource, name);
}
void PWObject::SetCaption(wchar_t* text) {
    ::SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void PWObject::GetCaption(wchar_t* buffer, DWORD capacity) {
    ::SendMessageW(hWnd, WM_GETTEXT, capacity, reinterpret_cast<LPARAM>(buffer));
}

DWORD PWObject::dwSetIcon(DWORD kind, int id) {
    if (kind != ICON_BIG && kind != ICON_SMALL)
        return ERROR_NOT_SUPPORTED;
    if (kind == ICON_BIG)
        dwBigIconID = static_cast<DWORD>(id);
    else
        dwSmallIconID = static_cast<DWORD>(id);
    ::SetLastError(0);
    HICON icon = ::LoadIconW(hInstResource, MAKEINTRESOURCEW(id));
    if (!icon)
        return qmw::dwLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    ::SendMessageW(hWnd, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
    return 0;
}

DWORD PWObject::dwSetCaption(int id) {
    wchar_t text[256] = {};
    ::SetLastError(0);
    if (::LoadStringW(hInstResource, static_cast<UINT>(id), text, 256) <= 0)
        return qmw::dwLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    dwCaptionID = static_cast<DWORD>(id);
    SetCaption(text);
    return 0;
}

int PWObject::iGetID() const {
    return iID;
}

DWORD PWObject::dwGetType() const {
    return dwType;
}

HWND PWObject::hGetWnd() const {
    return hWnd;
}

HWND PWObject::hGetParentWnd() const {
    return hParentWnd;
}

HINSTANCE PWObject::hGetInst() const {
    return hInst;
}

HINSTANCE PWObject::hGetInstResource() const {
    return hInstResource;
}

PWObject* PWObject::lpGetParent() const {
    return lpParent;
}

int PWObject::iGetX() const {
    return iX;
}

int PWObject::iGetY() const {
    return iY;
}

int PWObject::iGetHeigh() const {
    return iHeight;
}

int PWObject::iGetWidth() const {
    return iWidth;
}

void PWObject::SetX(int x) {
    iX = x;
}

void PWObject::SetY(int y) {
    iY = y;
}
