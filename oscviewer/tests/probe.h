/*
 * Lets the tests look inside the viewer's models, views and window, and makes the capture files
 * they load. The accessors hold no state and compile only while the viewer's classes give
 * OscViewerProbe access to their members. A test usually builds bytes with captureBytes(), stores
 * them with writeFile(), has the viewer load them and then reads the result through the probe.
 */
#pragma once

// Read access to the viewer's private state for the tests.
#include "HexSpinBox.h"
#include "OscillogramModel.h"
#include "SimpleGraphic.h"
#include "WaveLens.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

struct OscViewerProbe {
    // Returns the model's own list by reference, so it shows later changes and must not outlive
    // the model.
    static const std::vector<AbstractView*>& views(const AbstractModel& m) { return m.views; }
    static AbstractModel* model(const AbstractView& v) { return v.model; }
    static int sampleCount(const OscillogramModel& m) { return m.sampleCount; }
    static int adcLow(const OscillogramModel& m) { return m.adcLow; }
    static int adcHigh(const OscillogramModel& m) { return m.adcHigh; }
    static int thresholdLow(const OscillogramModel& m) { return m.thresholdLow; }
    static int thresholdHigh(const OscillogramModel& m) { return m.thresholdHigh; }

    // A copy taken at one moment; read it again after the graph changes.
    struct Layout {
        int plotX, plotY, plotWidth, plotHeight, xMin, xMax, yMin, yMax, xCell, yCell, dragX, dragY;
        float xScale, yScale;
        std::size_t curves;
    };
    static Layout layout(const SimpleGraphic& g) {
        // Filled by position, so this order must match the fields above. Two swapped ints would
        // still compile.
        return {g.plotX, g.plotY, g.plotWidth, g.plotHeight, g.xMin,   g.xMax,   g.yMin,         g.yMax,
                g.xCell, g.yCell, g.dragX,     g.dragY,      g.xScale, g.yScale, g.curves.size()};
    }

    // The window is const but the objects it points to are not, so tests can operate the widgets
    // they get here.
    static OscillogramModel* model(const WaveLens& w) { return w.model; }
    static SimpleGraphic* graph(const WaveLens& w) { return w.graph; }
    static HexSpinBox* thresholdLowSpin(const WaveLens& w) { return w.thresholdLowSpin; }
    static HexSpinBox* thresholdHighSpin(const WaveLens& w) { return w.thresholdHighSpin; }
    static QLabel* adcLowLabel(const WaveLens& w) { return w.adcLowLabel; }
    static QLabel* adcHighLabel(const WaveLens& w) { return w.adcHighLabel; }
    static QAction* openAction(const WaveLens& w) { return w.openAction; }
};

// A file for the model: 64 bytes that it skips unread, then 16-bit little-endian samples, then any extra
// bytes.
inline QByteArray captureBytes(const std::vector<std::int16_t>& samples, const QByteArray& tail = {}) {
    QByteArray bytes(64, '\x5A');
    for (std::int16_t s : samples) {
        // Unsigned, so that the shift brings in no sign bits: -2 becomes FFFE and is stored as FE
        // FF.
        const auto w = static_cast<std::uint16_t>(s);
        bytes.append(static_cast<char>(w & 0xFF));
        bytes.append(static_cast<char>(w >> 8));
    }
    bytes.append(tail);
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Opening for writing empties an existing file, so a name can be reused. A short write counts
    // as failure.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
