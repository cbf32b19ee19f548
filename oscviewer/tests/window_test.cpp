/*
 * Drives the whole WaveLens window the way a user would, with typed keys, a file dialog and
 * command-line arguments, and checks what reaches the model, the labels, the title and the painted
 * graph. Each test gets a new window and a temporary folder for its captures. A change in a spin
 * box travels to the model at once, and the probe reads it back there. The window is not shown
 * unless a test does so, since most checks need only its state.
 */
#include "probe.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using P = OscViewerProbe;

class WindowTest : public ::testing::Test {
protected:
    // Finds the delta box by elimination: it is the one HexSpinBox in the window that is neither
    // threshold box. Another box of that type would make the result depend on the search order.
    HexSpinBox* deltaSpin() {
        for (HexSpinBox* box : window.findChildren<HexSpinBox*>())
            if (box != P::thresholdLowSpin(window) && box != P::thresholdHighSpin(window))
                return box;
        return nullptr;
    }
    OscillogramModel& model() { return *P::model(window); }
    QString capture(const char* name, const std::vector<std::int16_t>& samples) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(writeFile(path, captureBytes(samples)));
        return path;
    }
    // Replaces the box's text by typing, the way a user would after selecting it.
    static void type(HexSpinBox* box, const char* keys) {
        box->selectAll();
        QTest::keyClicks(box, QString::fromLatin1(keys));
    }
    // Return commits the text, after which the box shows its value in its own form: typed 1ff
    // turns into ff.
    static void finishEditing(HexSpinBox* box) { QTest::keyClick(box, Qt::Key_Return); }

    QTemporaryDir dir;
    // Declared after the folder, so the window is destroyed before the files are removed.
    WaveLens window;
};

TEST_F(WindowTest, StartState) {
    ASSERT_NE(deltaSpin(), nullptr);
    EXPECT_EQ(deltaSpin()->text(), QStringLiteral("0"));
    // The boxes show hexadecimal without a prefix: 68 is 104 and 98 is 152, the numbers checked in
    // the model below.
    EXPECT_EQ(P::thresholdLowSpin(window)->text(), QStringLiteral("68"));
    EXPECT_EQ(P::thresholdHighSpin(window)->text(), QStringLiteral("98"));
    // With 127 as the largest delta the window narrows to 127..128 at most, so its ends never meet
    // or cross.
    EXPECT_EQ(deltaSpin()->maximum(), 127);
    EXPECT_EQ(P::thresholdHighSpin(window)->maximum(), 255);
    EXPECT_EQ(P::adcLowLabel(window)->text(), QStringLiteral("Low: 0x00"));
    EXPECT_EQ(P::adcHighLabel(window)->text(), QStringLiteral("High: 0xFF"));
    // The thresholds reached the model before the window was ever shown.
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(P::thresholdLow(model()), 104);
    EXPECT_EQ(P::thresholdHigh(model()), 152);
    EXPECT_EQ(P::adcLow(model()), 0);
    EXPECT_EQ(P::adcHigh(model()), 255);
    // The trailing spaces belong to the title; a file's path is appended straight after them.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("WaveLens v.1.0.2   "));

    const P::Layout l = P::layout(*P::graph(window));
    EXPECT_EQ(std::make_pair(l.xMin, l.xMax), std::make_pair(0, 1000));
    EXPECT_EQ(std::make_pair(l.yMin, l.yMax), std::make_pair(0, 255));
    EXPECT_EQ(P::graph(window)->minimumWidth(), 600);
    EXPECT_EQ(P::graph(window)->curve(0)->pen.color(), QColor(0xFF, 0, 0));
    EXPECT_EQ(P::graph(window)->curve(1)->pen.color(), QColor(0xFF, 0, 0));
    EXPECT_EQ(P::graph(window)->curve(2)->pen.color(), QColor(0, 0x80, 0));
    EXPECT_EQ(P::graph(window)->curve(2)->pen.capStyle(), Qt::SquareCap);
    EXPECT_EQ(P::graph(window)->curve(2)->pen.joinStyle(), Qt::BevelJoin);
    EXPECT_EQ(P::openAction(window)->toolTip(), QStringLiteral("Open file"));
    EXPECT_TRUE(P::openAction(window)->text().isEmpty() || P::openAction(window)->text() == "Open file");
    EXPECT_FALSE(P::openAction(window)->icon().isNull());
}

TEST_F(WindowTest, DeltaNarrowsTheAdcWindow) {
    // The delta moves both ends inwards, low to delta and high to 255 - delta: 127 gives 0x7F and
    // 0x80.
    deltaSpin()->setValue(127);
    EXPECT_EQ(P::adcLowLabel(window)->text(), QStringLiteral("Low: 0x7F"));
    EXPECT_EQ(P::adcHighLabel(window)->text(), QStringLiteral("High: 0x80"));
    EXPECT_EQ(P::adcLow(model()), 127);
    EXPECT_EQ(P::adcHigh(model()), 128);
    // Going back to 0 must restore the full window, so the ends are worked out from the delta and
    // not from their previous values.
    deltaSpin()->setValue(0);
    EXPECT_EQ(P::adcLowLabel(window)->text(), QStringLiteral("Low: 0x00"));
    EXPECT_EQ(P::adcHighLabel(window)->text(), QStringLiteral("High: 0xFF"));
    EXPECT_EQ(P::adcLow(model()), 0);
    EXPECT_EQ(P::adcHigh(model()), 255);
}

TEST_F(WindowTest, ThresholdBoxesFeedTheirOwnThreshold) {
    P::thresholdLowSpin(window)->setValue(200);
    EXPECT_EQ(P::thresholdLow(model()), 200);
    EXPECT_EQ(P::thresholdHigh(model()), 152); // a low above the high is accepted
    P::thresholdHighSpin(window)->setValue(3);
    EXPECT_EQ(P::thresholdHigh(model()), 3);
    EXPECT_EQ(P::thresholdLow(model()), 200);
}

TEST_F(WindowTest, HexadecimalTyping) {
    HexSpinBox* high = P::thresholdHighSpin(window);
    struct Case {
        const char* keys;
        int value;
        const char* shown;
    };
    // An entry above the maximum stops at 255, as 1ff does, while eight f digits end at 0.
    const Case cases[] = {{"FF", 255, "ff"},    {"ff", 255, "ff"}, {"1ff", 255, "ff"},
                          {"ffffffff", 0, "0"}, {"7", 7, "7"},     {"a0", 160, "a0"}};
    for (const Case& c : cases) {
        // A starting value that no case expects, so a box that ignored the keys would be noticed.
        high->setValue(0x42);
        type(high, c.keys);
        EXPECT_EQ(high->value(), c.value) << c.keys;
        // Checked before Return is pressed.
        EXPECT_EQ(P::thresholdHigh(model()), c.value)
            << c.keys; // keyboard tracking reaches the model at once
        finishEditing(high);
        EXPECT_EQ(high->text(), QString::fromLatin1(c.shown)) << c.keys;
    }

    high->setValue(0x42);
    // A letter that is no hexadecimal digit is refused outright, so the selected text is not
    // replaced either.
    type(high, "g");
    EXPECT_EQ(high->text(), QStringLiteral("42"));
    EXPECT_EQ(high->value(), 0x42);
    type(high, "123456789"); // a ninth digit is refused
    finishEditing(high);
    EXPECT_EQ(high->value(), 255);

    // The delta box has its own maximum, so ff stops at 7f here and not at ff.
    type(deltaSpin(), "ff");
    finishEditing(deltaSpin());
    EXPECT_EQ(deltaSpin()->value(), 127);
    EXPECT_EQ(deltaSpin()->text(), QStringLiteral("7f"));
    EXPECT_EQ(P::adcLow(model()), 127);
}

TEST_F(WindowTest, OpenFileKeepsTheRangeAndNamesThePath) {
    const QString first = capture("first.osc", std::vector<std::int16_t>(3000, 10));
    const QString second = capture("second.wav", std::vector<std::int16_t>(50, 20));
    window.openFile(first);
    EXPECT_EQ(P::sampleCount(model()), 3000);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("WaveLens v.1.0.2   ") + first);

    SimpleGraphic* graph = P::graph(window);
    // A range unlike the initial 0..1000, to show that opening another file does not reset the
    // view.
    graph->setRange(100, 900, 0, 255);
    window.openFile(second);
    EXPECT_EQ(P::sampleCount(model()), 50);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("WaveLens v.1.0.2   ") + second);
    const P::Layout l = P::layout(*graph);
    EXPECT_EQ(std::make_pair(l.xMin, l.xMax), std::make_pair(100, 900));
    EXPECT_EQ(P::thresholdLow(model()), 104);

    // A file that cannot be opened: no samples; the title and the standard error say so, and why.
    const QString missing = dir.filePath(QStringLiteral("missing.osc"));
    // Opening the same missing path here yields the system's own wording, so the test depends on
    // neither platform nor language.
    QFile absent(missing);
    EXPECT_FALSE(absent.open(QIODevice::ReadOnly));
    const QString said = missing + QStringLiteral(" cannot be opened: ") + absent.errorString();
    ::testing::internal::CaptureStderr();
    // The model alone would keep its old samples after a failed load; the window empties it, so
    // the graph never shows one file under the name of another.
    window.openFile(missing);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(P::sampleCount(model()), 0);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("WaveLens v.1.0.2   ") + said);
    EXPECT_EQ(err, "WaveLens: " + said.toStdString() + "\n");
    EXPECT_NE(absent.errorString(), QString()) << "the reason is the system's";

    // The next file that opens is named alone again.
    window.openFile(first);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("WaveLens v.1.0.2   ") + first);
}

// Answers the file dialog that the open action brings up, once it shows.
class DialogAnswer : public QObject {
public:
    // Triggering the open action blocks until the dialog closes, so the answer has to come from a
    // timer that runs inside the dialog's event loop. Create this object before the trigger and
    // keep it alive until the trigger returns.
    explicit DialogAnswer(QString file) : answer(std::move(file)) {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The dialog is not up yet, or another kind of window is active; the next tick looks
            // again.
            if (!dialog)
                return;
            // Stopped first, so that no later tick answers twice. The dialog's properties are
            // copied before it closes, as it may not exist afterwards.
            poll.stop();
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            directory = dialog->directory().absolutePath();
            // An empty name stands for pressing Cancel.
            if (answer.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(answer);
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object system.
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        poll.start(10);
    }
    QString answer;
    QString title;
    QStringList filters;
    QString directory;
    QTimer poll;
};

TEST_F(WindowTest, OpenActionAsksForAFile) {
    const QString path = capture("picked.osc", std::vector<std::int16_t>(7, 1));
    {
        DialogAnswer answer(path);
        P::openAction(window)->trigger();
        EXPECT_EQ(answer.title, QStringLiteral("Open oscillogram..."));
        EXPECT_EQ(answer.filters, QStringList{QStringLiteral("Oscillogram files(*.osc *.wav)")});
        EXPECT_EQ(answer.directory, QDir::currentPath());
    }
    EXPECT_EQ(P::sampleCount(model()), 7);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("WaveLens v.1.0.2   ") + path);

    // Cancelling changes nothing.
    {
        // The braces matter: with parentheses this line would declare a function instead of an
        // object.
        DialogAnswer cancel{QString()};
        P::openAction(window)->trigger();
        EXPECT_EQ(cancel.title, QStringLiteral("Open oscillogram..."));
    }
    EXPECT_EQ(P::sampleCount(model()), 7);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("WaveLens v.1.0.2   ") + path);
}

TEST_F(WindowTest, NonAsciiPathReachesTheLoader) {
    // capture() reads the name as Latin-1, so each escaped byte becomes one character of its own.
    // The name is still outside ASCII, which is what the test needs.
    const QString path = capture("\xC3\xA9t\xC3\xA9.osc", {1, 2, 3});
    window.openFile(path);
    EXPECT_EQ(P::sampleCount(model()), 3);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("WaveLens v.1.0.2   ") + path);
}

TEST_F(WindowTest, CommandLineOpensExactlyOneArgument) {
    const QString path = capture("arg.osc", {5, 6});
    // These arrays own the writable characters that the argument lists point to, so they must
    // outlive both calls.
    QByteArray program("WaveLens");
    QByteArray file = QFile::encodeName(path);
    char* two[] = {program.data(), file.data()};
    char* three[] = {program.data(), file.data(), file.data()};

    // Two file arguments open nothing, but the size and the icon are set all the same.
    prepareWaveLens(window, 3, three);
    EXPECT_EQ(P::sampleCount(model()), 0);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("WaveLens v.1.0.2   "));
    EXPECT_EQ(window.size(), QSize(800, 600));
    EXPECT_FALSE(window.windowIcon().isNull());

    prepareWaveLens(window, 2, two);
    EXPECT_EQ(P::sampleCount(model()), 2);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("WaveLens v.1.0.2   ") + path);
}

TEST_F(WindowTest, ShownWindowRepaintsOnEveryChange) {
    // With a count of 1 there is no file argument, so the null list must not be read.
    prepareWaveLens(window, 1, nullptr);
    window.show();
    SimpleGraphic* graph = P::graph(window);
    ASSERT_GE(graph->width(), 600);
    // 0x98 is the initial high threshold. No file is loaded, so no sample curve can cover its red
    // line.
    const int row = graph->mapY(0x98);
    // In RGB32 each pixel is opaque, which makes it comparable with qRgb().
    QImage shot = graph->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(graph->mapX(500), row), qRgb(0xFF, 0, 0));
    P::thresholdHighSpin(window)->setValue(0x20);
    shot = graph->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The old row must have lost the line as well as the new row gained it; otherwise the old
    // drawing was left behind.
    EXPECT_NE(shot.pixel(graph->mapX(500), row), qRgb(0xFF, 0, 0));
    EXPECT_EQ(shot.pixel(graph->mapX(500), graph->mapY(0x20)), qRgb(0xFF, 0, 0));
}

} // namespace
