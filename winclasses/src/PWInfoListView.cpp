/*
 * Fills a two-column list in which each row pairs a caption in column 0 with its value in column
 * 1. The AppendItem overloads load or format their texts into 256-character buffers on the stack
 * and hand them to AppendItem2s, which adds a row at the end, fills its second column and refits
 * the widths. SetItemInfo does the same for the value alone of a row that is already there.
 */
#include "internal.h"

#include <cstdarg>

namespace {
// Created lists only: the style the class passes to the base for a list it has to make itself (a list item of
// a dialog template keeps its own style).
constexpr DWORD kCreatedListStyle =
    WS_TABSTOP | WS_BORDER | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER;
} // namespace

PWInfoListView::PWInfoListView(HINSTANCE inst, void* parent, DWORD id, DWORD captionTitleID,
                               DWORD valueTitleID)
    : PWListView(inst, static_cast<PWObject*>(parent), static_cast<int>(id), kCreatedListStyle,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT, 0, 0, 0, 0) {
    qmw::Building call(this);
    // Format 0 aligns left and image -1 leaves the headers without an image; captionTitleID
    // becomes column 0 and valueTitleID column 1.
    call([&] { dwInitColumns(0, -1, captionTitleID, valueTitleID, 0); });
    call([&] { ResizeHeadersToText(); });
    call([&] { SetFocus(); });
}

PWInfoListView::~PWInfoListView() {
    // Runs while the window still exists; the base destructor then removes the columns and the
    // window.
    DeleteAllItems();
}

void PWInfoListView::_InsertItem0(int row, wchar_t* caption) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = caption;
    // The first row arrives selected and focused, so the list has a selection from its first item
    // on.
    if (row == 0) {
        item.mask |= LVIF_STATE;
        item.state = item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    }
    iInsertItem(&item);
}

void PWInfoListView::_SetItem1(int row, wchar_t* value) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = 1;
    item.pszText = value;
    blSetItem(&item);
}

namespace {
void load(PWObject& o, DWORD id, wchar_t (&text)[256]) {
    text[0] = 0;
    o.iLoadString(id, text, 256);
}

// The platform formatter writes at most 1024 characters: format there, then keep what fits 255.
void format(wchar_t (&text)[256], const wchar_t* pattern, va_list args) {
    wchar_t wide[1025] = {};
    ::wvsprintfW(wide, pattern, args);
    // The count includes the terminator: a result of 600 characters is cut to its first 255.
    lstrcpynW(text, wide, 256);
}
} // namespace

void PWInfoListView::AppendItem2s(wchar_t* caption, wchar_t* value) {
    // Each step is told to the parent, whose handler may delete this object.
    qmw::Call call(this);
    // The count before the insertion is the index of the new row: with 3 rows present it becomes
    // row 3.
    int row = call([&] { return iGetItemCount(); });
    call([&] { _InsertItem0(row, caption); });
    call([&] { _SetItem1(row, value); });
    call([&] { ResizeHeadersToText(); });
}

void PWInfoListView::AppendItem(DWORD captionID, wchar_t* pattern, ...) {
    wchar_t caption[256], value[256];
    load(*this, captionID, caption);
    va_list args;
    va_start(args, pattern);
    format(value, pattern, args);
    va_end(args);
    AppendItem2s(caption, value);
}

void PWInfoListView::AppendItem(wchar_t* caption, wchar_t* pattern, ...) {
    wchar_t value[256];
    va_list args;
    va_start(args, pattern);
    format(value, pattern, args);
    va_end(args);
    AppendItem2s(caption, value);
}

void PWInfoListView::AppendItem(DWORD captionID, DWORD valueID) {
    wchar_t caption[256], value[256];
    load(*this, captionID, caption);
    load(*this, valueID, value);
    AppendItem2s(caption, value);
}

void PWInfoListView::SetItemInfo(int row, wchar_t* pattern, ...) {
    wchar_t value[256];
    va_list args;
    va_start(args, pattern);
    format(value, pattern, args);
    va_end(args);
    qmw::Call call(this);
    // Only column 1 is written, so the row must exist and keeps its caption.
    call([&] { _SetItem1(row, value); });
    call([&] { ResizeHeadersToText(); });
}

void PWInfoListView::SetItemInfo(int row, DWORD valueID) {
    wchar_t value[256];
    load(*this, valueID, value);
    qmw::Call call(this);
    call([&] { _SetItem1(row, value); });
    call([&] { ResizeHeadersToText(); });
}
