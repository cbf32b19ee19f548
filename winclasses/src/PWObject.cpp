#include "internal.h"

#include "QmWindow/PWSplitter.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace qmw {
namespace {
// The innermost call frame of this thread; each frame links to the one it was opened in.
thread_local Call* t_innermost = nullptr;
} // namespace

Call::Call(const void* object, const void* walked) noexcept
    : object_(object), walked_(walked), next_(t_innermost) {
    t_innermost = this;
}

Call::~Call() {
    // Frames live on the stack: they end in the reverse order of their start.
    t_innermost = next_;
}

LRESULT Call::Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return (*this)([&] { return ::SendMessageW(window, message, wParam, lParam); });
}

void Call::Gone(const void* object) noexcept {
    if (!object)
        return;
    for (Call* frame = t_innermost; frame; frame = frame->next_) {
        if (frame->object_ == object)
            frame->objectGone_ = true;
        if (frame->walked_ == object)
            frame->walkedGone_ = true;
        for (DWORD i = 0; i < frame->count_; ++i) {
            if (frame->entries_[i] == object)
                frame->entries_[i] = nullptr;
        }
    }
}

void Call::Born(const void* object) noexcept {
    for (Call* frame = t_innermost; frame; frame = frame->next_) {
        if (frame->object_ == object && frame->objectGone_)
            frame->objectReplaced_ = true;
        if (frame->walked_ == object && frame->walkedGone_)
            frame->walkedReplaced_ = true;
    }
}

bool Call::blEnded(const void* object) noexcept {
    for (Call* frame = t_innermost; frame; frame = frame->next_) {
        if ((frame->object_ == object && frame->objectGone_ && !frame->objectReplaced_) ||
            (frame->walked_ == object && frame->walkedGone_ && !frame->walkedReplaced_))
            return true;
    }
    return false;
}

bool Call::blBuilding(const void* object) noexcept {
    for (Call* frame = t_innermost; frame; frame = frame->next_) {
        if (frame->building_ && frame->object_ == object && !frame->objectGone_)
            return true;
    }
    return false;
}

Walk::Walk(PWObject* owner, PWObject* const* table, DWORD count) noexcept : Call(nullptr, owner) {
    if (!table || count == 0)
        return;
    entries_ = count <= 16 ? inline_ : static_cast<PWObject**>(std::malloc(count * sizeof(PWObject*)));
    if (!entries_) {
        ready_ = false;
        return;
    }
    std::memcpy(entries_, table, count * sizeof(PWObject*));
    count_ = count;
}

Walk::~Walk() {
    if (entries_ != inline_)
        std::free(entries_);
}
} // namespace qmw

PWObject::PWObject(HINSTANCE inst, HINSTANCE resourceInst, PWObject* parent)
    : dwType(0), hWnd(nullptr), hParentWnd(parent ? parent->hWnd : nullptr), hInst(inst),
      hInstResource(resourceInst), lpParent(parent), lpChildTable(nullptr), dwChildCount(0), iID(0), iX(0),
      iY(0), iHeight(0), iWidth(0), dwCaptionID(0), dwBigIconID(0), dwSmallIconID(0) {
    qmw::Call::Born(this);
}

PWObject::PWObject(PWObject* parent)
    : PWObject(parent ? parent->hInst : nullptr, parent ? parent->hInstResource : nullptr, parent) {}

PWObject::PWObject(PWObject* parent, int id) : PWObject(parent) {
    iID = id;
    if (parent)
        hWnd = ::GetDlgItem(parent->hWnd, id);
}

PWObject::~PWObject() {
    qmw::Call::Gone(this);
    // Children still listed outlive this object: their later close or delete must not reach it. A splitter
    // dragging on this object's window hears that window no more: its drag ends here.
    for (DWORD i = 0; i < dwChildCount; ++i) {
        if (lpChildTable[i] && lpChildTable[i]->lpParent == this) {
            if (auto* splitter = dynamic_cast<PWSplitter*>(lpChildTable[i]))
                qmw::EndSplitterDrag(splitter);
            lpChildTable[i]->lpParent = nullptr;
        }
    }
    _FreeChildTable();
}

void PWObject::Enable() {
    qmw::Out(this, [&] { ::EnableWindow(hWnd, TRUE); });
}
void PWObject::Disable() {
    qmw::Out(this, [&] { ::EnableWindow(hWnd, FALSE); });
}
void PWObject::EnableItem(int, DWORD) {}
void PWObject::EnableItem(int, bool) {}

void PWObject::EnableItems(DWORD enable, ...) {
    va_list args;
    va_start(args, enable);
    qmw::Call call(this);
    for (int id = va_arg(args, int); call && id != 0; id = va_arg(args, int))
        call([&] { EnableItem(id, enable); });
    va_end(args);
}

void PWObject::EnableItems(bool enable, ...) {
    va_list args;
    va_start(args, enable);
    qmw::Call call(this);
    for (int id = va_arg(args, int); call && id != 0; id = va_arg(args, int))
        call([&] { EnableItem(id, enable); });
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
    qmw::Call call(this);
    if (dwType == PWT_MAINWINDOW || dwType == PWT_DIALOG_MODAL || dwType == PWT_DIALOG_MODELESS) {
        // Each step reaches the window's hooks: the ids are taken before the first.
        const auto big = static_cast<int>(dwBigIconID), small = static_cast<int>(dwSmallIconID),
                   caption = static_cast<int>(dwCaptionID);
        call([&] { dwSetIcon(1, big); });
        call([&] { dwSetIcon(0, small); });
        call([&] { dwSetCaption(caption); });
        if (!call)
            return 0;
    }
    // Children move while they are reloaded (a failed one is removed, an accelerator re-attaches itself at
    // the end): each child listed now is reloaded once, and those gone meanwhile are skipped.
    qmw::Walk walk(this, lpChildTable, dwChildCount);
    for (DWORD i = 0; walk && i < walk.dwCount(); ++i) {
        PWObject* child = walk.lpEntry(i);
        if (!child || !_lpGetChildPtr(child, nullptr))
            continue;
        qmw::Call reload(child, this);
        DWORD result = reload([&] { return child->dwReload(resource); });
        if (result != 0)
            reload([&] { _DestroyChildObject(child); });
    }
    return 0;
}

void PWObject::_DestroyChildObject(PWObject* child) {
    if (!child)
        return;
    if (qmw::Call::blBuilding(child)) {
        // A constructor still runs on it: the child is let go, and its constructor ends on a whole object.
        _DetachChildObject(child);
        child->lpParent = nullptr;
        return;
    }
    qmw::Call call(child, this);
    call([&] { child->dwClose(); });
    if (!call.blWalkedLives()) {
        // The child's close deleted this object, and its table with it; a child that had left the table
        // no longer names it.
        if (call.blObjectLives() && child->lpParent == this)
            child->lpParent = nullptr;
        return;
    }
    if (!call.blObjectLives()) {
        // Its destructor took it out of the table. An entry left at its address is its own, unless a new
        // object was made there since: that entry is the new one's and stays.
        if (!call.blObjectReplaced())
            PWObject::_DetachChildObject(child);
        return;
    }
    _DetachChildObject(child);
    delete child;
}

void PWObject::_DestroyAllChildObjects() {
    // From the last entry to the first; each destroy removes the entry, so the rest stay in place.
    qmw::Call call(this);
    while (call && lpChildTable && dwChildCount) {
        PWObject* last = lpChildTable[dwChildCount - 1];
        call([&] { _DestroyChildObject(last); });
    }
    if (call)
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
    // A child's handler may attach or detach objects, delete itself or a sibling, or delete this object,
    // whose table is then gone. The children listed when the message came each get it once; one that ended
    // or left the table meanwhile gets nothing, and neither does an object that took an ended one's memory.
    qmw::Walk walk(this, lpChildTable, dwChildCount);
    if (walk.blReady()) {
        for (DWORD i = 0; i < walk.dwCount(); ++i) {
            PWObject* child = walk.lpEntry(i);
            if (!child || !_lpGetChildPtr(child, nullptr) || qmw::blDialogKind(child->dwType))
                continue;
            qmw::Call call(child, this);
            DWORD result =
                call([&] { return child->dwMessageHandler(child->hWnd, message, wParam, lParam); });
            if (result != 0 || !call.blWalkedLives())
                return result;
        }
        return 0;
    }
    // Without memory for the copy the table itself is walked: a child that still lives is found again by
    // its address, and in place of one that ended comes the entry that took its place.
    for (DWORD i = 0; lpChildTable && i < dwChildCount;) {
        PWObject* child = lpChildTable[i];
        if (!child || qmw::blDialogKind(child->dwType)) {
            ++i;
            continue;
        }
        qmw::Call call(child, this);
        DWORD result = call([&] { return child->dwMessageHandler(child->hWnd, message, wParam, lParam); });
        if (result != 0 || !call.blWalkedLives())
            return result;
        DWORD index = 0;
        if (call.blObjectLives() && _lpGetChildPtr(child, &index))
            i = index + 1;
        else if (i < dwChildCount && lpChildTable[i] == child)
            ++i; // an ended child that left no place behind
    }
    return 0;
}

void PWObject::Show() {
    qmw::Out(this, [&] { ::ShowWindow(hWnd, SW_SHOW); });
}
void PWObject::Hide() {
    qmw::Out(this, [&] { ::ShowWindow(hWnd, SW_HIDE); });
}
BOOL PWObject::ShowWindow(int show) {
    return qmw::Out(this, [&] { return ::ShowWindow(hWnd, show); });
}
BOOL PWObject::EnableWindow(BOOL enable) {
    return qmw::Out(this, [&] { return ::EnableWindow(hWnd, enable); });
}
BOOL PWObject::UpdateWindow() {
    return qmw::Out(this, [&] { return ::UpdateWindow(hWnd); });
}
BOOL PWObject::LockWindowUpdate() {
    return qmw::Out(this, [&] { return ::LockWindowUpdate(hWnd); });
}
BOOL PWObject::UnlockWindowUpdate() {
    return qmw::Out(this, [&] { return ::LockWindowUpdate(nullptr); });
}

BOOL PWObject::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    // The move reaches the window's hooks, which may delete this object: the record is written only while
    // it lives.
    qmw::Call call(this);
    BOOL ok = call([&] { return ::MoveWindow(hWnd, x, y, width, height, repaint); });
    if (ok && call) {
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
    return qmw::Out(this, [&] { return ::SetFocus(hWnd); });
}
BOOL PWObject::DestroyWindow() {
    return qmw::Out(this, [&] { return ::DestroyWindow(hWnd); });
}
BOOL PWObject::BringWindowToTop() {
    return qmw::Out(this, [&] { return ::BringWindowToTop(hWnd); });
}
LRESULT PWObject::SendMessageW(UINT m, WPARAM w, LPARAM l) {
    return qmw::Call(this).Send(hWnd, m, w, l);
}
BOOL PWObject::PostMessageW(UINT m, WPARAM w, LPARAM l) {
    return ::PostMessageW(hWnd, m, w, l);
}
LRESULT PWObject::SendMessageToParent(UINT m, WPARAM w, LPARAM l) {
    return qmw::Call(this).Send(hParentWnd, m, w, l);
}
BOOL PWObject::PostMessageToParent(UINT m, WPARAM w, LPARAM l) {
    return ::PostMessageW(hParentWnd, m, w, l);
}
LONG PWObject::SetWindowLongW(int index, LONG value) {
    // A style change is told to the window's handler.
    return qmw::Out(this, [&] { return ::SetWindowLongW(hWnd, index, value); });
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
    qmw::Call(this).Send(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void PWObject::GetCaption(wchar_t* buffer, DWORD capacity) {
    qmw::Call(this).Send(hWnd, WM_GETTEXT, capacity, reinterpret_cast<LPARAM>(buffer));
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
    qmw::Call(this).Send(hWnd, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
    return 0;
}

DWORD PWObject::dwSetCaption(int id) {
    wchar_t text[256] = {};
    ::SetLastError(0);
    if (::LoadStringW(hInstResource, static_cast<UINT>(id), text, 256) <= 0)
        return qmw::dwLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    dwCaptionID = static_cast<DWORD>(id);
    qmw::Out(this, [&] { SetCaption(text); });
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
