/*
 * Wraps a list view control that it finds in the parent window by id or else creates, and fits it
 * to the parent's client area less four margins. Column titles come from string resources whose
 * ids are kept, so that dwReload can load them again from another module. The item, selection and
 * scrolling methods work by messages to hWnd. Such a message can reach handlers that delete the
 * object, so methods of several steps hold a qmw::Call and test it before they rely on a member
 * again. The object owns the id table, the image list and the window, and its destructor ends them
 * in that order.
 */
#include "internal.h"

#include <cstdarg>
#include <cwchar>

// The class's own steps stay out of the class, so that the library exports only the members it names.
namespace {

// The last column takes what the others leave of the width.
void fitLastColumn(qmw::Call& call, HWND list, DWORD columns) {
    // Without columns, columns - 1 would wrap round to 0xFFFFFFFF, so nothing is sent. On the last
    // column LVSCW_AUTOSIZE_USEHEADER fills the rest: after two columns of 100 in a client width
    // of 400 it gets 200.
    if (columns)
        call.Send(list, LVM_SETCOLUMNWIDTH, columns - 1, MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
}

// Sets the list's small images from the icons or bitmaps `ids` of `module`, in place of the list `held`.
void setImageList(qmw::Call& call, HWND list, HIMAGELIST& held, HINSTANCE module, bool icons, va_list ids) {
    std::vector<int> wanted;
    // A failure here or in ImageList_Create returns with `held` still in use. The images are added
    // in the order of the ids.
    if (!qmw::blReadIds(ids, wanted))
        return;
    const int count = static_cast<int>(wanted.size());
    // Icons bring a mask of their own, so their list needs ILC_MASK; the bitmaps are added below
    // with a null mask.
    HIMAGELIST images = ::ImageList_Create(16, 16, icons ? (ILC_COLOR8 | ILC_MASK) : ILC_COLORDDB, count, 0);
    if (!images)
        return;
    for (int i = 0; i < count; ++i) {
        if (icons) {
            // LoadIconW returns a shared icon, which must not be destroyed, unlike the bitmap in
            // the other branch. Index -1 appends.
            HICON icon = ::LoadIconW(module, MAKEINTRESOURCEW(wanted[static_cast<std::size_t>(i)]));
            ::ImageList_ReplaceIcon(images, -1, icon);
        } else {
            HBITMAP bitmap = ::LoadBitmapW(module, MAKEINTRESOURCEW(wanted[static_cast<std::size_t>(i)]));
            ::ImageList_Add(images, bitmap, nullptr);
            if (bitmap)
                ::DeleteObject(bitmap); // the list holds its own copy
        }
    }
    // The control changes to the new list before the old one is destroyed, so it is not left with
    // the handle of a destroyed list.
    call.Send(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    if (!call)
        return; // the list's object ended meanwhile: `held` went with it
    // This colour shows behind the masked parts of the icons; dwMessageHandler sets it again when
    // the system colours change.
    if (icons)
        ::ImageList_SetBkColor(images, ::GetSysColor(COLOR_BTNFACE));
    // A second list replaces the first, which is destroyed rather than left behind.
    if (held)
        ::ImageList_Destroy(held);
    held = images;
}

} // namespace

// Adopts the child window `id` of the parent if there is one and creates a window only otherwise.
// An adopted control keeps its own style, as style and exStyle serve the creation alone, while
// listExStyle is set on both. The four last arguments are margins inside the parent's client area,
// not the corners of a rectangle.
PWListView::PWListView(HINSTANCE inst, PWObject* parent, int id, DWORD style, DWORD exStyle,
                       DWORD listExStyle, int left, int top, int right, int bottom)
    : PWObject(inst, inst, parent), iLeftShift(left), iTopShift(top), iRightShift(right),
      iBottomShift(bottom), hImageList(nullptr), dwHeaderAmount(0), lpdwHeaderIDs(nullptr), dwAutoResize(0) {
    dwType = PWT_CONTROL;
    iID = id;
    // Has to precede CreateWindowExW, which takes iX, iY, iWidth and iHeight from here.
    GetSize();
    HWND parentWindow = lpParent ? lpParent->hWnd : nullptr;
    hWnd = ::GetDlgItem(parentWindow, iID);
    // The new window tells the parent's window, whose handlers may delete the parent: the list then stays
    // without one. Once attached, the list can be reached by those handlers, which the next steps run.
    qmw::Building call(this);
    qmw::Call adopting(lpParent);
    if (!hWnd)
        hWnd = call([&] {
            return ::CreateWindowExW(exStyle, WC_LISTVIEWW, L"", style | WS_CHILD | WS_VISIBLE | LVS_REPORT,
                                     iX, iY, iWidth, iHeight, parentWindow,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(iID)), hInstResource,
                                     nullptr);
        });
    if (hWnd) {
        // A mask of 0 covers all extended styles: those in listExStyle are set and the others
        // cleared.
        call.Send(hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, listExStyle);
        if (!adopting)
            lpParent = nullptr;
        else if (lpParent)
            lpParent->_AttachChildObject(this);
        call([&] { ::ShowWindow(hWnd, SW_SHOW); });
        call([&] { ::UpdateWindow(hWnd); });
        if (!call)
            return;
    }
    // Up to here dwAutoResize is 0, so a WM_SIZE handled during construction updates the
    // measurements without moving the window.
    dwAutoResize = 1;
}

PWListView::PWListView(HINSTANCE inst, PWObject* parent, int id, DWORD style, DWORD listExStyle, int left,
                       int top, int right, int bottom)
    : PWListView(inst, parent, id, style, 0, listExStyle, left, top, right, bottom) {}

// Ends an adopted window as well as one created here. The columns and the image list go first
// because they are taken out by messages, which need the window.
PWListView::~PWListView() {
    if (lpdwHeaderIDs) {
        ::GlobalFree(lpdwHeaderIDs);
        lpdwHeaderIDs = nullptr;
    }
    // Counts by dwHeaderAmount and does not read the id table freed above.
    DeleteColumns();
    if (hImageList) {
        // The control would destroy its list again when its window goes: take it back first.
        qmw::Call(this).Send(hWnd, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
        ::ImageList_Destroy(hImageList);
        hImageList = nullptr;
    }
    if (lpParent)
        lpParent->_DetachChildObject(this);
    if (hWnd) {
        HWND window = hWnd;
        // Cleared before the window ends, so that code reached from DestroyWindow finds no window
        // in this object.
        hWnd = nullptr;
        qmw::Out(this, [&] { ::DestroyWindow(window); });
    }
}

// Takes the shifts off the parent's client area: 400 by 300 with shifts of 10 left, 20 top, 10
// right and 30 bottom gives 380 by 250 at (10, 20). The result is only stored; moving the window
// is left to the caller.
void PWListView::GetSize() {
    RECT client = {};
    ::GetClientRect(lpParent ? lpParent->hWnd : nullptr, &client);
    iX = iLeftShift;
    iY = iTopShift;
    iWidth = (client.right - client.left) - iLeftShift - iRightShift;
    iHeight = (client.bottom - client.top) - iTopShift - iBottomShift;
}

DWORD PWListView::dwMessageHandler(HWND, UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
    case WM_SIZE: {
        // Measures the parent again instead of using the size in lParam. The fields are updated
        // and the last column is refitted even when dwAutoResize is 0; only the move depends on
        // it.
        GetSize();
        qmw::Call call(this);
        if (dwAutoResize)
            call([&] { MoveWindow(iX, iY, iWidth, iHeight, TRUE); });
        if (call)
            fitLastColumn(call, hWnd, dwHeaderAmount);
        return 0;
    }
    case WM_SYSCOLORCHANGE: {
        qmw::Call call(this);
        // The control and the image list each hold a copy of their colour, so both must be given
        // the new one.
        call.Send(hWnd, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(::GetSysColor(COLOR_WINDOW)));
        if (call && hImageList)
            ::ImageList_SetBkColor(hImageList, ::GetSysColor(COLOR_BTNFACE));
        if (call)
            fitLastColumn(call, hWnd, dwHeaderAmount);
        return 0;
    }
    case WM_NOTIFY:
        return qmw::Out(this, [&] { return dwOnNotify(reinterpret_cast<NMHDR*>(lParam)); });
    default:
        return 0;
    }
}

DWORD PWListView::dwOnNotify(NMHDR* header) {
    // Sent when the user lets go of a column divider. In a list 400 wide, dragging a column from
    // 100 to 150 takes those 50 from the last column.
    if (header && header->code == HDN_ENDTRACKW) {
        qmw::Call call(this);
        fitLastColumn(call, hWnd, dwHeaderAmount);
    }
    return 0;
}

// Inserts one column for each id, left to right, and returns 0 or a Win32 error code. A negative
// image leaves the headers without one. When a title fails to load, the columns inserted before it
// stay in the list.
DWORD PWListView::dwInitColumns(int format, int image, ...) {
    std::vector<DWORD> ids;
    va_list args;
    va_start(args, image);
    const bool read = qmw::blReadIds(args, ids);
    va_end(args);
    if (!read) {
        dwHeaderAmount = 0;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The count stands for every id given, also where a title then fails to load.
    const auto amount = static_cast<DWORD>(ids.size());
    dwHeaderAmount = amount;
    if (amount == 0)
        return ERROR_INVALID_PARAMETER; // no column can be sized from no ids
    if (lpdwHeaderIDs)
        ::GlobalFree(lpdwHeaderIDs);
    // Keeps a copy of the ids, since dwReload needs them long after the argument list has gone.
    lpdwHeaderIDs = static_cast<DWORD*>(::GlobalAlloc(GMEM_FIXED, amount * sizeof(DWORD)));
    if (!lpdwHeaderIDs) {
        const DWORD error = qmw::dwLastError(ERROR_NOT_ENOUGH_MEMORY);
        dwHeaderAmount = 0; // the count goes with the table: none without one
        return error;
    }
    for (DWORD i = 0; i < amount; ++i)
        lpdwHeaderIDs[i] = ids[i];
    // Equal shares to start with, such as 133 each for 3 columns in 400; ResizeHeadersToText then
    // sets the final widths. The return for an amount of 0 above keeps this division valid.
    int width = static_cast<int>(static_cast<unsigned>(iWidth) / amount);
    // Each column's insertion may reach the parent's handlers.
    qmw::Call call(this);
    for (DWORD i = 0; call && i < amount; ++i) {
        // The last error is cleared before the load, so that an older one is not reported as the
        // cause of a failure.
        wchar_t title[257] = {};
        ::SetLastError(0);
        if (::LoadStringW(hInstResource, lpdwHeaderIDs[i], title, 256) <= 0)
            return qmw::dwLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        LVCOLUMNW column = {};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        if (image >= 0) {
            column.mask |= LVCF_IMAGE;
            column.iImage = 0;
        }
        column.fmt = format;
        column.cx = width;
        column.pszText = title;
        // Ties the column to the sub-item of the same number: text set with iSubItem 1 shows in
        // column 1.
        column.iSubItem = static_cast<int>(i);
        call.Send(hWnd, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    call([&] { ResizeHeadersToText(); });
    return 0;
}

void PWListView::ResizeHeadersToText() {
    // The list passes its header's notices on to the parent, whose handler may delete this object.
    qmw::Call call(this);
    // Goes left to right because the last column takes the remaining width, which is known only
    // once the others have theirs.
    for (DWORD i = 0; call && i < dwHeaderAmount; ++i)
        call.Send(hWnd, LVM_SETCOLUMNWIDTH, i, MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
}

DWORD PWListView::dwReload(HINSTANCE resource) {
    // Stays in force even if a title then fails to load.
    hInstResource = resource;
    // The titles' updates pass the header's notices on to the parent, as in ResizeHeadersToText; the lock
    // is taken back also where the object ended meanwhile.
    qmw::Call call(this);
    auto unlock = [] { qmw::Out(nullptr, [] { ::LockWindowUpdate(nullptr); }); };
    call([&] { LockWindowUpdate(); });
    for (DWORD i = 0; call && lpdwHeaderIDs && i < dwHeaderAmount; ++i) {
        wchar_t title[257] = {};
        ::SetLastError(0);
        if (::LoadStringW(hInstResource, lpdwHeaderIDs[i], title, 256) <= 0) {
            DWORD error = qmw::dwLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            // The early return must lift the lock too, or the window would go on without
            // repainting.
            unlock();
            return error;
        }
        LVCOLUMNW column = {};
        // Only the text is replaced; widths, alignment and images stay as they are.
        column.mask = LVCF_TEXT;
        column.pszText = title;
        call.Send(hWnd, LVM_SETCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    unlock();
    return 0;
}

void PWListView::DeleteColumns() {
    qmw::Call call(this);
    // The remaining columns move down by one after each deletion, so index 0 is right every time:
    // three columns take three deletions of column 0.
    for (DWORD i = 0; call && i < dwHeaderAmount; ++i)
        call.Send(hWnd, LVM_DELETECOLUMN, 0, 0);
    if (call)
        dwHeaderAmount = 0;
}

void PWListView::SetHeaderImage(int column, int image) {
    LVCOLUMNW c = {};
    c.mask = LVCF_IMAGE;
    c.iImage = image;
    qmw::Call(this).Send(hWnd, LVM_SETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c));
}

// A column that cannot be read also gives 0, which looks the same as image 0; GetHeaderWidth
// answers a failure in the same way.
int PWListView::GetHeaderImage(int column) {
    LVCOLUMNW c = {};
    c.mask = LVCF_IMAGE;
    if (!qmw::Call(this).Send(hWnd, LVM_GETCOLUMNW, static_cast<WPARAM>(column),
                              reinterpret_cast<LPARAM>(&c)))
        return 0;
    return c.iImage;
}

void PWListView::SetHeaderWidth(int column, int width) {
    // Only the low 16 bits of the width are sent: 65636 would arrive as 100.
    qmw::Call(this).Send(hWnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                         MAKELPARAM(width & 0xFFFF, 0));
}

int PWListView::GetHeaderWidth(int column) {
    LVCOLUMNW c = {};
    c.mask = LVCF_WIDTH;
    if (!qmw::Call(this).Send(hWnd, LVM_GETCOLUMNW, static_cast<WPARAM>(column),
                              reinterpret_cast<LPARAM>(&c)))
        return 0;
    return c.cx;
}

void PWListView::SetImageListIcons(HINSTANCE source, ...) {
    va_list args;
    va_start(args, source);
    qmw::Call call(this);
    // A null source selects qmw::g_hModule and any other value selects hInstResource; the handle
    // passed in is not itself loaded from. The same holds for SetImageListBitmaps.
    setImageList(call, hWnd, hImageList, source ? hInstResource : qmw::g_hModule, true, args);
    va_end(args);
}

void PWListView::SetImageListBitmaps(HINSTANCE source, ...) {
    va_list args;
    va_start(args, source);
    qmw::Call call(this);
    setImageList(call, hWnd, hImageList, source ? hInstResource : qmw::g_hModule, false, args);
    va_end(args);
}

// Returns the row the control gave the item, or -1 if it was not inserted.
int PWListView::iInsertItem(LVITEMW* item) {
    return static_cast<int>(qmw::Call(this).Send(hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

// The caller's item->mask selects the fields to fill; for text, pszText and cchTextMax must
// describe a buffer as well.
BOOL PWListView::blGetItem(LVITEMW* item) {
    return static_cast<BOOL>(qmw::Call(this).Send(hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL PWListView::blSetItem(LVITEMW* item) {
    return static_cast<BOOL>(qmw::Call(this).Send(hWnd, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL PWListView::blGetItemRect(int row, RECT* rect, int code) {
    // The message reads the wanted part, an LVIR_ code, from rect->left and then overwrites the
    // rectangle with the answer.
    if (rect)
        rect->left = code;
    return static_cast<BOOL>(qmw::Call(this).Send(hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                                                  reinterpret_cast<LPARAM>(rect)));
}

BOOL PWListView::blGetSubItemRect(int row, int subItem, int code, RECT* rect) {
    if (!rect)
        return FALSE;
    // The rectangle carries the question in, with the sub-item in top and the LVIR_ code in left,
    // and brings the answer back.
    rect->top = subItem;
    rect->left = code;
    return static_cast<BOOL>(qmw::Call(this).Send(hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row),
                                                  reinterpret_cast<LPARAM>(rect)));
}

void PWListView::SetItemState(int row, UINT state, UINT mask) {
    LVITEMW item = {};
    item.state = state;
    // Only the bits in mask change. Row -1 addresses every item, which SelectAllItems relies on.
    item.stateMask = mask;
    qmw::Call(this).Send(hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

DWORD PWListView::dwGetItemState(int row, UINT mask) {
    return static_cast<DWORD>(qmw::Call(this).Send(hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(row), mask));
}

void PWListView::GetSubItemText(int row, int subItem, wchar_t* text, int capacity) {
    if (!text || capacity <= 0)
        return;
    // Leaves an empty string if the message writes nothing. The capacity includes the terminator,
    // so 256 holds 255 characters.
    text[0] = 0;
    LVITEMW item = {};
    item.iSubItem = subItem;
    item.pszText = text;
    item.cchTextMax = capacity;
    qmw::Call(this).Send(hWnd, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void PWListView::SetSubItemText(int row, int subItem, wchar_t* text) {
    dwSetSubItemText(row, subItem, text);
}

// Writes only a text that differs from the present one, which spares needless updates; returns 1
// if it sent the new text and 0 if not. The comparison sees at most 255 characters, so a longer
// text counts as changed each time. A null text compares as an empty one.
DWORD PWListView::dwSetSubItemText(int row, int subItem, wchar_t* text) {
    wchar_t present[256] = {};
    qmw::Call call(this);
    call([&] { GetSubItemText(row, subItem, present, 256); });
    if (!call || std::wcscmp(present, text ? text : L"") == 0)
        return 0;
    LVITEMW item = {};
    item.iSubItem = subItem;
    item.pszText = text;
    call.Send(hWnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return 1;
}

int PWListView::iGetSubItemImage(int row, int subItem) {
    LVITEMW item = {};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    item.iSubItem = subItem;
    return blGetItem(&item) ? item.iImage : 0;
}

void PWListView::SetSubItemImage(int row, int subItem, int image) {
    qmw::Call call(this);
    // The object is tested after the read, because reading the image may itself have ended it.
    if (call([&] { return iGetSubItemImage(row, subItem); }) == image || !call)
        return;
    LVITEMW item = {};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    item.iSubItem = subItem;
    item.iImage = image;
    call([&] { blSetItem(&item); });
}

int PWListView::iGetItemImage(int row) {
    return iGetSubItemImage(row, 0);
}
void PWListView::SetItemImage(int row, int image) {
    SetSubItemImage(row, 0, image);
}
int PWListView::iGetItemCount() {
    return static_cast<int>(qmw::Call(this).Send(hWnd, LVM_GETITEMCOUNT, 0, 0));
}

DWORD_PTR PWListView::dwGetItemType(int row) {
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    // Gives back the lParam stored with the item; 0 can mean a stored 0 or a row that could not be
    // read.
    return blGetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

void PWListView::EnsureSubItemVisible(int row, int subItem) {
    qmw::Call call(this);
    // FALSE asks for the entire row, so one that is partly hidden is scrolled too. This comes
    // first because the rectangle below is measured at the resulting position.
    call.Send(hWnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    RECT rect = {};
    // For sub-item 0, LVIR_BOUNDS would describe the whole row, so the first column is measured by
    // its label.
    BOOL ok = subItem == 0 ? call([&] { return blGetItemRect(row, &rect, LVIR_LABEL); })
                           : call([&] { return blGetSubItemRect(row, subItem, LVIR_BOUNDS, &rect); });
    if (!ok || !call)
        return;
    RECT window = {};
    ::GetWindowRect(hWnd, &window);
    int width = window.right - window.left;
    // Scrolls sideways by just the part cut off: a left edge at -30 scrolls by -30, and a right
    // edge at 340 in a window 300 wide scrolls by 40.
    if (rect.left < 0)
        call.Send(hWnd, LVM_SCROLL, static_cast<WPARAM>(rect.left), 0);
    else if (rect.right > width)
        call.Send(hWnd, LVM_SCROLL, static_cast<WPARAM>(rect.right - width), 0);
}

// Reads the selection mark, which the control keeps apart from the items' selected state; it is -1
// when there is none.
int PWListView::iGetSelected() {
    return static_cast<int>(qmw::Call(this).Send(hWnd, LVM_GETSELECTIONMARK, 0, 0));
}

void PWListView::SelectItem(int row) {
    // Each state change is told to the parent, whose handler may delete this object.
    qmw::Call call(this);
    int count = call([&] { return iGetItemCount(); });
    // Skips the target row, so that it does not lose its state only to regain it.
    for (int i = 0; call && i < count; ++i)
        if (i != row)
            call([&] { SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED); });
    call([&] { SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED); });
    // The mark has to follow the states, since iGetSelected reads the mark.
    if (call)
        call.Send(hWnd, LVM_SETSELECTIONMARK, 0, row);
}

DWORD PWListView::dwIsSelected(int row) {
    return (dwGetItemState(row, LVIS_SELECTED) & LVIS_SELECTED) ? 1 : 0;
}

// Brings the selection back onto an existing row, as after deletions: with 3 rows left and the
// mark at 5, row 2 is selected. An empty list leaves *row at 0, so that value alone does not show
// that a row exists.
void PWListView::EnsureSelectedItem(int* row) {
    if (row)
        *row = 0;
    qmw::Call call(this);
    int count = call([&] { return iGetItemCount(); });
    if (count == 0 || !call)
        return;
    int mark = call([&] { return iGetSelected(); });
    if (mark >= count)
        mark = count - 1;
    call([&] { SelectItem(mark); });
    if (row)
        *row = mark;
    if (call)
        call.Send(hWnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(mark), TRUE);
    call([&] { ::UpdateWindow(hWnd); });
}

void PWListView::SelectAllItems() {
    SetItemState(-1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}
void PWListView::DeleteItem(int row) {
    qmw::Call(this).Send(hWnd, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
}
void PWListView::DeleteAllItems() {
    qmw::Call(this).Send(hWnd, LVM_DELETEALLITEMS, 0, 0);
}

void PWListView::DeleteSelectedItems() {
    // Each deletion is told to the parent, whose handler may delete this object.
    qmw::Call call(this);
    int selected = static_cast<int>(call.Send(hWnd, LVM_GETSELECTEDCOUNT, 0, 0));
    // The number of selected rows bounds the loop, and each pass searches again from row 0 because
    // a deletion moves the later rows up. With rows 1 and 3 of 5 selected, row 1 goes first and
    // the other is then found at row 2.
    for (int n = 0; call && n < selected; ++n) {
        int count = call([&] { return iGetItemCount(); });
        int row = 0;
        while (call && row < count && !call([&] { return dwIsSelected(row); }))
            ++row;
        // No selected row is left, for instance because a handler changed the selection.
        if (!call || row == count)
            break;
        call([&] { DeleteItem(row); });
    }
}

DWORD PWListView::dwSubItemHitTest(int* row, int* subItem, DWORD flags) {
    DWORD pos = ::GetMessagePos();
    LVHITTESTINFO info = {};
    // Screen coordinates can be negative on a monitor left of or above the main one; the cast to
    // short keeps the sign, so 0xFFF6 becomes -10.
    info.pt.x = static_cast<short>(LOWORD(pos));
    info.pt.y = static_cast<short>(HIWORD(pos));
    ::ScreenToClient(hWnd, &info.pt);
    if (qmw::Call(this).Send(hWnd, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info)) < 0)
        return 0;
    // Nonzero flags must match the hit exactly, while 0 accepts a hit of any kind. The outputs
    // stay untouched when 0 is returned.
    if (flags != 0 && info.flags != flags)
        return 0;
    if (row)
        *row = info.iItem;
    if (subItem)
        *subItem = info.iSubItem;
    return 1;
}

void PWListView::TrackPopUpMenu(void* notify, PWPopupMenu* menu) {
    auto* click = static_cast<NMITEMACTIVATE*>(notify);
    if (!click || !menu)
        return;
    RECT bounds = {};
    qmw::Call call(this);
    // The menu belongs to the row at the selection mark: it opens only if the click lies within
    // that row's bounds.
    const int selected = call([&] { return iGetSelected(); });
    if (!call([&] { return blGetItemRect(selected, &bounds, LVIR_BOUNDS); }) || !call)
        return;
    if (::PtInRect(&bounds, click->ptAction))
        qmw::Out(menu, [&] { menu->Track(); });
}

void PWListView::SetAutoResize(DWORD autoResize) {
    // With 0, WM_SIZE no longer moves the window but still refits the last column.
    dwAutoResize = autoResize;
}

void PWListView::SetLeftShift(int shift) {
    // Like the other three shifts, this is only stored; the window follows at the next WM_SIZE,
    // when GetSize reads it.
    iLeftShift = shift;
}

void PWListView::SetTopShift(int shift) {
    iTopShift = shift;
}

void PWListView::SetRightShift(int shift) {
    iRightShift = shift;
}

void PWListView::SetBottomShift(int shift) {
    iBottomShift = shift;
}

int PWListView::iGetLeftShift() const {
    return iLeftShift;
}

int PWListView::iGetTopShift() const {
    return iTopShift;
}

int PWListView::iGetRightShift() const {
    return iRightShift;
}

int PWListView::iGetBottomShift() const {
    return iBottomShift;
}

DWORD PWListView::dwGetHeaderAmount() const {
    return dwHeaderAmount;
}
