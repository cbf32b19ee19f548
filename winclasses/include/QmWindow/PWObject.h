// Root of every window class: resource modules, the child table, the message fan-out and the reload.
#pragma once

#include "QmWindow/QmWExport.h"

// Keeps the handles, parent link and child table that the window classes build on, with virtual
// hooks for messages, closing and resource changes. Children that take part in their parent's
// messages register through _AttachChildObject and leave through _DetachChildObject. In a dialog a
// message goes to the children first, through _dwChildMessageHandler, and then to the dialog's own
// dwMessageHandler; a non-zero result from either ends the handling.
class QMW_API PWObject {
    // The library's classes work on each other's child tables.
    friend class PWMainWindow;
    friend class PWAccel;
    friend class PWDialog;
    friend class PWMenu;
    friend class PWPopupMenu;
    friend class PWToolBar;
    friend class PWStatusBar;
    friend class PWRadioButton;
    friend class PWRadioButtonGroup;
    friend class PWProgressBar;
    friend class PWListView;
    friend class PWInfoListView;
    friend class PWSetupListView;
    friend class PWTreeView;
    friend class PWSplitter;
    friend class PWCheckBox;
    friend class PWControlGroup;
    friend class PWTrackBar;

public:
    PWObject(HINSTANCE inst, HINSTANCE resourceInst, PWObject* parent);
    explicit PWObject(PWObject* parent);
    PWObject(PWObject* parent, int id);
    QMW_NO_COPY(PWObject)

    virtual ~PWObject();
    virtual void Enable();
    virtual void Disable();
    virtual void EnableItem(int id, DWORD enable);
    virtual void EnableItem(int id, bool enable);
    virtual void EnableItems(DWORD enable, ...);
    virtual void EnableItems(bool enable, ...);
    virtual DWORD dwClose();
    // A dialog calls this from WM_INITDIALOG, once hWnd is set and the parent has the dialog in
    // its table, so the hook may use its items.
    virtual DWORD dwOnCreate();
    // For a dialog, a non-zero result vetoes the close: dwClose returns it and leaves the children
    // and the window in place.
    virtual DWORD dwOnClose();
    // A dialog's WM_COMMAND goes to PWDialog's own four-argument dwOnCommand, not to this one.
    virtual DWORD dwOnCommand(UINT wParam, LPARAM lParam);
    virtual DWORD dwOnNotify(NMHDR* header);
    virtual DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    virtual void _AttachChildObject(PWObject* child);
    virtual void _DetachChildObject(PWObject* child);

protected:
    virtual DWORD dwReload(HINSTANCE resource);

private:
    virtual void _DestroyChildObject(PWObject* child);
    virtual void _DestroyAllChildObjects();

public:
    int iGetID() const;
    DWORD dwGetType() const;
    HWND hGetWnd() const;
    HWND hGetParentWnd() const;
    HINSTANCE hGetInst() const;
    HINSTANCE hGetInstResource() const;
    PWObject* lpGetParent() const;
    int iGetX() const;
    int iGetY() const;
    int iGetHeigh() const;
    int iGetWidth() const;
    void SetX(int x);
    void SetY(int y);

    void Show();
    void Hide();
    BOOL ShowWindow(int show);
    BOOL EnableWindow(BOOL enable);
    BOOL UpdateWindow();
    BOOL LockWindowUpdate();
    BOOL UnlockWindowUpdate();
    BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint);
    BOOL GetWindowRect(RECT* rect);
    BOOL GetClientRect(RECT* rect);
    BOOL ScreenToClient(POINT* point);
    HWND SetFocus();
    BOOL DestroyWindow();
    BOOL BringWindowToTop();
    LRESULT SendMessageW(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL PostMessageW(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT SendMessageToParent(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL PostMessageToParent(UINT message, WPARAM wParam, LPARAM lParam);
    // LONG has 32 bits, so a pointer does not fit on 64-bit Windows; PWDialog stores its object
    // pointer with SetWindowLongPtrW instead.
    LONG SetWindowLongW(int index, LONG value);
    LONG GetWindowLongW(int index);
    HDC hGetDC();
    int ReleaseDC(HDC dc);
    int iLoadString(UINT id, wchar_t* buffer, int capacity);
    HICON hLoadIcon(wchar_t* name);
    HBITMAP hLoadBitmap(wchar_t* name);
    void SetCaption(wchar_t* text);
    void GetCaption(wchar_t* buffer, DWORD capacity);

    DWORD dwSetIcon(DWORD kind, int id);
    DWORD dwSetCaption(int id);
    DWORD dwChildIsActual(PWObject* child);

private:
    PWObject* _lpGetChildPtr(PWObject* child, DWORD* index);
    void _FreeChildTable();
    DWORD _dwChildMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    DWORD dwType;
    // Null while there is no window. Closing code clears it before the window is destroyed, so a
    // destructor run from a handler finds nothing left to close.
    HWND hWnd;
    HWND hParentWnd;
    HINSTANCE hInst;
    HINSTANCE hInstResource;
    PWObject* lpParent;
    PWObject** lpChildTable;
    DWORD dwChildCount;
    // The control's ID within its parent or, for a dialog, the ID of its template.
    int iID;
    int iX;
    int iY;
    int iHeight;
    int iWidth;
    DWORD dwCaptionID;
    DWORD dwBigIconID;
    DWORD dwSmallIconID;
};
