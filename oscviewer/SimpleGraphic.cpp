#include "SimpleGraphic.h"

#include "AbstractModel.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

long long clampToInt(long long v) {
    return std::clamp<long long>(v, INT_MIN, INT_MAX);
}

long long truncated(double v) {
    // Truncation toward zero, saturated to what the ranges can hold.
    if (!(v == v))
        return 0;
    if (v >= 9.0e18)
        return LLONG_MAX / 2;
    if (v <= -9.0e18)
        return LLONG_MIN / 2;
    return static_cast<long long>(v);
}

void drawLabel(QPainter& painter, const QRectF& rect, long long number, Qt::Alignment alignment) {
    // Where the font is wider than the label's cell the number runs over the cell rather than being cut.
    painter.drawText(rect, static_cast<int>(alignment | Qt::TextDontClip), QString::number(number));
}

} // namespace

SimpleGraphic::SimpleGraphic(QWidget* parent) : QWidget(parent) {}

SimpleGraphic::~SimpleGraphic() {
    for (GraphCurve* c : curves)
        delete c;
}

void SimpleGraphic::setRange(int newXMin, int newXMax, int newYMin, int newYMax) {
    xMin = newXMin;
    xMax = newXMax;
    yMin = newYMin;
    yMax = newYMax;
    // Laid out again on the plot's own size, which leaves the cells and the position as they are.
    if (plotWidth != 0 && plotHeight != 0)
        recalcLayout(plotWidth, plotHeight);
    repaint();
}

GraphCurve* SimpleGraphic::curve(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= curves.size())
        return nullptr;
    return curves[static_cast<std::size_t>(index)];
}

void SimpleGraphic::addCurve() {
    curves.push_back(new GraphCurve);
}

void SimpleGraphic::refresh() {
    repaint();
}

double SimpleGraphic::mapXExact(long long x) const {
    return static_cast<double>(x - xMin) * static_cast<double>(xScale) + plotX;
}

int SimpleGraphic::mapX(int x) const {
    return static_cast<int>(clampToInt(truncated(mapXExact(x))));
}

int SimpleGraphic::mapY(int y) const {
    const double row = plotY + plotHeight -
                       (static_cast<double>(y) - static_cast<double>(yMin)) * static_cast<double>(yScale);
    return static_cast<int>(clampToInt(truncated(row)));
}

void SimpleGraphic::recalcLayout(int width, int height) {
    // Below 21 by 35 pixels the cells would come out negative; touching grid lines is the least we draw.
    xCell = std::max(0, (width - xLines) / (xLines - 1));
    plotWidth = xLines + (xLines - 1) * xCell;
    yCell = std::max(0, (height - yLines) / (yLines - 1));
    plotHeight = yLines + (yLines - 1) * yCell;
    plotX += (width - plotWidth) / 2;
    plotY += (height - plotHeight) / 2;
    // An empty range is drawn as if it were one unit wide rather than dividing by zero.
    long long xSpan = static_cast<long long>(xMax) - xMin;
    long long ySpan = static_cast<long long>(yMax) - yMin;
    if (xSpan == 0)
        xSpan = 1;
    if (ySpan == 0)
        ySpan = 1;
    xScale = static_cast<float>(static_cast<double>(plotWidth) / static_cast<double>(xSpan));
    yScale = static_cast<float>(static_cast<double>(plotHeight) / static_cast<double>(ySpan));
}

void SimpleGraphic::resizeEvent(QResizeEvent* event) {
    plotX = 30;
    plotY = 0;
    recalcLayout(event->size().width() - 30, event->size().height() - 30);
}

long long SimpleGraphic::firstIndexAtColumn(int column) const {
    // The first index of the visible range whose column is at or right of the given one.
    const double guess = std::ceil((column - plotX) / static_cast<double>(xScale)) + xMin;
    long long x = std::clamp<long long>(truncated(guess), xMin, xMax);
    while (x > xMin && truncated(mapXExact(x - 1)) >= column)
        --x;
    while (x < xMax && truncated(mapXExact(x)) < column)
        ++x;
    return x;
}

bool SimpleGraphic::isWide() const {
    // Every point goes into the path until the columns hold so many that the path of them and the per-column
    // runs colour the same pixels to the eye; only then is the range drawn column by column.
    return static_cast<long long>(xMax) - xMin >= thinningDensity * static_cast<long long>(plotWidth) &&
           xScale > 0.0f;
}

template <typename Column> void SimpleGraphic::forEachColumn(int index, Column&& column) const {
    // One answer per pixel column: the rows of the lowest and highest value of its indexes, and the rows of
    // its first and last point, where the path of every point would enter and leave the column.
    const int firstColumn = mapX(xMin);
    const int lastColumn = mapX(xMax - 1);
    long long first = xMin;
    for (int c = firstColumn; c <= lastColumn; ++c) {
        const long long next = c == lastColumn ? static_cast<long long>(xMax) : firstIndexAtColumn(c + 1);
        int low = 0;
        int high = 0;
        if (next > first &&
            model->valueRange(index, static_cast<int>(first), static_cast<int>(next - 1), low, high)) {
            // An end without a value of its own (a model with holes) is entered at the lowest value.
            int entry = model->value(index, static_cast<int>(first));
            int exit = model->value(index, static_cast<int>(next - 1));
            if (entry == NO_VALUE)
                entry = low;
            if (exit == NO_VALUE)
                exit = low;
            column(c, ColumnRows{mapY(high), mapY(low), mapY(entry), mapY(exit)});
        }
        first = std::max(first, next);
    }
}

void SimpleGraphic::buildCurvePath(int index, QPainterPath& path) const {
    bool started = false;
    auto add = [&](int column, int row) {
        if (started) {
            path.lineTo(column, row);
        } else {
            path.moveTo(column, row);
            started = true;
        }
    };
    if (!isWide()) {
        for (long long x = xMin; x < xMax; ++x) {
            const int v = model->value(index, static_cast<int>(x));
            if (v == NO_VALUE)
                continue;
            add(mapX(static_cast<int>(x)), mapY(v));
        }
        return;
    }
    // Wide range with a pen that is not a plain one-pixel line: each column's points collapse to its entry,
    // its two extremes and its exit, which a pen strokes as it would the points themselves.
    forEachColumn(index, [&](int column, const ColumnRows& rows) {
        add(column, rows.entry);
        if (std::abs(rows.entry - rows.top) <= std::abs(rows.entry - rows.bottom)) {
            add(column, rows.top);
            add(column, rows.bottom);
        } else {
            add(column, rows.bottom);
            add(column, rows.top);
        }
        add(column, rows.exit);
    });
}

void SimpleGraphic::fillColumns(QPainter& painter, const std::vector<int>& indexes) const {
    // Plain one-pixel pens over a wide range: every column of every curve is a run of pixels from its top row
    // to its bottom row, written straight into one layer that is then laid over the plot in one blend. The
    // raster engine would make one span per pixel of these one-pixel-wide runs; this costs about the same
    // whatever the range holds. The line from one column's last point to the next one's first is added to
    // the runs as the raster engine draws it; columns that do not neighbour each other are joined by a drawn
    // line.
    struct Run {
        int column, top, bottom;
        void take(int row) {
            top = std::min(top, row);
            bottom = std::max(bottom, row);
        }
    };
    struct Bridge {
        QPoint from, to;
    };
    std::vector<std::vector<Run>> runs(indexes.size());
    std::vector<std::vector<Bridge>> bridges(indexes.size());
    QRect band;
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        std::vector<Run>& list = runs[k];
        list.reserve(static_cast<std::size_t>(plotWidth) + 1);
        int lastExit = 0;
        forEachColumn(indexes[k], [&](int column, const ColumnRows& rows) {
            Run run{column, rows.top, rows.bottom};
            if (!list.empty()) {
                Run& last = list.back();
                if (column == last.column + 1) {
                    // A one-pixel line one column across stays in its first column up to its last row.
                    last.take(rows.entry - (rows.entry > lastExit) + (rows.entry < lastExit));
                } else {
                    const Bridge b{QPoint(last.column, lastExit), QPoint(column, rows.entry)};
                    bridges[k].push_back(b);
                    band |= QRect(b.from, b.to).normalized();
                }
            }
            list.push_back(run);
            lastExit = rows.exit;
        });
        for (const Run& r : list)
            band |= QRect(r.column, r.top, 1, r.bottom - r.top + 1);
    }
    band &= rect();
    if (band.isEmpty())
        return;

    QImage layer(band.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(0);
    const auto stride = static_cast<std::size_t>(layer.bytesPerLine()) / sizeof(QRgb);
    auto* bits = reinterpret_cast<QRgb*>(layer.bits());
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        const QPen& pen = curves[static_cast<std::size_t>(indexes[k])]->pen;
        const QRgb colour = qPremultiply(pen.color().rgba());
        for (const Run& r : runs[k]) {
            const int x = r.column - band.left();
            if (x < 0 || x >= band.width())
                continue;
            const int top = std::max(r.top, band.top()) - band.top();
            const int bottom = std::min(r.bottom, band.bottom()) - band.top();
            if (top > bottom)
                continue;
            QRgb* pixel = bits + static_cast<std::size_t>(top) * stride + static_cast<std::size_t>(x);
            for (int y = top; y <= bottom; ++y, pixel += stride)
                *pixel = colour;
        }
        if (!bridges[k].empty()) {
            QPainter lines(&layer);
            lines.translate(-band.topLeft());
            lines.setPen(pen);
            for (const Bridge& b : bridges[k])
                lines.drawLine(b.from, b.to);
        }
    }
    painter.drawImage(band.topLeft(), layer);
}

void SimpleGraphic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(QBrush(Qt::gray), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const QRect plot(plotX, plotY, plotWidth, plotHeight);
    painter.fillRect(plot, QColor(0xF0, 0xF0, 0xF0));
    painter.drawRect(plot);
    drawGrid(painter);

    if (model) {
        // Wide curves with plain pens are gathered and laid over the plot together, in curve order; a curve
        // drawn as a path first lays down those gathered before it.
        std::vector<int> pending;
        for (std::size_t i = 0; i < curves.size(); ++i) {
            if (!curves[i]->visible)
                continue;
            const QPen& pen = curves[i]->pen;
            if (isWide() && pen.style() == Qt::SolidLine && pen.widthF() <= 1.0 &&
                pen.brush().style() == Qt::SolidPattern) {
                pending.push_back(static_cast<int>(i));
                continue;
            }
            if (!pending.empty()) {
                fillColumns(painter, pending);
                pending.clear();
            }
            QPainterPath path;
            buildCurvePath(static_cast<int>(i), path);
            painter.setPen(pen);
            painter.drawPath(path);
        }
        if (!pending.empty())
            fillColumns(painter, pending);
    }

    painter.setPen(QPen(QBrush(Qt::black), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    drawXAxis(painter);
    drawYAxis(painter);
}

void SimpleGraphic::drawGrid(QPainter& painter) {
    painter.setPen(QPen(QBrush(Qt::gray), 1.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    for (int i = 1; i <= xLines - 2; ++i) {
        const int x = plotX + i + i * xCell;
        painter.drawLine(x, plotY, x, plotY + plotHeight - 1);
    }
    for (int j = 1; j <= yLines - 2; ++j) {
        const int y = plotY + j + j * yCell;
        painter.drawLine(plotX, y, plotX + plotWidth - 1, y);
    }
}

void SimpleGraphic::drawXAxis(QPainter& painter) {
    const int b = plotY + plotHeight;
    const int half = xCell / 2;
    painter.drawLine(plotX, b, plotX + plotWidth - 1, b);

    painter.drawLine(plotX, b - 3, plotX, b + 3);
    drawLabel(painter, QRectF(plotX, b + 7, half - 2, 10), xMin, Qt::AlignLeft | Qt::AlignVCenter);

    painter.drawLine(plotX + plotWidth, b - 3, plotX + plotWidth, b + 3);
    drawLabel(painter, QRectF(plotX + plotWidth - half + 1, b + 7, half - 2, 10), xMax,
              Qt::AlignRight | Qt::AlignVCenter);

    const long long step = (static_cast<long long>(xMax) - xMin) / (xLines - 1);
    for (int i = 1; i <= xLines - 2; ++i) {
        const int x = plotX + i + i * xCell;
        painter.drawLine(x, b - 3, x, b + 3);
        drawLabel(painter, QRectF(x - half + 2, b + 7, xCell - 2, 10), xMin + i * step, Qt::AlignCenter);
    }
}

void SimpleGraphic::drawYAxis(QPainter& painter) {
    const int b = plotY + plotHeight;
    painter.drawLine(plotX, plotY, plotX, b - 1);

    painter.drawLine(plotX - 3, b, plotX + 3, b);
    drawLabel(painter, QRectF(plotX - 25, b - 15, 20, 15), yMin, Qt::AlignRight | Qt::AlignVCenter);

    painter.drawLine(plotX - 3, plotY, plotX + 3, plotY);
    drawLabel(painter, QRectF(plotX - 25, plotY, 20, 15), yMax, Qt::AlignRight | Qt::AlignVCenter);

    const long long step = (static_cast<long long>(yMax) - yMin) / (yLines - 1);
    for (int j = 1; j <= yLines - 2; ++j) {
        const int y = plotY + j + j * yCell;
        painter.drawLine(plotX - 3, y, plotX + 3, y);
        drawLabel(painter, QRectF(plotX - 25, y - 7, 20, 15), yMax - j * step,
                  Qt::AlignRight | Qt::AlignVCenter);
    }
}

void SimpleGraphic::mousePressEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        dragging = true;
        dragX = p.x();
        dragY = p.y();
        dragStartX = p.x();
        dragStartXMin = xMin;
        dragStartXMax = xMax;
    }
}

void SimpleGraphic::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging)
        return;
    const QPoint p = event->position().toPoint();
    long long dx = truncated((p.x() - dragStartX) / static_cast<double>(xScale));
    // The range stops at the ends of what an int holds instead of wrapping around.
    dx = std::clamp<long long>(dx, static_cast<long long>(dragStartXMax) - INT_MAX,
                               static_cast<long long>(dragStartXMin) - INT_MIN);
    setRange(static_cast<int>(dragStartXMin - dx), static_cast<int>(dragStartXMax - dx), yMin, yMax);
    dragX = p.x();
    dragY = p.y();
}

void SimpleGraphic::mouseReleaseEvent(QMouseEvent*) {
    dragging = false;
    dragX = -1;
    dragY = -1;
}

void SimpleGraphic::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    // The whole sum is truncated, so that left of the plot or of index 0 the cursor's index is not one off.
    const int x = event->position().toPoint().x();
    const long long b = truncated((x - plotX) / static_cast<double>(xScale) + xMin);
    long long newMin;
    long long newMax;
    if (delta > 0) {
        newMin = xMin + (b - xMin) / 2;
        newMax = xMax - (xMax - b) / 2;
    } else {
        newMin = 2LL * xMin - b;
        newMax = 2LL * xMax - b;
    }
    // Zooming out stops at the ends of what an int holds.
    setRange(static_cast<int>(clampToInt(newMin)), static_cast<int>(clampToInt(newMax)), yMin, yMax);
    // A drag under way goes on from the zoomed range, at the pointer's place.
    if (dragging) {
        dragStartX = x;
        dragStartXMin = xMin;
        dragStartXMax = xMax;
    }
}
