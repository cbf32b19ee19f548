// Tree view with selection hooks.
#pragma once

#include "QmWindow/PWObject.h"

class QMW_API PWTreeView : public PWObject {
public:
    // The last four values are edges, not a position and a size: left 10 and right 110 describe a
    // width of 100.
    PWTreeView(HINSTANCE inst, PWObject* parent, int id, DWORD style, DWORD exStyle, int left, int top,
               int right, int bottom);
    QMW_NO_COPY(PWTreeView)
    ~PWTreeView() override;

    DWORD dwOnNotify(NMHDR* header) override;
    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    // Derived classes override this hook and OnUnSelected to react to a change of selection.
    virtual void OnSelected(HTREEITEM item);
    virtual void OnUnSelected(HTREEITEM item);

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

    void SetImageListBitmaps(HINSTANCE source, ...);
    HTREEITEM AddItem(HTREEITEM parentItem, wchar_t* text, UINT image, LPARAM param);
    HTREEITEM hInsertItem(TVINSERTSTRUCTW* insert);
    // A tree view also notifies its parent of a selection made by code, so handlers can run before
    // this returns.
    BOOL blSelectItem(HTREEITEM item);
    HTREEITEM hGetSelection();
    BOOL blDeleteItem(HTREEITEM item);
    void DeleteAllItems();
    BOOL blExpand(HTREEITEM item, UINT code);
    BOOL blSetItem(TVITEMW* item);
    BOOL blSetItem(TVITEMEXW* item);
    BOOL blGetItem(TVITEMW* item);
    BOOL blGetItem(TVITEMEXW* item);
    void SetItemImage(HTREEITEM item, DWORD image);
    void SetItemChildMask(HTREEITEM item);
    void ClearItemChildMask(HTREEITEM item);
    // An LPARAM is as wide as a pointer, so keep the result in that type: a DWORD would cut it on
    // 64-bit Windows.
    LPARAM dwGetItemParam(HTREEITEM item);

protected:
    DWORD dwAutoResize;
    int iLeftShift;
    int iTopShift;
    int iRightShift;
    int iBottomShift;
    // A tree view does not destroy the image list assigned to it, so the list has to be released
    // apart from the control.
    HIMAGELIST hImageList;
};
