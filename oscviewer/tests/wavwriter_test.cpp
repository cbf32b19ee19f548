// The viewer opens a capture file written by the utility library's WAV writer, the way the line monitor
// records an oscillogram: pieces of sound appended as they arrive, the header written when it closes.
#include "probe.h"

#include "QmLib/QmWavFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using P = OscViewerProbe;

TEST(WavWriterCapture, ViewerShowsEverySampleTheWriterWrote) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Osc_ch2-[2026-12-16][07-45-00].osc"));

    std::vector<std::uint8_t> sound;
    for (int i = 0; i < 1100; ++i) { // 2200 bytes: not a whole number of 320-byte units
        const auto v = static_cast<std::int16_t>(i % 3 == 0 ? -300 + i : 128 + (i % 97));
        sound.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF));
        sound.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    {
        TWavFile wav;
        ASSERT_EQ(wav.dwCreate(path.toStdWString().c_str(), WAV_FORMAT_PCM), 0u);
        for (std::size_t at = 0; at < sound.size(); at += 150) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(150, sound.size() - at));
            std::uint32_t written = 0;
            ASSERT_EQ(wav.dwWrite(sound.data() + at, count, &written), 0u);
            ASSERT_EQ(written, count);
        }
        wav.Close();
    }
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    ASSERT_EQ(bytes.size(), static_cast<qsizetype>(sizeof(TWavHeader) + sound.size()));
    TWavHeader header;
    std::memcpy(&header, bytes.constData(), sizeof header);
    EXPECT_EQ(header.dwDataSize, 1920u); // whole units only; the viewer does not look

    OscillogramModel model;
    model.setAdcWindow(-32768, 32767);
    model.load(QFile::encodeName(path).constData());
    ASSERT_EQ(P::sampleCount(model), 1100);
    for (int i = 0; i < 1100; ++i) {
        const auto raw = static_cast<std::int16_t>(i % 3 == 0 ? -300 + i : 128 + (i % 97));
        ASSERT_EQ(model.value(2, i), (static_cast<long long>(raw) + 32768) * 255 / 65535) << i;
    }
    EXPECT_EQ(model.value(2, 1100), NO_VALUE);
}

TEST(WavWriterCapture, ViewerShowsACaptureWhoseWriterNeverClosed) {
    // What a line monitor killed during a capture leaves: the file as the writer holds it before its close,
    // here 3.5 s of samples and one odd byte.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("L1-[2026-12-16][07-45-00].vsx"));
    std::vector<std::uint8_t> sound;
    for (int i = 0; i < 28000; ++i) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>((i * 37) % 20001 - 10000));
        sound.push_back(static_cast<std::uint8_t>(v & 0xFF));
        sound.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    sound.push_back(0x7F);
    TWavFile wav;
    ASSERT_EQ(wav.dwCreate(path.toStdWString().c_str(), WAV_FORMAT_PCM), 0u);
    std::uint32_t written = 0;
    ASSERT_EQ(wav.dwWrite(sound.data(), static_cast<std::uint32_t>(sound.size()), &written), 0u);
    const QString left = dir.filePath(QStringLiteral("left.vsx"));
    ASSERT_TRUE(QFile::copy(path, left));

    OscillogramModel model;
    model.setAdcWindow(-32768, 32767);
    model.load(QFile::encodeName(left).constData());
    ASSERT_EQ(P::sampleCount(model), 28000);
    for (int i = 0; i < 28000; ++i) {
        const auto raw = static_cast<std::int16_t>((i * 37) % 20001 - 10000);
        ASSERT_EQ(model.value(2, i), (static_cast<long long>(raw) + 32768) * 255 / 65535) << i;
    }
    EXPECT_EQ(model.value(2, 28000), NO_VALUE);
    wav.Close();
}

} // namespace
