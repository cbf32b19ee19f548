// Writes a capture file shaped like an oscillogram of a subscriber line: synthcapture <out.osc> <seconds>.
// Idle line noise around mid-scale, then a DTMF digit, a pause and a second digit, as 8-bit ADC values in
// 16-bit words after a 64-byte header (16-bit PCM, mono, 8000 Hz).
#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace {

void put16(QByteArray& b, int offset, std::uint16_t v) {
    b[offset] = static_cast<char>(v & 0xFF);
    b[offset + 1] = static_cast<char>(v >> 8);
}

void put32(QByteArray& b, int offset, std::uint32_t v) {
    put16(b, offset, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(b, offset + 2, static_cast<std::uint16_t>(v >> 16));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const long long count = std::atoll(argv[2]) * 8000LL;
    QByteArray data;
    data.reserve(static_cast<qsizetype>(count * 2));
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 2.5);
    for (long long i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        const long long inCycle = i % 8000;
        double v = 128.0 + noise(random) + 3.0 * std::sin(2 * M_PI * 50 * t); // hum
        auto tone = [&](double low, double high, long long from, long long to) {
            if (inCycle < from || inCycle >= to)
                return;
            const double edge = std::min(1.0, std::min(inCycle - from, to - inCycle) / 40.0);
            v += edge * (38.0 * std::sin(2 * M_PI * low * t) + 30.0 * std::sin(2 * M_PI * high * t));
        };
        tone(697, 1209, 180, 620);   // digit 1
        tone(770, 1336, 1400, 1840); // digit 5
        const int sample = std::clamp(static_cast<int>(std::lround(v)), 0, 255);
        data.append(static_cast<char>(sample & 0xFF));
        data.append(static_cast<char>(0));
    }
    QByteArray header(64, '\0');
    header.replace(0, 4, "RIFF");
    put32(header, 4, static_cast<std::uint32_t>(data.size() + 56));
    header.replace(8, 8, "WAVEfmt ");
    put32(header, 16, 24);
    put16(header, 20, 1);
    put16(header, 22, 1);
    put32(header, 24, 8000);
    put32(header, 28, 16000);
    put16(header, 32, 2);
    put16(header, 34, 16);
    put32(header, 40, 4);
    header.replace(44, 4, "fact");
    put32(header, 48, 4);
    header.replace(56, 4, "data");
    put32(header, 60, static_cast<std::uint32_t>(data.size() / 320 * 320));
    QFile out(QString::fromLocal8Bit(argv[1]));
    return out.open(QIODevice::WriteOnly) && out.write(header) == 64 && out.write(data) == data.size() ? 0
                                                                                                       : 1;
}
