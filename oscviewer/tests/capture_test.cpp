// A capture file as the line monitor writes it: the 64-byte header of a 16-bit PCM WAV file, declaring only
// whole 20 ms units in its data chunk, then every sample written.
#include "probe.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using P = OscViewerProbe;

void put16(QByteArray& b, int offset, std::uint16_t v) {
    b[offset] = static_cast<char>(v & 0xFF);
    b[offset + 1] = static_cast<char>(v >> 8);
}

void put32(QByteArray& b, int offset, std::uint32_t v) {
    put16(b, offset, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(b, offset + 2, static_cast<std::uint16_t>(v >> 16));
}

// The header bytes of a 16-bit PCM capture of `bytes` sound bytes, field by field.
QByteArray pcmHeader(std::uint32_t bytes) {
    QByteArray h(64, '\0');
    h.replace(0, 4, "RIFF");
    put32(h, 4, bytes + 56);
    h.replace(8, 8, "WAVEfmt ");
    put32(h, 16, 24);
    put16(h, 20, 1);     // PCM
    put16(h, 22, 1);     // mono
    put32(h, 24, 8000);  // samples per second
    put32(h, 28, 16000); // bytes per second
    put16(h, 32, 2);     // block alignment
    put16(h, 34, 16);    // bits per sample
    put32(h, 40, 4);     // coder: PCM
    h.replace(44, 4, "fact");
    put32(h, 48, 4);
    h.replace(56, 4, "data");
    put32(h, 60, bytes / 320 * 320);
    return h;
}

TEST(CaptureFile, EverySampleAfterTheHeaderIsShown) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Osc_ch1-[2026-12-16][07-30-00].osc"));
    // 500 samples: a ramp through the 8-bit ADC range, the way the board delivers them.
    QByteArray sound;
    for (int i = 0; i < 500; ++i) {
        sound.append(static_cast<char>(i % 256));
        sound.append('\0');
    }
    QByteArray file = pcmHeader(static_cast<std::uint32_t>(sound.size())) + sound;
    ASSERT_EQ(file.size(), 1064);
    ASSERT_TRUE(writeFile(path, file));

    OscillogramModel model;
    model.load(QFile::encodeName(path).constData());
    // The data chunk declares 960 bytes; the viewer shows all 1000 that follow the header.
    ASSERT_EQ(P::sampleCount(model), 500);
    for (int i : {0, 1, 128, 255, 256, 499})
        EXPECT_EQ(model.value(2, i), i % 256) << i;
    EXPECT_EQ(model.value(2, 500), NO_VALUE);
    model.setAdcWindow(16, 239);
    EXPECT_EQ(model.value(2, 17), 1);
    EXPECT_EQ(model.value(2, 128), 128);
}

} // namespace
