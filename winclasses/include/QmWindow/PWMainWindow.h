// Top-level window with its own window class, the message loop and accelerator tables.
#pragma once

#include "QmWindow/PWObject.h"

class QMW_API PWMainWindow : public PWObject {
public:
    PWMainWindow(HINSTANCE inst, HINSTANCE prevInst, HINSTANCE resourceInst, int cmdShow, DWORD classStyle);
    QMW_NO_COPY(PWMainWindow)
    ~PWMainWindow() override;

    DWORD dwClose() override;

private:
    void _AttachChildObject(PWObject* child) override;
    void _DetachChildObject(PWObject* child) override;

public:
    DWORD dwCreate(int captionID, DWORD style, DWORD exStyle);
    DWORD dwDispatchLoop();
    void ChangeResourceHandle(HINSTANCE resourceInst);

private:
    static LRESULT CALLBACK _dwMainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    DWORD dwStyle;
    DWORD dwExStyle;
    // The object's address in hexadecimal: 8 digits on 32-bit Windows, 16 on 64-bit, and the terminator.
    wchar_t szClassName[24];
    int iCmdShow;
    HACCEL hAccel;
};

class QMW_API PWAccel : public PWObject {
public:
    PWAccel(HINSTANCE inst, PWObject* parent, int id);
    QMW_NO_COPY(PWAccel)
    ~PWAccel() override;
    DWORD dwReload(HINSTANCE resourceInst) override;
};
