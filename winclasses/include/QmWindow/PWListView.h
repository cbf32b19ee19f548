// Report-view list views: the plain list, the caption/value list and the settings list.
#pragma once

#include "QmWindow/PWMenu.h"
#include "QmWindow/PWObject.h"

#include <cstdarg>

class QMW_API PWListView : public PWObject {
public:
    // The two constructors differ only in exStyle. With ten arguments the fifth is exStyle, with
    // nine it is listExStyle, and the numeric types convert into each other silently, so count the
    // arguments when changing a call.
    PWListView(HINSTANCE inst, PWObject* parent, int id, DWORD style, DWORD exStyle, DWORD listExStyle,
               int left, int top, int right, int bottom);
    PWListView(HINSTANCE inst, PWObject* parent, int id, DWORD style, DWORD listExStyle, int left, int top,
               int right, int bottom);
    QMW_NO_COPY(PWListView)
    ~PWListView() override;

    DWORD dwOnNotify(NMHDR* header) override;
    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    DWORD dwReload(HINSTANCE resource) override;
    virtual DWORD dwInitColumns(int format, int image, ...);
    virtual void ResizeHeadersToText();

    void GetSize();
    void SetAutoResize(DWORD autoResize);
    void SetLeftShift(int shift);
    void SetTopShift(int shift);
    void SetRightShift(int shift);
    void SetBottomShift(int shift);
    int iGetLeftShift() const;
    int iGetTopShift() const;
    int iGetRightShift() const;
    int iGetBottomShift() const;
    DWORD dwGetHeaderAmount() const;

    void DeleteColumns();
    void SetHeaderImage(int column, int image);
    int GetHeaderImage(int column);
    void SetHeaderWidth(int column, int width);
    int GetHeaderWidth(int column);
    void SetImageListIcons(HINSTANCE source, ...);
    void SetImageListBitmaps(HINSTANCE source, ...);
    // A list view inserts whole rows, so iSubItem must be 0 here; the other columns are filled
    // afterwards, for example with SetSubItemText.
    int iInsertItem(LVITEMW* item);
    // The item's mask selects what is fetched. For text, the caller also supplies pszText and its
    // size in cchTextMax.
    BOOL blGetItem(LVITEMW* item);
    BOOL blSetItem(LVITEMW* item);
    BOOL blGetItemRect(int row, RECT* rect, int code);
    BOOL blGetSubItemRect(int row, int subItem, int code, RECT* rect);
    // Only the bits in mask change: state 0 with mask LVIS_SELECTED deselects the row and leaves
    // its focus alone.
    void SetItemState(int row, UINT state, UINT mask);
    DWORD dwGetItemState(int row, UINT mask);
    void GetSubItemText(int row, int subItem, wchar_t* text, int capacity);
    void SetSubItemText(int row, int subItem, wchar_t* text);
    DWORD dwSetSubItemText(int row, int subItem, wchar_t* text);
    int iGetSubItemImage(int row, int subItem);
    void SetSubItemImage(int row, int subItem, int image);
    int iGetItemImage(int row);
    void SetItemImage(int row, int image);
    int iGetItemCount();
    // DWORD_PTR is as wide as a pointer, so keeping the result in a DWORD would drop the upper
    // half in a 64-bit build.
    DWORD_PTR dwGetItemType(int row);
    void EnsureSubItemVisible(int row, int subItem);
    int iGetSelected();
    void SelectItem(int row);
    DWORD dwIsSelected(int row);
    void EnsureSelectedItem(int* row);
    void SelectAllItems();
    // Later rows move up by one, so delete from the bottom: removing 2 and then 5 takes out the
    // row that was 6.
    void DeleteItem(int row);
    void DeleteAllItems();
    void DeleteSelectedItems();
    DWORD dwSubItemHitTest(int* row, int* subItem, DWORD flags);
    void TrackPopUpMenu(void* notify, PWPopupMenu* menu);

protected:
    int iLeftShift;
    int iTopShift;
    int iRightShift;
    int iBottomShift;
    // A list view destroys its image lists along with itself unless it has LVS_SHAREIMAGELISTS, so
    // code that frees this handle must take that style into account.
    HIMAGELIST hImageList;
    DWORD dwHeaderAmount;
    DWORD* lpdwHeaderIDs;
    DWORD dwAutoResize;
};

class QMW_API PWInfoListView : public PWListView {
public:
    // The base list takes a PWObject*, but this parameter is untyped: the compiler accepts any
    // object pointer and adjusts none, so convert to PWObject* at the call.
    PWInfoListView(HINSTANCE inst, void* parent, DWORD id, DWORD captionTitleID, DWORD valueTitleID);
    QMW_NO_COPY(PWInfoListView)
    ~PWInfoListView() override;

    void AppendItem2s(wchar_t* caption, wchar_t* value);
    void AppendItem(DWORD captionID, wchar_t* format, ...);
    void AppendItem(wchar_t* caption, wchar_t* format, ...);
    // A literal 0 as the second argument fits both a string id and a null format pointer, which
    // makes the call ambiguous; give it the type DWORD.
    void AppendItem(DWORD captionID, DWORD valueID);
    void SetItemInfo(int row, wchar_t* format, ...);
    void SetItemInfo(int row, DWORD valueID);

private:
    void _InsertItem0(int row, wchar_t* caption);
    void _SetItem1(int row, wchar_t* value);
};

// The description of one settings row; every row keeps its own copy.
struct _tagTSetupListViewItem {
    DWORD dwType; // 0 group caption, 1 check box, 2 radio button
    DWORD dwStringID;
    wchar_t* lpszText;
    DWORD dwID;
    DWORD dwValid;
    // Copying the struct copies this address and not the DWORD, so a row's copy still refers to
    // the same variable, which must outlive its use by the list.
    DWORD* lpdwValue;
    // Of the public Append calls, only AppendRadioButton takes a group and a group value.
    DWORD dwGroup;
    DWORD dwGroupValue;
};

class QMW_API PWSetupListView : public PWListView {
public:
    PWSetupListView(HINSTANCE inst, void* parent, DWORD id, DWORD titleID);
    QMW_NO_COPY(PWSetupListView)
    ~PWSetupListView() override;

    // This replaces PWListView's handler for settings lists; the base handling runs only where it
    // is called by name.
    DWORD dwOnNotify(NMHDR* header) override;

    void AppendGroupCaption(DWORD stringID);
    void AppendGroupCaption(wchar_t* text);
    void AppendCheckBox(DWORD stringID, DWORD id, DWORD* value);
    void AppendCheckBox(wchar_t* text, DWORD id, DWORD* value);
    void AppendRadioButton(DWORD stringID, DWORD id, DWORD group, DWORD groupValue, DWORD* value);
    void AppendRadioButton(wchar_t* text, DWORD id, DWORD group, DWORD groupValue, DWORD* value);
    void SetCheckBox(DWORD id, DWORD value);
    void Check(DWORD id);
    void Uncheck(DWORD id);

private:
    void _AppendItem(_tagTSetupListViewItem* item);
    void _SetItem(DWORD id, DWORD validMatch, void* value);
    void _ToogleCheckBox(int row);
    void _ToogleRadioButtonGroup(int row);
    void _EditItem(int row);
    // A GDI font lasts until it is deleted, so pair each creation with _DeleteDelimiterFont, and
    // first select the font out of any device context.
    void _CreateDelimiterFont();
    void _DeleteDelimiterFont();
    DWORD _dwGetFontWidth(HDC dc);
    void _CalculateZeroHeaderLen(int row, HDC dc);

protected:
    HFONT hDelimiterFont;
    DWORD dwZeroHeaderLen;
};
