#pragma once

#include <QFrame>
#include <QString>

class HexSpinBox;
class OscillogramModel;
class QAction;
class QLabel;
class QToolBar;
class SimpleGraphic;

// The viewer's window: tool bar with the open action, the graph, and a side panel with the ADC window
// and the two thresholds.
class WaveLens : public QFrame {
    Q_OBJECT

public:
    explicit WaveLens(QWidget* parent = nullptr);
    ~WaveLens() override;

    void openFile(const QString& path);

private slots:
    void slot_adc_window_changed(int val);
    void slot_threshold_changed(int val);
    void slot_open_file();

private:
    OscillogramModel* model;
    SimpleGraphic* graph;
    HexSpinBox* thresholdLowSpin;
    HexSpinBox* thresholdHighSpin;
    QAction* openAction;
    QToolBar* toolBar;
    QLabel* adcLowLabel;
    QLabel* adcHighLabel;
    QString baseTitle;

    friend struct OscViewerProbe;
};

// The program's start after the application object exists: the window, its icon and size, and the file
// named by the one command-line argument. Returns the window ready to show.
void prepareWaveLens(WaveLens& window, int argc, char** argv);
