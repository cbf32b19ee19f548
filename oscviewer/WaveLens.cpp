/*
 * Builds the viewer window: one sample model, one plot attached to it, and a side panel of
 * hexadecimal spin boxes. A changed spin box reaches a slot that writes the number into the model,
 * whose setters then refresh the plot. A file chosen in the dialog or named on the command line
 * goes through openFile, which replaces the samples, redraws and puts the outcome in the title.
 */
#include "WaveLens.h"

#include "HexSpinBox.h"
#include "OscillogramModel.h"
#include "SimpleGraphic.h"

#include <QAction>
#include <QBoxLayout>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QToolBar>

#include <cstdio>

namespace {

enum class AdcBound { low, high };

QString adcLabel(AdcBound bound, int value) {
    char text[48] = {};
    if (bound == AdcBound::low)
        std::snprintf(text, sizeof text, "Low: 0x%02X", value);
    else
        std::snprintf(text, sizeof text, "High: 0x%02X", value);
    return QString::fromLatin1(text);
}

} // namespace

WaveLens::WaveLens(QWidget* parent) : QFrame(parent) {
    baseTitle = QStringLiteral("WaveLens v.1.0.2   ");
    setWindowTitle(baseTitle);

    model = new OscillogramModel;
    graph = new SimpleGraphic;
    graph->setMinimumWidth(600);
    // Attaching adds three curves to the plot, so curve(0) to curve(2) below return null if this
    // comes later.
    model->addView(graph);
    // No layout exists yet, so this only stores the range; the first resize event computes the
    // scales. The vertical span matches the 0..255 that mapped samples take.
    graph->setRange(0, 1000, 0, 255);
    const QPen thresholdPen(QBrush(QColor(0xFF, 0x00, 0x00)), 1.0, Qt::SolidLine, Qt::SquareCap,
                            Qt::BevelJoin);
    const QPen signalPen(QBrush(QColor(0x00, 0x80, 0x00)), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    graph->curve(0)->pen = thresholdPen;
    graph->curve(1)->pen = thresholdPen;
    graph->curve(2)->pen = signalPen;

    auto* panel = new QWidget;
    auto* grid = new QGridLayout;
    auto* outer = new QVBoxLayout;
    auto* row = new QHBoxLayout;

    auto* adcImage = new QLabel(tr("<img src = :/images/pics/adc_window.png></img>"));
    auto* adcTitle = new QLabel(tr("<b>ADC window</b><hr>"));
    auto* deltaCaption = new QLabel(tr("Delta:"));
    adcLowLabel = new QLabel(tr("Low: 0x00"));
    adcHighLabel = new QLabel(adcLabel(AdcBound::high, 255));
    auto* thresholdImage = new QLabel(tr("<img src = :/images/pics/threshold.png></img>"));
    auto* thresholdTitle = new QLabel(tr("<b>Thresholds</b><hr>"));
    auto* lowCaption = new QLabel(tr("Low:"));
    auto* highCaption = new QLabel(tr("High:"));

    auto* deltaSpin = new HexSpinBox;
    thresholdLowSpin = new HexSpinBox;
    thresholdHighSpin = new HexSpinBox;

    // With at most 127 the window stays open: low 127 still leaves high 128.
    deltaSpin->setRange(0, 127);
    connect(deltaSpin, &QSpinBox::valueChanged, this, &WaveLens::slot_adc_window_changed);
    // The box already holds 0, so no signal fires; the labels' initial texts and the model's
    // default window of 0..255 already agree with it.
    deltaSpin->setValue(0);

    thresholdLowSpin->setRange(0, 255);
    thresholdHighSpin->setRange(0, 255);
    connect(thresholdLowSpin, &QSpinBox::valueChanged, this, &WaveLens::slot_threshold_changed);
    connect(thresholdHighSpin, &QSpinBox::valueChanged, this, &WaveLens::slot_threshold_changed);
    // The connections exist already, so these are the model's start thresholds.
    thresholdLowSpin->setValue(0x68);
    thresholdHighSpin->setValue(0x98);

    grid->addWidget(adcImage, 0, 0, 1, 3);
    grid->addWidget(adcTitle, 0, 1, 1, 2);
    grid->addWidget(deltaCaption, 1, 1, 1, 1);
    grid->addWidget(deltaSpin, 1, 2, 1, 1);
    grid->addWidget(adcLowLabel, 2, 1, 1, 1);
    grid->addWidget(adcHighLabel, 2, 2, 1, 1);
    grid->addWidget(thresholdImage, 4, 0, 1, 3);
    grid->addWidget(thresholdTitle, 4, 1, 1, 2);
    grid->addWidget(lowCaption, 5, 1, 1, 1);
    grid->addWidget(thresholdLowSpin, 5, 2, 1, 1);
    grid->addWidget(highCaption, 6, 1, 1, 1);
    grid->addWidget(thresholdHighSpin, 6, 2, 1, 1);

    openAction = new QAction(this);
    openAction->setToolTip(tr("Open file"));
    openAction->setIcon(QIcon(QStringLiteral(":/images/pics/open.png")));
    openAction->setEnabled(true);
    connect(openAction, &QAction::triggered, this, &WaveLens::slot_open_file);

    toolBar = new QToolBar;
    toolBar->setStyleSheet(QStringLiteral("QToolBar { border: none;}"));
    toolBar->setIconSize(QSize(30, 30));
    toolBar->addAction(openAction);

    row->addWidget(graph, 0);
    auto* panelColumn = new QVBoxLayout;
    panelColumn->addLayout(grid, 0);
    panelColumn->addStretch();
    panel->setLayout(panelColumn);
    panel->setMinimumWidth(195);
    panel->setMaximumWidth(195);
    row->addWidget(panel);
    outer->addWidget(toolBar);
    outer->addLayout(row);
    // Widgets created without a parent become children of this frame here and are deleted with it.
    setLayout(outer);
}

// The model is no QObject and needs its own delete. The plot goes first, so it never holds a
// pointer to a deleted model.
WaveLens::~WaveLens() {
    delete graph;
    delete model;
}

void WaveLens::openFile(const QString& path) {
    // A failed load leaves the model untouched, so clearing first keeps the previous file's signal
    // from showing under the new name.
    model->clear();
    // The loader takes the platform's 8-bit form of the name, so any name the dialog offers reaches it.
    const QString why = model->load(QFile::encodeName(path).constData());
    model->notifyViews();
    if (why.isEmpty()) {
        setWindowTitle(baseTitle + path);
        return;
    }
    const QString failure = path + QLatin1Char(' ') + why;
    std::fprintf(stderr, "WaveLens: %s\n", failure.toLocal8Bit().constData());
    std::fflush(stderr);
    setWindowTitle(baseTitle + failure);
}

// The window narrows equally from both ends: 0x10 gives 16..239, and a sample of 100 is then drawn
// at (100 - 16) * 255 / 223 = 96.
void WaveLens::slot_adc_window_changed(int val) {
    const int high = 255 - val;
    adcLowLabel->setText(adcLabel(AdcBound::low, val));
    adcHighLabel->setText(adcLabel(AdcBound::high, high));
    model->setAdcWindow(val, high);
}

void WaveLens::slot_threshold_changed(int val) {
    // Both boxes share this slot, so it relies on sender(); a direct call outside a signal would
    // set the high threshold.
    if (sender() == thresholdLowSpin)
        model->setThresholdLow(val);
    else
        model->setThresholdHigh(val);
}

void WaveLens::slot_open_file() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Open oscillogram..."), QStringLiteral("."),
                                                      tr("Oscillogram files(*.osc *.wav)"));
    // A cancelled dialog returns an empty path, and the current signal stays.
    if (!path.isEmpty())
        openFile(path);
}

void prepareWaveLens(WaveLens& window, int argc, char** argv) {
    window.setWindowIcon(QIcon(QStringLiteral(":/images/pics/WaveLens.png")));
    window.resize(800, 600);
    // Exactly one argument is taken as a file; with more, the window starts empty.
    if (argc == 2)
        window.openFile(QFile::decodeName(argv[1]));
}
