// Menu bar from a menu resource, and popup menus built from string resources.
#pragma once

#include "QmWindow/PWObject.h"

// One row of a popup-menu table; a row with dwStringID 0 ends the table.
struct tagPopUpMenuTable {
    DWORD dwFlags;
    DWORD dwID;
    DWORD dwStringID;
};

class QMW_API PWMenu : public PWObject {
public:
    PWMenu(HINSTANCE inst, PWObject* parent, int menuID);
    QMW_NO_COPY(PWMenu)
    ~PWMenu() override;

    void EnableItem(int id, DWORD enable) override;
    void EnableItem(int id, bool enable) override;
    DWORD dwReload(HINSTANCE resourceInst) override;
    virtual void CheckItem(int id, bool check);

private:
    void _GetSize();
};

class QMW_API PWPopupMenu : public PWObject {
public:
    PWPopupMenu(HINSTANCE inst, PWObject* parent, tagPopUpMenuTable* table);
    QMW_NO_COPY(PWPopupMenu)
    ~PWPopupMenu() override;

    void EnableItem(int id, DWORD enable) override;
    void EnableItem(int id, bool enable) override;
    DWORD dwReload(HINSTANCE resourceInst) override;
    virtual void CheckItem(int id, bool check);
    virtual void Track();

protected:
    tagPopUpMenuTable* lpTable;
};
