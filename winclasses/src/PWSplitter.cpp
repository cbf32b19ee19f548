#include "internal.h"

PWSplitter::PWSplitter(HINSTANCE inst, PWObject* parent, DWORD, DWORD, int x, int y, int thickness,
                       int endMargin, int message, int minDistance, int horizontal)
    : PWObject(inst, inst, parent), dwHorizontal(static_cast<DWORD>(horizontal)),
      uMoveMessage(static_cast<UINT>(message)), iThickness(0), iEndMargin(0), iMinDistance(minDistance),
      dwDragging(0), iTrackX(-1), iTrackY(-1), iDragOffset(0), hCursor(nullptr) {
    dwType = PWT_CONTROL;
    hCursor = ::LoadCursorW(nullptr, dwHorizontal ? IDC_SIZENS : IDC_SIZEWE);
    iX = x;
    iY = y;
    iThickness = thickness;
    iEndMargin = endMargin;
    hWnd = parent ? parent->hWnd : nullptr;
    GetSize();
    if (parent)
        parent->_AttachChildObject(this);
}

PWSplitter::~PWSplitter() {
    if (lpParent)
        lpParent->_DetachChildObject(this);
    qmw::EndSplitterDrag(this);
}

namespace qmw {

// A drag that ends with the object lets the mouse go: a capture kept for it would take the window's clicks
// from its children. The bar goes first, while the window surely lives.
void EndSplitterDrag(PWSplitter* splitter) {
    if (!splitter->dwDragging)
        return;
    splitter->dwDragging = 0;
    DrawSplitterBar(splitter->hWnd, splitter->dwHorizontal, splitter->iTrackX, splitter->iTrackY,
                    splitter->iX, splitter->iY, splitter->iWidth, splitter->iHeight);
    if (::GetCapture() == splitter->hWnd)
        Out(splitter, [] { ::ReleaseCapture(); });
}

} // namespace qmw

void PWSplitter::GetSize() {
    RECT client = {};
    ::GetClientRect(hWnd, &client);
    if (dwHorizontal) {
        iHeight = iThickness;
        iWidth = (client.right - client.left) - iEndMargin;
    } else {
        iWidth = iThickness;
        iHeight = (client.bottom - client.top) - iEndMargin - iY;
    }
}

void PWSplitter::_GetOwnRect(RECT* rect) {
    ::SetRect(rect, iX, iY, iX + iWidth, iY + iHeight);
}

DWORD PWSplitter::dwMessageHandler(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    int x = static_cast<short>(LOWORD(lParam));
    int y = static_cast<short>(HIWORD(lParam));
    switch (message) {
    case WM_SIZE:
        GetSize();
        break;
    case WM_CANCELMODE:
        _OnCancelMode();
        break;
    case WM_SETCURSOR:
        _OnSetCursor(reinterpret_cast<HWND>(wParam), lParam);
        break;
    case WM_MOUSEMOVE:
        _OnMouseMove(wParam, x, y);
        break;
    case WM_LBUTTONDOWN:
        _OnLButtonDown(wParam, x, y);
        break;
    case WM_LBUTTONUP:
        _OnLButtonUp(wParam, x, y);
        break;
    default:
        break;
    }
    return 0;
}

void PWSplitter::_OnSetCursor(HWND window, LPARAM lParam) {
    DWORD pos = ::GetMessagePos();
    POINT point = {static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
    ::ScreenToClient(hWnd, &point);
    RECT rect;
    _GetOwnRect(&rect);
    if (window == hWnd && LOWORD(lParam) == HTCLIENT && !dwDragging && ::PtInRect(&rect, point))
        ::SetCursor(hCursor);
}

void PWSplitter::_OnLButtonDown(WPARAM, int x, int y) {
    RECT rect;
    _GetOwnRect(&rect);
    POINT point = {x, y};
    // A splitter whose window object has ended hears no more of that window's mouse: it starts no drag.
    if (dwDragging || !lpParent || !::PtInRect(&rect, point))
        return;
    dwDragging = 1;
    iDragOffset = dwHorizontal ? y - iY : x - iX;
    GetSize();
    DrawSplitterBar(hWnd, dwHorizontal, x, y, iX, iY, iWidth, iHeight);
    iTrackX = x;
    iTrackY = y;
    // Taking the capture tells the window that had it, whose handler may delete this object: the bar is
    // drawn before, so that a destructor that runs there finds the drag whole and ends it. One that ends the
    // window object instead leaves the drag to end here.
    qmw::Call call(this);
    call([&] { ::SetCapture(hWnd); });
    if (call && !lpParent)
        qmw::EndSplitterDrag(this);
}

void PWSplitter::_OnMouseMove(WPARAM, int x, int y) {
    if (!dwDragging)
        return;
    if (::GetCapture() != hWnd) {
        _EndCapture();
        return;
    }
    RECT client = {};
    ::GetClientRect(hWnd, &client);
    if (dwHorizontal) {
        if (y > client.bottom - iMinDistance)
            y = client.bottom - iMinDistance;
        if (y < client.top + iMinDistance)
            y = client.top + iMinDistance;
    } else {
        if (x > client.right - iMinDistance)
            x = client.right - iMinDistance;
        if (x < client.left + iMinDistance)
            x = client.left + iMinDistance;
    }
    DrawSplitterBar(hWnd, dwHorizontal, iTrackX, iTrackY, iX, iY, iWidth, iHeight);
    DrawSplitterBar(hWnd, dwHorizontal, x, y, iX, iY, iWidth, iHeight);
    iTrackX = x;
    iTrackY = y;
}

void PWSplitter::_OnLButtonUp(WPARAM, int, int) {
    if (!dwDragging)
        return;
    if (::GetCapture() != hWnd) {
        dwDragging = 0;
        return;
    }
    // Releasing the capture tells the window, whose handler may delete this object: the drag lasts until the
    // release is done, so that a destructor that runs there still erases the bar.
    qmw::Call call(this);
    call([] { ::ReleaseCapture(); });
    call([&] {
        if (dwDragging)
            _EndCapture();
    });
}

void PWSplitter::_OnCancelMode() {
    if (dwDragging)
        _EndCapture();
}

void PWSplitter::_EndCapture() {
    dwDragging = 0;
    DrawSplitterBar(hWnd, dwHorizontal, iTrackX, iTrackY, iX, iY, iWidth, iHeight);
    POINT position = dwHorizontal ? POINT{iX, iTrackY - iDragOffset} : POINT{iTrackX - iDragOffset, iY};
    if (position.x != iX || position.y != iY)
        qmw::Call(this).Send(hWnd, uMoveMessage, 0, reinterpret_cast<LPARAM>(&position));
}

void DrawSplitterBar(HWND window, DWORD horizontal, int trackX, int trackY, int barX, int barY, int barWidth,
                     int barHeight) {
    RECT outer, inner;
    if (horizontal) {
        ::SetRect(&outer, barX, trackY, barX + barWidth, trackY + 4);
        inner = outer;
        ++inner.top;
        --inner.bottom;
    } else {
        ::SetRect(&outer, trackX, barY, trackX + 4, barY + barHeight);
        inner = outer;
        ++inner.left;
        --inner.right;
    }
    HDC dc = ::GetDCEx(window, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS | DCX_LOCKWINDOWUPDATE);
    if (!dc)
        return;
    ::DrawFocusRect(dc, &outer);
    ::DrawFocusRect(dc, &inner);
    ::ReleaseDC(window, dc);
}
