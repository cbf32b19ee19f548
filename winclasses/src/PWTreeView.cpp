/*
 * Wraps a tree-view control that is either found in the parent window or created there. The object
 * keeps four margins, from which GetSize derives the control's rectangle whenever the parent's
 * WM_SIZE reaches dwMessageHandler. Selection notices become calls to OnSelected and OnUnSelected,
 * and the item methods are thin layers over TVM_ messages. The image list belongs to the object,
 * which replaces and destroys it itself.
 */
#include "internal.h"

#include <cstdarg>

PWTreeView::PWTreeView(HINSTANCE inst, PWObject* parent, int id, DWORD style, DWORD exStyle, int left,
                       int top, int right, int bottom)
    : PWObject(inst, inst, parent), dwAutoResize(0), iLeftShift(left), iTopShift(top), iRightShift(right),
      iBottomShift(bottom), hImageList(nullptr) {
    dwType = PWT_CONTROL;
    // The rectangle has to be known before the window is created, as CreateWindowExW takes its
    // position and size from these fields.
    GetSize();
    HWND parentWindow = parent ? parent->hWnd : nullptr;
    hWnd = ::GetDlgItem(parentWindow, id);
    // As for the list view.
    qmw::Call call(this), adopting(parent);
    // An existing control with this id is adopted as it is: the style arguments go unused and it
    // is not moved here.
    if (hWnd)
        iID = id;
    else
        hWnd = call([&] {
            return ::CreateWindowExW(
                exStyle, WC_TREEVIEWW, L"",
                style | WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, iX, iY,
                iWidth, iHeight, parentWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                hInstResource, nullptr);
        });
    if (hWnd) {
        call([&] { ::ShowWindow(hWnd, SW_SHOW); });
        call([&] { ::UpdateWindow(hWnd); });
        // Showing the window can run code that ends the parent. Forgetting the pointer then keeps
        // GetSize and the destructor from using it.
        if (!adopting)
            lpParent = nullptr;
        else if (parent)
            parent->_AttachChildObject(this);
    }
    // Switched on last, so a WM_SIZE handled before this point would refresh the rectangle without
    // moving the window.
    dwAutoResize = 1;
}

PWTreeView::~PWTreeView() {
    if (lpParent)
        lpParent->_DetachChildObject(this);
    // A tree view does not destroy an image list it was given. The control is made to let go of it
    // first, so it never draws from a destroyed list.
    if (hImageList) {
        qmw::Call(this).Send(hWnd, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
        ::ImageList_Destroy(hImageList);
        hImageList = nullptr;
    }
    if (hWnd) {
        // The member is cleared before the window is destroyed, so code that runs during the
        // destruction finds no handle to use. An adopted control is destroyed as well.
        HWND window = hWnd;
        hWnd = nullptr;
        qmw::Out(this, [&] { ::DestroyWindow(window); });
    }
}

// Only computes the rectangle; moving the window is left to the caller. The shifts are margins
// from the parent's edges: a client area of 400 by 300 with left 10, top 20, right 10 and bottom
// 30 gives position 10, 20 and size 380 by 250.
void PWTreeView::GetSize() {
    RECT client = {};
    ::GetClientRect(lpParent ? lpParent->hWnd : nullptr, &client);
    iX = iLeftShift;
    iY = iTopShift;
    iWidth = (client.right - client.left) - iRightShift - iLeftShift;
    iHeight = (client.bottom - client.top) - iBottomShift - iTopShift;
}

void PWTreeView::OnSelected(HTREEITEM) {}
void PWTreeView::OnUnSelected(HTREEITEM) {}

DWORD PWTreeView::dwMessageHandler(HWND, UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        GetSize();
        if (dwAutoResize)
            qmw::Out(this, [&] { MoveWindow(iX, iY, iWidth, iHeight, TRUE); });
        return 0;
    case WM_SYSCOLORCHANGE: {
        qmw::Call call(this);
        call.Send(hWnd, TVM_SETBKCOLOR, 0, static_cast<LPARAM>(::GetSysColor(COLOR_WINDOW)));
        // With an image list in place the button-face colour follows and replaces the window
        // colour just set.
        if (call && hImageList)
            call.Send(hWnd, TVM_SETBKCOLOR, 0, static_cast<LPARAM>(::GetSysColor(COLOR_BTNFACE)));
        return 0;
    }
    case WM_NOTIFY:
        return qmw::Out(this, [&] { return dwOnNotify(reinterpret_cast<NMHDR*>(lParam)); });
    default:
        return 0;
    }
}

// One query serves both notices: during TVN_SELCHANGING the control still answers with the old
// item, and after TVN_SELCHANGED with the new one. If nothing was selected before, OnUnSelected is
// not called. Returning 0 lets the selection change go ahead.
DWORD PWTreeView::dwOnNotify(NMHDR* header) {
    if (!header || (header->code != TVN_SELCHANGEDW && header->code != TVN_SELCHANGINGW))
        return 0;
    const bool changed = header->code == TVN_SELCHANGEDW;
    qmw::Call call(this);
    HTREEITEM selection = call([&] { return hGetSelection(); });
    if (!selection || !call)
        return 0;
    if (changed)
        call([&] { OnSelected(selection); });
    else
        call([&] { OnUnSelected(selection); });
    return 0;
}

void PWTreeView::SetImageListBitmaps(HINSTANCE source, ...) {
    std::vector<int> ids;
    va_list args;
    va_start(args, source);
    const bool read = qmw::blReadIds(args, ids);
    va_end(args);
    if (!read)
        return;
    const int count = static_cast<int>(ids.size());
    // The images are 16 by 16 without a mask, and their order in the argument list gives the
    // indexes that AddItem and SetItemImage take.
    HIMAGELIST list = ::ImageList_Create(16, 16, ILC_COLOR16, count, 0);
    if (!list)
        return;
    for (int i = 0; i < count; ++i) {
        HBITMAP bitmap = hLoadBitmap(MAKEINTRESOURCEW(ids[static_cast<std::size_t>(i)]));
        ::ImageList_Add(list, bitmap, nullptr);
        // ImageList_Add copies the pixels, so the bitmap can go at once.
        if (bitmap)
            ::DeleteObject(bitmap);
    }
    qmw::Call call(this);
    call.Send(hWnd, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
    if (!call)
        return;
    // A second list replaces the first, which is destroyed rather than left behind.
    if (hImageList)
        ::ImageList_Destroy(hImageList);
    hImageList = list;
}

// Adds the item after its last sibling; a null parent puts it at the top level. The same picture
// serves for the selected and the normal state, so selecting does not change it.
HTREEITEM PWTreeView::AddItem(HTREEITEM parentItem, wchar_t* text, UINT image, LPARAM param) {
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parentItem;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    insert.item.pszText = text;
    insert.item.iImage = static_cast<int>(image);
    insert.item.iSelectedImage = static_cast<int>(image);
    insert.item.lParam = param;
    qmw::Call call(this);
    HTREEITEM item = call([&] { return hInsertItem(&insert); });
    // Expanding comes after the insertion because an item without children has nothing to expand.
    if (parentItem)
        call([&] { blExpand(parentItem, TVE_EXPAND); });
    return item;
}

HTREEITEM PWTreeView::hInsertItem(TVINSERTSTRUCTW* insert) {
    return reinterpret_cast<HTREEITEM>(
        qmw::Call(this).Send(hWnd, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(insert)));
}

// A null item clears the selection.
BOOL PWTreeView::blSelectItem(HTREEITEM item) {
    return static_cast<BOOL>(
        qmw::Call(this).Send(hWnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM PWTreeView::hGetSelection() {
    return reinterpret_cast<HTREEITEM>(qmw::Call(this).Send(hWnd, TVM_GETNEXTITEM, TVGN_CARET, 0));
}

// The item's children are deleted along with it.
BOOL PWTreeView::blDeleteItem(HTREEITEM item) {
    return static_cast<BOOL>(qmw::Call(this).Send(hWnd, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
}

void PWTreeView::DeleteAllItems() {
    qmw::Call(this).Send(hWnd, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
}

BOOL PWTreeView::blExpand(HTREEITEM item, UINT code) {
    return static_cast<BOOL>(qmw::Call(this).Send(hWnd, TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
}

BOOL PWTreeView::blSetItem(TVITEMW* item) {
    return static_cast<BOOL>(qmw::Call(this).Send(hWnd, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

// TVITEMEXW begins with the fields of TVITEMW, so both overloads can send the same message; the
// mask tells the control which fields to read.
BOOL PWTreeView::blSetItem(TVITEMEXW* item) {
    return static_cast<BOOL>(qmw::Call(this).Send(hWnd, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

// To read the text, the caller must supply the buffer in pszText and its size in cchTextMax.
BOOL PWTreeView::blGetItem(TVITEMW* item) {
    return static_cast<BOOL>(qmw::Call(this).Send(hWnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL PWTreeView::blGetItem(TVITEMEXW* item) {
    return static_cast<BOOL>(qmw::Call(this).Send(hWnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

void PWTreeView::SetItemImage(HTREEITEM handle, DWORD image) {
    TVITEMW item = {};
    item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    item.hItem = handle;
    item.iImage = item.iSelectedImage = static_cast<int>(image);
    blSetItem(&item);
}

// Shows the expand button even if the item has no children yet, which suits branches filled in
// later.
void PWTreeView::SetItemChildMask(HTREEITEM handle) {
    TVITEMW item = {};
    item.mask = TVIF_CHILDREN;
    item.hItem = handle;
    item.cChildren = 1;
    blSetItem(&item);
}

void PWTreeView::ClearItemChildMask(HTREEITEM handle) {
    TVITEMW item = {};
    item.mask = TVIF_CHILDREN;
    item.hItem = handle;
    item.cChildren = 0;
    blSetItem(&item);
}

// A failed query and a stored parameter of 0 both give 0, so callers cannot tell them apart.
LPARAM PWTreeView::dwGetItemParam(HTREEITEM handle) {
    TVITEMW item = {};
    item.mask = TVIF_PARAM;
    item.hItem = handle;
    return blGetItem(&item) == 1 ? item.lParam : 0;
}

// With 0 the rectangle is still recomputed on WM_SIZE, but the window stays where it is.
void PWTreeView::SetAutoResize(DWORD autoResize) {
    dwAutoResize = autoResize;
}

// Like the other three setters, this only stores the margin; the window follows at the next
// WM_SIZE if automatic resizing is on.
void PWTreeView::SetLeftShift(int shift) {
    iLeftShift = shift;
}

void PWTreeView::SetTopShift(int shift) {
    iTopShift = shift;
}

// A larger value makes the tree narrower, since it is the distance from the parent's right edge
// and not a coordinate.
void PWTreeView::SetRightShift(int shift) {
    iRightShift = shift;
}

void PWTreeView::SetBottomShift(int shift) {
    iBottomShift = shift;
}

// The getters return the stored margins, which may be newer than the rectangle last computed.
int PWTreeView::iGetLeftShift() const {
    return iLeftShift;
}

int PWTreeView::iGetTopShift() const {
    return iTopShift;
}

int PWTreeView::iGetRightShift() const {
    return iRightShift;
}

int PWTreeView::iGetBottomShift() const {
    return iBottomShift;
}
