#pragma once

#include "AbstractView.h"

#include <QPen>
#include <QWidget>

#include <vector>

class QPainter;
class QPainterPath;

class GraphCurve {
public:
    QPen pen{QBrush(Qt::black), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin};
    bool visible = true;
};

// Plot of the model's series on a dashed grid with numeric axes; x pans with a left-button drag and zooms
// with the wheel.
class SimpleGraphic : public QWidget, public AbstractView {
    Q_OBJECT

public:
    explicit SimpleGraphic(QWidget* parent = nullptr);
    ~SimpleGraphic() override;

    void setRange(int newXMin, int newXMax, int newYMin, int newYMax);
    GraphCurve* curve(int index);

    void addCurve() override;
    void refresh() override;

    int mapX(int x) const;
    int mapY(int y) const;
    void recalcLayout(int width, int height);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Points per pixel column from which a range is drawn one column at a time.
    static constexpr long long thinningDensity = 8;

    void drawGrid(QPainter& painter);
    void drawXAxis(QPainter& painter);
    void drawYAxis(QPainter& painter);
    // Rows of one pixel column of a wide range: its highest and lowest value, its first and its last point.
    struct ColumnRows {
        int top, bottom, entry, exit;
    };

    bool isWide() const;
    template <typename Column> void forEachColumn(int index, Column&& column) const;
    void buildCurvePath(int index, QPainterPath& path) const;
    void fillColumns(QPainter& painter, const std::vector<int>& indexes) const;
    long long firstIndexAtColumn(int column) const;
    double mapXExact(long long x) const;

    int plotX = 30;
    int plotY = 0;
    int plotWidth = 0;
    int plotHeight = 0;
    int xMin = 0;
    int xMax = 0;
    int yMin = 0;
    int yMax = 0;
    float xScale = 0.0f;
    float yScale = 0.0f;
    int xLines = 11;
    int yLines = 18;
    int xCell = 0;
    int yCell = 0;
    std::vector<GraphCurve*> curves; // owned
    // The last position of a drag, -1 when none is under way; a position can be -1 too (left of or above the
    // widget), so whether a drag is on is kept apart.
    int dragX = -1;
    int dragY = -1;
    bool dragging = false;
    // Where the drag started and the range it started from: the pan is measured from there, so that small
    // moves add up instead of each being cut to whole indexes.
    int dragStartX = 0;
    int dragStartXMin = 0;
    int dragStartXMax = 0;

    friend struct OscViewerProbe;
};
