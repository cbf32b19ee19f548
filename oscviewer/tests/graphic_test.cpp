#include "probe.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

using P = OscViewerProbe;

const QRgb gray = QColor(Qt::gray).rgb();
const QRgb black = qRgb(0, 0, 0);
const QRgb plotFill = qRgb(0xF0, 0xF0, 0xF0);
const QRgb red = qRgb(0xFF, 0, 0);
const QRgb green = qRgb(0, 0x80, 0);

// The worked example: a 600 x 500 widget showing x 0..1000 and y 0..255, red thresholds, a green signal.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.addView(&graph);
        graph.setRange(0, 1000, 0, 255);
        graph.curve(0)->pen.setColor(QColor(red));
        graph.curve(1)->pen.setColor(QColor(red));
        graph.curve(2)->pen.setColor(QColor(green));
        model.setThresholdLow(104);
        model.setThresholdHigh(152);
        graph.resize(600, 500);
        graph.show();
    }
    void load(const std::vector<std::int16_t>& samples) {
        const QString path = dir.filePath(QStringLiteral("s.osc"));
        ASSERT_TRUE(writeFile(path, captureBytes(samples)));
        model.clear();
        model.load(QFile::encodeName(path).constData());
        model.notifyViews();
    }
    QImage image() { return graph.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    P::Layout layout() const { return P::layout(graph); }
    std::pair<int, int> xRange() const { return {layout().xMin, layout().xMax}; }

    void wheel(int x, int delta) {
        QWheelEvent e(QPointF(x, 100), graph.mapToGlobal(QPointF(x, 100)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&graph, &e);
    }
    void mouse(QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons held, int y = 100) {
        QMouseEvent e(type, QPointF(x, y), graph.mapToGlobal(QPointF(x, y)), button, held, Qt::NoModifier);
        QApplication::sendEvent(&graph, &e);
    }

    // Every pixel of a label's text, drawn the same way on the widget's background, is in the shot. (Only the
    // ink is compared: where the font is wider than a cell, a neighbouring label may run into this one's.)
    void expectLabel(const QImage& shot, const QRectF& rect, const QString& text, Qt::Alignment alignment) {
        const QRgb background = shot.pixel(2, 2);
        QImage expected(shot.size(), QImage::Format_RGB32);
        expected.fill(background);
        {
            QPainter p(&expected);
            p.setFont(graph.font());
            p.setPen(QPen(QBrush(Qt::black), 1.0));
            p.drawText(rect, static_cast<int>(alignment | Qt::TextDontClip), text);
        }
        int inked = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                if (expected.pixel(x, y) == background)
                    continue;
                ++inked;
                ASSERT_EQ(shot.pixel(x, y), expected.pixel(x, y))
                    << text.toStdString() << " at " << x << "," << y;
            }
        }
        EXPECT_GT(inked, 0) << text.toStdString();
    }

    QTemporaryDir dir;
    OscillogramModel model;
    SimpleGraphic graph;
};

TEST_F(GraphTest, WorkedExampleLayoutAndMapping) {
    const P::Layout l = layout();
    EXPECT_EQ(l.xCell, 55);
    EXPECT_EQ(l.plotWidth, 561);
    EXPECT_EQ(l.plotX, 34);
    EXPECT_EQ(l.yCell, 26);
    EXPECT_EQ(l.plotHeight, 460);
    EXPECT_EQ(l.plotY, 5);
    EXPECT_EQ(l.xScale, static_cast<float>(561.0 / 1000.0));
    EXPECT_EQ(l.yScale, static_cast<float>(460.0 / 255.0));
    EXPECT_GT(static_cast<double>(l.yScale), 460.0 / 255.0);
    EXPECT_EQ(graph.mapX(500), 314);
    EXPECT_EQ(graph.mapX(1000), 594);
    EXPECT_EQ(graph.mapY(0), 465);
    EXPECT_EQ(graph.mapY(104), 277);
    EXPECT_EQ(graph.mapY(152), 190);
    EXPECT_EQ(graph.mapY(255), 4);
    EXPECT_EQ(l.curves, 3u);
    EXPECT_STREQ(graph.metaObject()->className(), "SimpleGraphic");
    EXPECT_EQ(graph.qt_metacast("AbstractView"), static_cast<void*>(static_cast<AbstractView*>(&graph)));
    EXPECT_NE(graph.curve(2), nullptr);
    EXPECT_EQ(graph.curve(3), nullptr);
    EXPECT_EQ(graph.curve(-1), nullptr);
}

TEST_F(GraphTest, FrameGridAndAxesPixels) {
    const QImage shot = image();
    // Frame: gray top and right edges, the axes in black over the left and bottom ones.
    EXPECT_EQ(shot.pixel(300, 5), gray);
    EXPECT_EQ(shot.pixel(595, 300), gray);
    EXPECT_EQ(shot.pixel(300, 465), black);
    EXPECT_EQ(shot.pixel(34, 300), black);
    EXPECT_EQ(shot.pixel(595, 460), gray);
    EXPECT_EQ(shot.pixel(595, 462), black); // right tick, on the frame's right edge
    EXPECT_EQ(shot.pixel(596, 465), shot.pixel(2, 2));
    // Ticks of the axes reach three pixels out of the plot.
    EXPECT_EQ(shot.pixel(90, 468), black);
    EXPECT_EQ(shot.pixel(31, 32), black);
    EXPECT_NE(shot.pixel(90, 469), black);
    // Dashed grid lines at plotX + i * 56 and plotY + j * 27, with the fill between them.
    for (int i = 1; i <= 9; ++i) {
        const int x = 34 + i * 56;
        int dashed = 0;
        for (int y = 6; y < 465; ++y)
            dashed += shot.pixel(x, y) == gray;
        EXPECT_GT(dashed, 459 / 2) << x;
        EXPECT_LT(dashed, 459 * 4 / 5) << x;
        EXPECT_EQ(shot.pixel(x + 1, 100), plotFill);
        EXPECT_EQ(shot.pixel(x - 1, 100), plotFill);
    }
    for (int j = 1; j <= 16; ++j) {
        const int y = 5 + j * 27;
        int dashed = 0;
        for (int x = 35; x < 595; ++x)
            dashed += shot.pixel(x, y) == gray;
        EXPECT_GT(dashed, 560 / 2) << y;
        EXPECT_EQ(shot.pixel(300, y + 1) == plotFill || shot.pixel(300, y + 1) == red, true) << y;
    }
}

TEST_F(GraphTest, WorkedExampleLabels) {
    const QImage shot = image();
    const int b = 465;
    expectLabel(shot, QRectF(34, b + 7, 25, 10), QStringLiteral("0"), Qt::AlignLeft | Qt::AlignVCenter);
    expectLabel(shot, QRectF(34 + 561 - 27 + 1, b + 7, 25, 10), QStringLiteral("1000"),
                Qt::AlignRight | Qt::AlignVCenter);
    for (int i = 1; i <= 9; ++i) {
        const int x = 34 + i * 56;
        expectLabel(shot, QRectF(x - 27 + 2, b + 7, 53, 10), QString::number(i * 100), Qt::AlignCenter);
    }
    expectLabel(shot, QRectF(9, 5, 20, 15), QStringLiteral("255"), Qt::AlignRight | Qt::AlignVCenter);
    expectLabel(shot, QRectF(9, b - 15, 20, 15), QStringLiteral("0"), Qt::AlignRight | Qt::AlignVCenter);
    for (int j = 1; j <= 16; ++j) {
        const int y = 5 + j * 27;
        expectLabel(shot, QRectF(9, y - 7, 20, 15), QString::number(255 - j * 15),
                    Qt::AlignRight | Qt::AlignVCenter);
    }
}

TEST_F(GraphTest, ThresholdLinesAndSignal) {
    QImage shot = image();
    for (int x : {35, 300, 594}) {
        EXPECT_EQ(shot.pixel(x, 277), red) << x;
        EXPECT_EQ(shot.pixel(x, 190), red) << x;
    }
    EXPECT_NE(shot.pixel(300, 276), red);
    EXPECT_NE(shot.pixel(300, 278), red);
    EXPECT_NE(shot.pixel(595, 277), red); // index 999 is the last one drawn, at column 594
    // No samples: no signal anywhere.
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 600; ++x)
            ASSERT_NE(shot.pixel(x, y), green) << x << "," << y;

    // A flat signal of 50 is a line at row 374 from index 0 to 999.
    load(std::vector<std::int16_t>(1000, 50));
    shot = image();
    EXPECT_EQ(graph.mapY(50), 374);
    EXPECT_EQ(shot.pixel(34, 374), black); // the Y axis lies on top
    for (int x : {35, 200, 594})
        EXPECT_EQ(shot.pixel(x, 374), green) << x;
    EXPECT_NE(shot.pixel(595, 374), green);
    EXPECT_NE(shot.pixel(300, 373), green);
}

TEST_F(GraphTest, WideRangeDrawsEachColumnFromItsLowestToItsHighestValue) {
    // Alternating samples, ten to a column: every column holds both values, so each is a vertical stroke
    // between them.
    std::vector<std::int16_t> samples(5610);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 2 ? 200 : 20;
    load(samples);
    graph.setRange(0, 5610, 0, 255);
    const QImage shot = image();
    const int top = graph.mapY(200);
    const int bottom = graph.mapY(20);
    for (int x = 38; x <= 594; ++x) { // right of the Y axis' ticks
        for (int y = top; y <= bottom; ++y) {
            if (y == 277 || y == 190)
                continue; // the thresholds lie on top
            ASSERT_EQ(shot.pixel(x, y), green) << x << "," << y;
        }
        ASSERT_NE(shot.pixel(x, top - 1), green) << x;
        ASSERT_NE(shot.pixel(x, bottom + 1), green) << x;
    }
    EXPECT_NE(shot.pixel(595, 300), green);
}

// The picture of the signal alone: the thresholds hidden, the signal's path of every point drawn by hand
// when reference is set.
QImage signalPicture(SimpleGraphic& graph, const AbstractModel& model, bool reference) {
    graph.curve(0)->visible = false;
    graph.curve(1)->visible = false;
    graph.curve(2)->visible = !reference;
    QImage shot = graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (reference) {
        const P::Layout l = P::layout(graph);
        QPainterPath path;
        bool started = false;
        for (int x = l.xMin; x < l.xMax; ++x) {
            const int v = model.value(2, x);
            if (v == NO_VALUE)
                continue;
            const QPointF point(graph.mapX(x), graph.mapY(v));
            if (started) {
                path.lineTo(point);
            } else {
                path.moveTo(point);
                started = true;
            }
        }
        QPainter p(&shot);
        p.setPen(graph.curve(2)->pen);
        p.drawPath(path);
    }
    graph.curve(0)->visible = true;
    graph.curve(1)->visible = true;
    graph.curve(2)->visible = true;
    return shot;
}

// Pixels of the signal's colour in either picture, and how many of them the two pictures do not share; in
// the plot, clear of the axes and their ticks.
std::pair<int, int> signalDifference(const QImage& a, const QImage& b, const P::Layout& l) {
    int signal = 0;
    int differ = 0;
    for (int y = l.plotY; y <= l.plotY + l.plotHeight - 4; ++y) {
        for (int x = l.plotX + 4; x <= l.plotX + l.plotWidth; ++x) {
            const bool inA = a.pixel(x, y) == green;
            const bool inB = b.pixel(x, y) == green;
            signal += inA || inB;
            differ += inA != inB;
        }
    }
    return {signal, differ};
}

std::vector<std::int16_t> noisySignal(std::size_t count) {
    // A slow sine with a faster one and some noise on it, as a line recording looks.
    std::vector<std::int16_t> samples(count);
    unsigned noise = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        noise = noise * 1103515245u + 12345u;
        const double t = static_cast<double>(i);
        samples[i] = static_cast<std::int16_t>(128 + 70 * std::sin(t / 400.0) + 30 * std::sin(t / 9.0) +
                                               static_cast<int>((noise >> 16) % 21) - 10);
    }
    return samples;
}

TEST_F(GraphTest, EveryPointGoesIntoThePathUntilTheColumnsAreCrowded) {
    load(noisySignal(10000));
    // Up to just under eight indexes a column the widget draws exactly the path of every point.
    for (const auto& [first, last] :
         {std::pair{0, 1000}, std::pair{0, 100}, std::pair{-300, 4000}, std::pair{2000, 6487}}) {
        graph.setRange(first, last, 0, 255);
        const auto [signal, differ] =
            signalDifference(signalPicture(graph, model, false), signalPicture(graph, model, true), layout());
        EXPECT_GT(signal, 500) << first << ".." << last;
        EXPECT_EQ(differ, 0) << first << ".." << last;
    }
    // From eight a column on it draws column by column, and the two pictures still look the same.
    for (const auto& [first, last] : {std::pair{0, 4488}, std::pair{0, 10000}}) {
        graph.setRange(first, last, 0, 255);
        const auto [signal, differ] =
            signalDifference(signalPicture(graph, model, false), signalPicture(graph, model, true), layout());
        EXPECT_GT(signal, 5000) << first << ".." << last;
        EXPECT_LT(differ * 100, signal) << first << ".." << last << ": " << differ << " of " << signal;
    }
}

// A series with a hole in it and a value at every other index, for the narrow-range path.
class HoleModel : public AbstractModel {
public:
    int value(int series, int index) const override {
        if (series != 0)
            return NO_VALUE;
        if (index >= 40 && index <= 60)
            return NO_VALUE;
        return index < 40 ? 100 : 200;
    }
};

TEST(GraphNarrowRange, PathJumpsOverMissingValuesAndStopsBeforeXMax) {
    HoleModel model;
    SimpleGraphic graph;
    model.addView(&graph);
    graph.addCurve();
    graph.curve(0)->pen.setColor(QColor(red));
    graph.setRange(0, 100, 0, 255);
    graph.resize(600, 500);
    graph.show();
    const QImage shot = graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // 100 indexes on 561 pixels: index i is at column 34 + 5.61 i.
    const int row100 = graph.mapY(100);
    const int row200 = graph.mapY(200);
    EXPECT_EQ(shot.pixel(graph.mapX(0) + 1, row100), red);
    EXPECT_EQ(shot.pixel(graph.mapX(39) - 1, row100), red); // the corner pixel itself goes to the join
    EXPECT_EQ(shot.pixel(graph.mapX(61) + 1, row200), red);
    EXPECT_EQ(shot.pixel(graph.mapX(99), row200), red);
    EXPECT_NE(shot.pixel(graph.mapX(99) + 2, row200), red);
    // Straight across the hole: the segment from index 39 to 61 passes the middle of the two rows.
    const int midX = (graph.mapX(39) + graph.mapX(61)) / 2;
    bool crossed = false;
    for (int y = row200; y <= row100; ++y)
        crossed |= shot.pixel(midX, y) == red;
    EXPECT_TRUE(crossed);
    EXPECT_NE(shot.pixel(midX, row100), red);
    EXPECT_NE(shot.pixel(midX, row200), red);
}

TEST_F(GraphTest, InvisibleCurveAndNoModel) {
    graph.curve(0)->visible = false;
    const QImage shot = image();
    EXPECT_NE(shot.pixel(300, 190), red);
    EXPECT_EQ(shot.pixel(300, 277), red);

    SimpleGraphic alone;
    alone.addCurve();
    alone.setRange(0, 10, 0, 10);
    alone.resize(600, 500);
    alone.show();
    const QImage bare = alone.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(bare.pixel(300, 5), gray);
}

TEST_F(GraphTest, WheelZoomsAroundTheIndexUnderTheCursor) {
    wheel(314, 120);
    EXPECT_EQ(xRange(), std::make_pair(249, 750));
    const QImage shot = image();
    expectLabel(shot, QRectF(34, 472, 25, 10), QStringLiteral("249"), Qt::AlignLeft | Qt::AlignVCenter);
    expectLabel(shot, QRectF(34 + 561 - 27 + 1, 472, 25, 10), QStringLiteral("750"),
                Qt::AlignRight | Qt::AlignVCenter);
    for (int i = 1; i <= 9; ++i)
        expectLabel(shot, QRectF(34 + i * 56 - 27 + 2, 472, 53, 10), QString::number(249 + i * 50),
                    Qt::AlignCenter);

    graph.setRange(0, 1000, 0, 255);
    wheel(314, -120);
    EXPECT_EQ(xRange(), std::make_pair(-499, 1501));
    graph.setRange(0, 1000, 0, 255);
    wheel(314, 0); // no delta zooms out
    EXPECT_EQ(xRange(), std::make_pair(-499, 1501));

    // A range of one index cannot narrow further; a range of two narrows to one.
    graph.setRange(5, 6, 0, 255);
    wheel(300, 120);
    EXPECT_EQ(xRange(), std::make_pair(5, 6));
    graph.setRange(5, 7, 0, 255);
    wheel(34, 120);
    EXPECT_EQ(xRange(), std::make_pair(5, 6));
}

TEST_F(GraphTest, WheelTruncatesTheCursorsIndexAsAWhole) {
    // The index under the cursor is truncated toward zero after xMin is added, so it is not one off where
    // the sum is negative or the cursor lies in the label margin left of the plot.
    struct Case {
        int xMin, xMax, cursor, delta, newMin, newMax;
    } cases[] = {
        {-499, 1501, 100, 120, -381, 619}, {-499, 1501, 100, -120, -735, 3265},
        {100, 1100, 10, -120, 143, 2143},  {100, 1100, 10, 120, 79, 579},
        {0, 1000, 10, 120, -21, 479},      {0, 1000, 10, -120, 42, 2042},
        {-1000, 0, 10, -120, -958, 1042},  {-100, 900, 200, -120, -395, 1605},
    };
    for (const Case& c : cases) {
        graph.setRange(c.xMin, c.xMax, 0, 255);
        wheel(c.cursor, c.delta);
        EXPECT_EQ(xRange(), std::make_pair(c.newMin, c.newMax))
            << c.xMin << ".." << c.xMax << " at " << c.cursor << " by " << c.delta;
    }
}

TEST_F(GraphTest, ZoomingOutStopsAtTheEndsOfAnInt) {
    load(std::vector<std::int16_t>(5000, 120));
    for (int step = 0; step < 40; ++step) {
        wheel(100 + step * 10, -120);
        const auto [lo, hi] = xRange();
        ASSERT_LT(lo, hi);
    }
    EXPECT_EQ(xRange(), std::make_pair(INT_MIN, INT_MAX));
    const QImage shot = image();
    EXPECT_EQ(shot.pixel(300, 277), red);
    // Dragging at the limit moves nothing rather than wrapping around.
    mouse(QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, 400, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(xRange(), std::make_pair(INT_MIN, INT_MAX));
    mouse(QEvent::MouseButtonRelease, 400, Qt::LeftButton, Qt::NoButton);
    wheel(314, 120);
    const auto [lo, hi] = xRange();
    EXPECT_LT(lo, 0);
    EXPECT_GT(hi, 0);
    EXPECT_LT(static_cast<long long>(hi) - lo, 1LL << 32);
    // The pan also stops where an int ends, keeping the width.
    graph.setRange(INT_MAX - 1000, INT_MAX, 0, 255);
    mouse(QEvent::MouseButtonPress, 300, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, 100, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(xRange(), std::make_pair(INT_MAX - 1000, INT_MAX));
    mouse(QEvent::MouseButtonRelease, 100, Qt::LeftButton, Qt::NoButton);
}

TEST_F(GraphTest, DragPansAlongX) {
    mouse(QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(layout().dragX, 100);
    mouse(QEvent::MouseMove, 110, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(xRange(), std::make_pair(-17, 983));
    EXPECT_EQ(layout().dragX, 110);
    mouse(QEvent::MouseMove, 100, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(xRange(), std::make_pair(0, 1000));
    // Releasing another button ends the drag as well.
    mouse(QEvent::MouseButtonRelease, 100, Qt::RightButton, Qt::LeftButton);
    EXPECT_EQ(layout().dragX, -1);
    EXPECT_EQ(layout().dragY, -1);
    mouse(QEvent::MouseMove, 150, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(xRange(), std::make_pair(0, 1000));

    // A press without the left button starts nothing.
    mouse(QEvent::MouseButtonPress, 100, Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseMove, 150, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(xRange(), std::make_pair(0, 1000));
}

TEST_F(GraphTest, ASlowDragPansAsFarAsOneMoveOfTheSameLength) {
    // 5.61 pixels per index (zoomed in) and 0.561 (many indexes to a pixel): a drag of one-pixel moves ends
    // where one move of the same length ends, on every pixel of the way there and back, also past the
    // widget's left edge (column -1 is no mark of "no drag").
    const struct {
        int xMax, from, to;
        std::pair<int, int> reached;
    } cases[] = {{100, 100, 120, {-3, 97}},   {100, 100, 80, {3, 103}},     {1000, 100, 110, {-17, 983}},
                 {1000, 100, 87, {23, 1023}}, {1000, 500, 60, {784, 1784}}, {1000, 500, -60, {998, 1998}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        graph.setRange(0, c.xMax, 0, 255);
        mouse(QEvent::MouseButtonPress, c.from, Qt::LeftButton, Qt::LeftButton);
        const auto moveTo = [&](int end) {
            const int step = end > layout().dragX ? 1 : -1;
            for (int x = layout().dragX + step; x != end + step; x += step) {
                mouse(QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton);
                const int oneMove = static_cast<int>((x - c.from) / static_cast<double>(layout().xScale));
                ASSERT_EQ(xRange(), std::make_pair(-oneMove, c.xMax - oneMove)) << x;
            }
        };
        moveTo(c.to);
        EXPECT_EQ(xRange(), c.reached);
        moveTo(c.from);
        EXPECT_EQ(xRange(), std::make_pair(0, c.xMax));
        mouse(QEvent::MouseButtonRelease, c.from, Qt::LeftButton, Qt::NoButton);
    }
    // Nor is row -1: a drag above the widget's top edge goes on.
    graph.setRange(0, 1000, 0, 255);
    mouse(QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton, 1);
    for (int y = 0; y >= -2; --y)
        mouse(QEvent::MouseMove, 100, Qt::NoButton, Qt::LeftButton, y);
    mouse(QEvent::MouseMove, 110, Qt::NoButton, Qt::LeftButton, -2);
    EXPECT_EQ(xRange(), std::make_pair(-17, 983));
    mouse(QEvent::MouseButtonRelease, 110, Qt::LeftButton, Qt::NoButton, -2);
    // A wheel step during a drag: the drag goes on from the zoomed range, keeping its width.
    graph.setRange(0, 1000, 0, 255);
    mouse(QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, 110, Qt::NoButton, Qt::LeftButton);
    wheel(110, 120);
    EXPECT_EQ(xRange(), std::make_pair(50, 551));
    mouse(QEvent::MouseMove, 120, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(xRange(), std::make_pair(42, 543));
    mouse(QEvent::MouseButtonRelease, 120, Qt::LeftButton, Qt::NoButton);
}

TEST_F(GraphTest, SmallSizesAndEmptyRangesStayDrawable) {
    graph.resize(40, 40);
    graph.setRange(3, 3, 7, 7);
    wheel(10, 120);
    wheel(10, -120);
    (void)image();
    EXPECT_GE(layout().xCell, 0);
    EXPECT_GE(layout().yCell, 0);
}

} // namespace
