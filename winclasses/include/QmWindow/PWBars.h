// Common-control tool bar and status bar on a parent window.
#pragma once

#include "QmWindow/PWObject.h"

// One row of a tooltip table; a row with dwID 0 ends the table.
struct tagToolBarTipsTable {
    // Zero is the end mark, so a button whose id is 0 cannot have a tip in this table.
    DWORD dwID;
    DWORD dwStringID;
};

class QMW_API PWToolBar : public PWObject {
public:
    PWToolBar(HINSTANCE inst, PWObject* parent, int id, int bitmapID, TBBUTTON* buttons, DWORD style);
    QMW_NO_COPY(PWToolBar)
    ~PWToolBar() override;

    // NMHDR is only the head that notifications share; check its code before casting to a larger
    // structure.
    DWORD dwOnNotify(NMHDR* header) override;
    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    DWORD dwReload(HINSTANCE resourceInst) override;
    virtual void CheckButton(int id, bool check);
    virtual void EnableButton(int id, bool enable);
    // The compiler checks neither the type nor the number of the variadic arguments, so they must
    // match what the definition reads.
    virtual void EnableButtons(bool enable, ...);

    void SetToolTipsTable(tagToolBarTipsTable* table);
    void GetSize();

protected:
    tagToolBarTipsTable* lpTipsTable;
    DWORD dwBitmapID;
};

class QMW_API PWStatusBar : public PWObject {
public:
    PWStatusBar(HINSTANCE inst, PWObject* parent, int id, DWORD style);
    QMW_NO_COPY(PWStatusBar)
    ~PWStatusBar() override;

    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    DWORD dwReload(HINSTANCE resourceInst) override;

    // These are edges, not widths: parts 100, 50 and 80 wide are passed as 100, 150, 230 with
    // count 3.
    void SetParts(int* rightEdges, int count);
    void SetPartText(int part, wchar_t* text);
    void GetSize();
};
