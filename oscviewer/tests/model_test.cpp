/*
 * Checks how the model turns the bytes of a capture file into values that a view can draw, and
 * when it tells its views to repaint. The tests write files into a temporary folder, load them,
 * set an ADC window and compare value() and valueRange() with expected numbers. Series 0 is the
 * high threshold, series 1 the low one and series 2 the samples scaled to 0..255; a sample index
 * out of range gives NO_VALUE. Loading and clearing do not notify the views, so a caller has to
 * follow them with notifyViews().
 */
#include "probe.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

using P = OscViewerProbe;

// Counts the calls a model makes instead of drawing, so that a test can compare exact numbers of
// curves and repaints.
class CountingView : public AbstractView {
public:
    void addCurve() override { ++curves; }
    void refresh() override { ++refreshes; }
    int curves = 0;
    int refreshes = 0;
};

class ModelTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void loadBytes(const QByteArray& bytes) {
        // ASSERT_TRUE in a helper returns from the helper alone: the failure is recorded, but the
        // calling test goes on.
        ASSERT_TRUE(writeFile(path("f.osc"), bytes));
        // A failed load keeps the samples already held, so without this clear an earlier capture
        // could pass for the new one.
        model.clear();
        model.load(QFile::encodeName(path("f.osc")).constData());
    }

    QTemporaryDir dir;
    OscillogramModel model;
};

TEST_F(ModelTest, MapsRawSamplesThroughTheAdcWindow) {
    // Values on, just inside and beyond the edges of the windows below. They are distinct, so a
    // search by value finds one index.
    const std::vector<std::int16_t> raw{-5, 0, 16, 17, 99, 100, 101, 127, 128, 150, 239, 255, 300};
    loadBytes(captureBytes(raw));
    ASSERT_EQ(P::sampleCount(model), static_cast<int>(raw.size()));

    // The expected value is (raw - low) * 255 / (high - low) in whole numbers, held to 0..255.
    // With the window 16..239, raw 17 gives 255 / 223 = 1 and raw 128 gives 112 * 255 / 223 = 128.
    struct Case {
        int low, high;
        std::int16_t raw;
        int shown;
    };
    const Case cases[] = {
        {0, 255, -5, 0},
        {0, 255, 100, 100},
        {0, 255, 255, 255},
        {0, 255, 300, 255},
        {127, 128, 127, 0},
        {127, 128, 128, 255},
        {16, 239, 16, 0},
        {16, 239, 17, 1},
        {16, 239, 128, 128},
        {16, 239, 239, 255},
        {16, 239, 0, 0},
        {16, 239, 300, 255},
        // Reversed window: below low is 0, everything else full scale.
        {200, 100, 99, 0},
        {200, 100, 150, 0},
        {200, 100, 255, 255},
        // Closed window (never set by the window): at or above it is full scale.
        {100, 100, 99, 0},
        {100, 100, 100, 255},
        {100, 100, 101, 255},
    };
    for (const Case& c : cases) {
        model.setAdcWindow(c.low, c.high);
        const auto at = std::find(raw.begin(), raw.end(), c.raw) - raw.begin();
        EXPECT_EQ(model.value(2, static_cast<int>(at)), c.shown)
            << "window " << c.low << ".." << c.high << " raw " << c.raw;
    }
}

TEST_F(ModelTest, ExtremeWindowsDoNotOverflow) {
    loadBytes(captureBytes({-32768, 0, 32767}));
    // The width of this window is 4294967295, more than an int holds, so the scaling needs wider
    // arithmetic. Both extreme samples land just beside the middle, at 127.
    model.setAdcWindow(INT_MIN, INT_MAX);
    EXPECT_EQ(model.value(2, 0), 127);
    EXPECT_EQ(model.value(2, 2), 127);
    model.setAdcWindow(-32768, 32767);
    EXPECT_EQ(model.value(2, 0), 0);
    EXPECT_EQ(model.value(2, 1), 127);
    EXPECT_EQ(model.value(2, 2), 255);
}

TEST_F(ModelTest, SeriesWithoutSamples) {
    model.setThresholdLow(104);
    model.setThresholdHigh(152);
    // Thresholds are flat lines: they answer for any index, negative ones included, even with no
    // file loaded.
    for (int i : {INT_MIN, -1, 0, 5, INT_MAX}) {
        EXPECT_EQ(model.value(0, i), 152);
        EXPECT_EQ(model.value(1, i), 104);
        EXPECT_EQ(model.value(2, i), NO_VALUE);
    }
    EXPECT_EQ(model.value(3, 0), NO_VALUE);
    EXPECT_EQ(model.value(-1, 0), NO_VALUE);
    // Pins the marker itself. It lies far outside 0..255, so it cannot be mistaken for a scaled
    // sample.
    EXPECT_EQ(NO_VALUE, -559038801);
}

TEST_F(ModelTest, LoadingEdgeCases) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::vector<int> samples;
    };
    // Samples start after 64 bytes, low byte first, so FF 7F is 32767 and 00 80 is -32768. The
    // explicit lengths keep zero bytes that a plain string literal would end at. An incomplete
    // last sample is dropped.
    const Case cases[] = {
        {"empty file", QByteArray(), {}},
        {"shorter than the header", QByteArray(10, 'x'), {}},
        {"header only", captureBytes({}), {}},
        {"largest sample", captureBytes({}, QByteArray("\xFF\x7F", 2)), {32767}},
        {"smallest sample", captureBytes({}, QByteArray("\x00\x80", 2)), {-32768}},
        {"odd trailing byte", captureBytes({-2}, QByteArray("\x7F", 1)), {-2}},
        {"header is not read", QByteArray(64, '\xFF') + QByteArray("\x05\x00", 2), {5}},
    };
    model.setAdcWindow(-32768, 32767); // identity would need 16 bits; compare raw through a wide window
    for (const Case& c : cases) {
        loadBytes(c.bytes);
        ASSERT_EQ(P::sampleCount(model), static_cast<int>(c.samples.size())) << c.name;
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            // The same scaling written out for this window: -2 becomes 32766 * 255 / 65535 = 127.
            const long long expected = (static_cast<long long>(c.samples[i]) + 32768) * 255 / 65535;
            EXPECT_EQ(model.value(2, static_cast<int>(i)), expected) << c.name;
        }
        // One past the last sample must already be out of range.
        EXPECT_EQ(model.value(2, static_cast<int>(c.samples.size())), NO_VALUE) << c.name;
    }
}

TEST_F(ModelTest, UnreadableFileLeavesTheModelAlone) {
    loadBytes(captureBytes({1, 2, 3}));
    // A missing file, a folder and an empty name must each fail with a reason and leave the three
    // samples in place.
    for (const QString& p : {path("missing.osc"), dir.path(), QString()}) {
        const QString why = model.load(QFile::encodeName(p).constData());
        EXPECT_TRUE(why.startsWith(QStringLiteral("cannot be opened: "))) << why.toStdString();
        // The prefix is 18 characters long, so a longer text proves that a reason follows it.
        EXPECT_GT(why.size(), 18) << p.toStdString();
        EXPECT_EQ(P::sampleCount(model), 3) << p.toStdString();
    }
    EXPECT_EQ(model.load(nullptr), QStringLiteral("cannot be opened: no file is named"));
    EXPECT_EQ(P::sampleCount(model), 3);
    model.clear();
    EXPECT_EQ(P::sampleCount(model), 0);
    EXPECT_EQ(model.value(2, 0), NO_VALUE);
}

// Sparse files, so that the sizes cost no disk.
TEST_F(ModelTest, HugeFiles) {
    QFile hour(path("hour.osc"));
    ASSERT_TRUE(hour.open(QIODevice::WriteOnly));
    // An hour at 8000 samples a second, 28800000 samples after the header. The 2LL keeps the size
    // arithmetic in 64 bits.
    ASSERT_TRUE(hour.resize(64 + 2LL * 8000 * 3600));
    hour.close();
    model.load(QFile::encodeName(path("hour.osc")).constData());
    ASSERT_EQ(P::sampleCount(model), 8000 * 3600);
    int low = -1;
    int high = -1;
    // The unwritten part of the file reads as zeros, so both ends of the range are 0; the -1 start
    // values show that the call filled them in.
    ASSERT_TRUE(model.valueRange(2, 0, 8000 * 3600 - 1, low, high));
    EXPECT_EQ(std::make_pair(low, high), std::make_pair(0, 0));

    // More samples than an int counts: not shown, and the model keeps what it had.
    QFile beyond(path("beyond.osc"));
    ASSERT_TRUE(beyond.open(QIODevice::WriteOnly));
    // Room for INT_MAX + 1 samples, one more than an int can count.
    if (!beyond.resize(64 + 2LL * INT_MAX + 2))
        GTEST_SKIP() << "no sparse files here";
    beyond.close();
    EXPECT_EQ(model.load(QFile::encodeName(path("beyond.osc")).constData()),
              QStringLiteral("is too large to show"));
    EXPECT_EQ(P::sampleCount(model), 8000 * 3600);
}

TEST_F(ModelTest, OnlySettersNotify) {
    CountingView view;
    model.addView(&view);
    // Attaching a view adds one curve for each of the three series.
    EXPECT_EQ(view.curves, 3);
    EXPECT_EQ(P::model(view), &model);
    model.setThresholdLow(1);
    model.setThresholdHigh(2);
    model.setAdcWindow(3, 4);
    EXPECT_EQ(view.refreshes, 3);
    // Neither loading nor clearing repaints, so the count stays at 3 until notifyViews() is
    // called.
    loadBytes(captureBytes({1}));
    model.clear();
    EXPECT_EQ(view.refreshes, 3);
    model.notifyViews();
    EXPECT_EQ(view.refreshes, 4);
    model.addView(nullptr);
    EXPECT_EQ(P::views(model).size(), 1u);
}

TEST_F(ModelTest, ViewsAttachedTwiceOrToTwoModels) {
    CountingView view;
    model.addView(&view);
    // A view attached twice is listed twice: it gets six curves, and one notification refreshes it
    // twice.
    model.addView(&view);
    EXPECT_EQ(view.curves, 6);
    model.notifyViews();
    EXPECT_EQ(view.refreshes, 2);

    OscillogramModel second;
    second.addView(&view);
    EXPECT_EQ(P::model(view), &model); // keeps its first model
    // The second model still reaches the view, though the view goes on naming the first as its
    // model.
    second.notifyViews();
    EXPECT_EQ(view.refreshes, 3);
    view.setModel(&second);
    EXPECT_EQ(P::model(view), &model);
}

// The per-column extent must agree with asking every index, for any range and window.
TEST_F(ModelTest, ValueRangeAgreesWithEveryIndex) {
    // The fixed seed repeats the same samples and ranges on each run, so a failure can be
    // reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-400, 700);
    std::vector<std::int16_t> raw(20000);
    for (auto& s : raw)
        s = static_cast<std::int16_t>(sample(random));
    // The two extremes lie outside the random -400..700, so a range that misses either one gives
    // itself away in the last check.
    raw[12345] = 32767;
    raw[777] = -32768;
    loadBytes(captureBytes(raw));
    model.setThresholdLow(10);
    model.setThresholdHigh(20);

    // Indexes run up to 300 past both ends of the 20000 samples, so ranges can lie partly or
    // wholly outside them.
    std::uniform_int_distribution<int> index(-300, 20300);
    const std::pair<int, int> windows[] = {{0, 255}, {16, 239}, {127, 128}, {300, 100}};
    for (auto [low, high] : windows) {
        model.setAdcWindow(low, high);
        for (int round = 0; round < 300; ++round) {
            int first = index(random);
            // Every third round takes a short range, from one index up to 298; the others are
            // arbitrary and may be reversed, with last below first.
            int last = round % 3 == 0 ? first + round : index(random);
            for (int series = 0; series < 4; ++series) {
                int gotLow = -1;
                int gotHigh = -1;
                const bool got = model.valueRange(series, first, last, gotLow, gotHigh);
                int wantLow = -1;
                int wantHigh = -1;
                // The qualified name bypasses the override and runs the base class version, which
                // serves as the reference.
                const bool want = model.AbstractModel::valueRange(series, first, last, wantLow, wantHigh);
                ASSERT_EQ(got, want) << series << " " << first << ".." << last;
                if (want) {
                    ASSERT_EQ(gotLow, wantLow) << series << " " << first << ".." << last;
                    ASSERT_EQ(gotHigh, wantHigh) << series << " " << first << ".." << last;
                }
            }
        }
    }
    int low = 0;
    int high = 0;
    model.setAdcWindow(-32768, 32767);
    // The range must be cut to the samples that exist. The ends 0 and 255 come from the planted
    // -32768 and 32767.
    ASSERT_TRUE(model.valueRange(2, INT_MIN, INT_MAX, low, high));
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
}

} // namespace
