// Repaint of the graph for a one-hour recording (28.8 million samples at 8000 Hz), whole file in view
// against a 1000-sample range and against the widest range drawn point by point. Run with
// QT_QPA_PLATFORM=offscreen.
#include "OscillogramModel.h"
#include "SimpleGraphic.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr int oneHour = 8000 * 3600;

struct Recording {
    QTemporaryDir dir;
    OscillogramModel model;
    SimpleGraphic graph;
    QImage target{600, 500, QImage::Format_RGB32};

    Recording() {
        const QString path = dir.filePath(QStringLiteral("hour.osc"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QByteArray(64, '\0'));
        QByteArray block(2 * 8000, '\0');
        for (int second = 0; second < 3600; ++second) {
            for (int i = 0; i < 8000; ++i) {
                const double t = (second * 8000 + i) / 8000.0;
                const int v =
                    128 + static_cast<int>(90 * std::sin(2 * M_PI * 425 * t) * (0.5 + 0.5 * std::sin(t)));
                block[2 * i] = static_cast<char>(v & 0xFF);
                block[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
            }
            file.write(block);
        }
        file.close();
        model.addView(&graph);
        graph.resize(600, 500);
        model.load(QFile::encodeName(path).constData());
    }
};

Recording& recording() {
    static Recording r;
    return r;
}

void repaint(benchmark::State& state, int first, int last) {
    Recording& r = recording();
    r.graph.setRange(first, last, 0, 255);
    for (auto _ : state) {
        r.graph.render(&r.target);
        benchmark::ClobberMemory();
    }
}

void BM_RepaintWholeHour(benchmark::State& state) {
    repaint(state, 0, oneHour);
}
void BM_Repaint1000Samples(benchmark::State& state) {
    repaint(state, 1'000'000, 1'001'000);
}
// The widest range still drawn point by point: just under eight samples to each of the 561 pixel columns.
void BM_RepaintWidestPath(benchmark::State& state) {
    repaint(state, 1'000'000, 1'004'487);
}
void BM_RepaintZoomedFarOut(benchmark::State& state) {
    repaint(state, INT_MIN, INT_MAX);
}

BENCHMARK(BM_Repaint1000Samples)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintWidestPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintWholeHour)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintZoomedFarOut)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
