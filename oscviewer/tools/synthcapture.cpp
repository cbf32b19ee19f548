// Writes a capture file shaped like an oscillogram of a subscriber line: synthcapture <out.osc> <seconds>.
// Idle line noise around mid-scale with a little hum, then two DTMF digits each second, as 8-bit ADC values
// in 16-bit words, through the utility library's WAV writer as the line monitor records them.
#include "QmLib/QmWavFile.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const long long count = std::atoll(argv[2]) * 8000LL;
    TWavFile wav;
    if (wav.dwCreate(QString::fromLocal8Bit(argv[1]).toStdWString().c_str(), WAV_FORMAT_PCM) != 0)
        return 1;
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 2.5);
    std::vector<std::uint8_t> block; // 20 ms pieces, as the board delivers them
    for (long long i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        const long long inSecond = i % 8000;
        double v = 128.0 + noise(random) + 3.0 * std::sin(2 * M_PI * 50 * t);
        auto tone = [&](double low, double high, long long from, long long to) {
            if (inSecond < from || inSecond >= to)
                return;
            const double edge =
                std::min(1.0, static_cast<double>(std::min(inSecond - from, to - inSecond)) / 40.0);
            v += edge * (38.0 * std::sin(2 * M_PI * low * t) + 30.0 * std::sin(2 * M_PI * high * t));
        };
        tone(697, 1209, 180, 620);   // digit 1
        tone(770, 1336, 1400, 1840); // digit 5
        const int sample = std::clamp(static_cast<int>(std::lround(v)), 0, 255);
        block.push_back(static_cast<std::uint8_t>(sample));
        block.push_back(0);
        if (block.size() == 320 || i + 1 == count) {
            std::uint32_t written = 0;
            if (wav.dwWrite(block.data(), static_cast<std::uint32_t>(block.size()), &written) != 0)
                return 1;
            block.clear();
        }
    }
    wav.Close();
    return 0;
}
