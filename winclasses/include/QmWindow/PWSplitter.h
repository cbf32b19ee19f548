// Splitter bar drawn on its parent's client area, without a window of its own.
#pragma once

#include "QmWindow/PWObject.h"

class PWSplitter;
namespace qmw {
// Ends a drag under way (the bar erased, the capture let go, no move): the splitter, or the window object
// it drags on, ends.
void EndSplitterDrag(PWSplitter* splitter);
} // namespace qmw

class QMW_API PWSplitter : public PWObject {
    friend void qmw::EndSplitterDrag(PWSplitter* splitter);

public:
    PWSplitter(HINSTANCE inst, PWObject* parent, DWORD unused1, DWORD unused2, int x, int y, int thickness,
               int endMargin, int message, int minDistance, int horizontal);
    QMW_NO_COPY(PWSplitter)
    ~PWSplitter() override;

    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void GetSize();

private:
    void _GetOwnRect(RECT* rect);
    void _OnSetCursor(HWND window, LPARAM lParam);
    void _OnLButtonDown(WPARAM flags, int x, int y);
    void _OnMouseMove(WPARAM flags, int x, int y);
    void _OnLButtonUp(WPARAM flags, int x, int y);
    void _OnCancelMode();
    void _EndCapture();

protected:
    DWORD dwHorizontal;
    UINT uMoveMessage;
    int iThickness;
    int iEndMargin;
    int iMinDistance;
    DWORD dwDragging;
    int iTrackX;
    int iTrackY;
    int iDragOffset;
    HCURSOR hCursor;
};

QMW_API void DrawSplitterBar(HWND window, DWORD horizontal, int trackX, int trackY, int barX, int barY,
                             int barWidth, int barHeight);
