/*
 * Exercises TWavFile from both sides: files it writes are compared byte by byte with an expected
 * 64-byte header and sound pattern, and files built by hand here are given to it to read. The
 * helpers hold whole files as byte vectors and move them through plain stdio, so the class is not
 * checked against itself alone. One rule recurs: the sizes it reports for reading count whole
 * units only, such as 320 bytes for tag 1 or 130 for tag 0x31. The file names are fixed and
 * relative, so two runs at once need separate directories.
 */
#include "QmLib/QmWavFile.h"
#include "platform/filelimit.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened comes back as an empty vector, the same as an empty file, so the
// tests check the size before they index into the result.
Bytes read_bytes(const char* name) {
    Bytes s;
    if (std::FILE* f = std::fopen(name, "rb")) {
        // The int keeps a data byte of 0xFF apart from EOF; in a char the two could compare equal
        // and end the read early.
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            s.push_back(static_cast<unsigned char>(c));
        }
        std::fclose(f);
    }
    return s;
}

// ASSERT_NE leaves only this helper when the open fails. The calling test is marked as failed but
// carries on.
void write_bytes(const char* name, const Bytes& bytes) {
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    std::fclose(f);
}

// Puts four little-endian bytes together: 20 04 00 00 gives 0x420, or 1056. The top byte is
// widened to unsigned first, because as a promoted int its shift by 24 could reach the sign bit.
// Nothing is bounds-checked, so callers assert the file's size beforehand.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint32_t u16_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}

// Appends the low byte first whatever the host's byte order: 8000, or 0x1F40, becomes 40 1F 00 00.
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void put_tag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<unsigned char>(tag[i]));
    }
}

// The step of 7 is odd, so the values run through all 256 bytes before they repeat, and a lost or
// shifted byte shows up in a comparison. The pattern depends on the index alone: a shorter sound
// is the start of a longer one, which lets tests compare against a prefix.
Bytes sound(std::size_t n) {
    Bytes s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return s;
}

// A file as common tools write it: 16-byte PCM format chunk, extra chunks, then the data. Other format
// sizes cut the chunk after its block alignment or pad it with zeros.
Bytes standard_pcm(const Bytes& data, std::uint32_t declaredData, bool withList,
                   std::uint32_t formatSize = 16) {
    // The declared data size is independent of the bytes really appended, which is how callers
    // make files that are cut short or open-ended. Without the LIST chunk and with a 16-byte
    // format chunk the data starts at offset 44; the LIST chunk moves it on by 13 bytes, 8 of
    // chunk header and 5 of content.
    Bytes b;
    put_tag(b, "RIFF");
    put32(b, 0); // patched below
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    put32(b, formatSize);
    put16(b, 1);
    put16(b, 1);
    put32(b, 8000);
    put32(b, 16000);
    put16(b, 2);
    const unsigned char rest[] = {16, 0}; // bits per sample, then zeros
    // The 14 bytes up to the block alignment are already in place. A size of 15 adds only the byte
    // 16, 16 adds both bytes of the sample width, and 21 adds those two and five zeros.
    for (std::uint32_t i = 14; i < formatSize; ++i) {
        b.push_back(i - 14 < sizeof rest ? rest[i - 14] : 0);
    }
    if (withList) {
        put_tag(b, "LIST");
        put32(b, 5); // odd size, no pad byte follows
        put_tag(b, "INFO");
        b.push_back('x');
    }
    put_tag(b, "data");
    put32(b, declaredData);
    b.insert(b.end(), data.begin(), data.end());
    std::uint32_t riff = static_cast<std::uint32_t>(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

// Creates, fills and closes one file and returns the first status that is not zero. Empty data
// skips the loop and leaves a file of the header alone.
std::uint32_t write_wav(const wchar_t* name, std::uint32_t tag, const Bytes& data) {
    TWavFile w;
    std::uint32_t status = w.dwCreate(name, tag);
    if (status != 0) {
        return status;
    }
    std::uint32_t written = 0;
    for (std::size_t done = 0; done < data.size();) {
        // Pieces of 333 bytes do not line up with the units of any format, so units are split
        // across writes: 1000 bytes go out as 333, 333, 333 and 1.
        std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::size_t>(data.size() - done, 333));
        if ((status = w.dwWrite(data.data() + done, piece, &written)) != 0) {
            return status;
        }
        done += written;
    }
    w.Close();
    return 0;
}

// Reads until a successful read hands out nothing, which is how the end of the data is reported.
// The piece must not exceed the 4096 bytes of the buffer.
Bytes read_all(TWavFile& r, std::uint32_t piece = 100) {
    Bytes out;
    unsigned char buf[4096];
    for (;;) {
        // The count is cleared on each turn, so a read that fails without setting it ends the loop
        // instead of repeating the bytes of the turn before.
        std::uint32_t got = 0;
        EXPECT_EQ(r.dwRead(buf, piece, &got), 0u);
        if (got == 0) {
            break;
        }
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

} // namespace

TEST(TWavFile, HeadersByFormat) {
    // The riff column is the file size less 8, so it covers every byte written: 1000 + 64 - 8 =
    // 1056. The data column is rounded down to whole units: 1000 becomes 960, 170 becomes 160 and
    // 200 becomes 130. For tag 0x31 the byte rate follows from the blocks: 8000 / 320 = 25 blocks
    // a second of 65 bytes each make 1625.
    struct Case {
        std::uint32_t tag;
        std::size_t bytes;
        std::uint32_t riff, data, bytesPerSec, blockAlign, bits, ext, samplesPerBlock, codec, fact;
    } cases[] = {
        {1, 1000, 1056, 960, 16000, 2, 16, 0, 0, 4, 0},
        {6, 1000, 1056, 960, 8000, 1, 8, 0, 0, 3, 0},
        {7, 170, 226, 160, 8000, 1, 8, 0, 0, 2, 0},
        {0x31, 200, 256, 130, 1625, 65, 0, 2, 320, 5, 0x10400},
        {1, 0, 56, 0, 16000, 2, 16, 0, 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag * 10000 + c.bytes);
        ASSERT_EQ(write_wav(L"qmwav_hdr.wav", c.tag, sound(c.bytes)), 0u);
        Bytes f = read_bytes("qmwav_hdr.wav");
        ASSERT_EQ(f.size(), 64 + c.bytes);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
        EXPECT_EQ(u32_at(f, 4), c.riff);
        EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(u32_at(f, 16), 24u);
        EXPECT_EQ(u16_at(f, 20), c.tag);
        EXPECT_EQ(u16_at(f, 22), 1u);
        EXPECT_EQ(u32_at(f, 24), 8000u);
        EXPECT_EQ(u32_at(f, 28), c.bytesPerSec);
        EXPECT_EQ(u16_at(f, 32), c.blockAlign);
        EXPECT_EQ(u16_at(f, 34), c.bits);
        EXPECT_EQ(u16_at(f, 36), c.ext);
        EXPECT_EQ(u16_at(f, 38), c.samplesPerBlock);
        // The format chunk's body runs from offset 20 to 44, so the codec number at 40 is still
        // inside it, and a reader that goes by chunk sizes passes over it.
        EXPECT_EQ(u32_at(f, 40), c.codec);
        EXPECT_EQ(std::string(f.begin() + 44, f.begin() + 48), "fact");
        EXPECT_EQ(u32_at(f, 48), 4u);
        EXPECT_EQ(u32_at(f, 52), c.fact);
        EXPECT_EQ(std::string(f.begin() + 56, f.begin() + 60), "data");
        EXPECT_EQ(u32_at(f, 60), c.data);
        // All the sound is compared, including the tail that the data size leaves out, such as the
        // last 40 of 1000 bytes: rounding changes the header and cuts nothing from the file.
        EXPECT_TRUE(std::equal(f.begin() + 64, f.end(), sound(c.bytes).begin()));
    }
    std::remove("qmwav_hdr.wav");
}

TEST(TWavFile, CreateRefusesUnknownTagsAndSecondCreates) {
    TWavFile w;
    // The refusal must come before the file is made, as the failed fopen below confirms.
    EXPECT_EQ(w.dwCreate(L"qmwav_tag.wav", 2), plat::err::INVALID_PARAMETER);
    EXPECT_EQ(std::fopen("qmwav_tag.wav", "rb"), nullptr);
    ASSERT_EQ(w.dwCreate(L"qmwav_first.wav", 1), 0u);
    // A create or open on an object already in use is refused and must not disturb the file it
    // holds: the write that follows still lands in the first one.
    EXPECT_EQ(w.dwCreate(L"qmwav_second.wav", 1), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(w.dwOpen(L"qmwav_first.wav"), plat::err::INVALID_FUNCTION);
    std::uint32_t n = 0;
    EXPECT_EQ(w.dwWrite("ab", 2, &n), 0u);
    // While writing, the size is the plain count of bytes, here 2, and is not rounded to units.
    EXPECT_EQ(w.dwGetDataSize(), 2u);
    w.Close();
    EXPECT_EQ(read_bytes("qmwav_first.wav").size(), 66u);
    EXPECT_EQ(w.dwWrite("ab", 2, &n), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(w.dwCreate(L"", 1), plat::err::INVALID_NAME);
    EXPECT_EQ(w.lpFile, nullptr);
    std::remove("qmwav_first.wav");
}

TEST(TWavFile, ReadsWhatItWroteInWholeUnits) {
    Bytes data = sound(1000);
    ASSERT_EQ(write_wav(L"qmwav_rt.wav", 7, data), 0u);
    TWavFile r;
    ASSERT_EQ(r.dwOpen(L"qmwav_rt.wav"), 0u);
    EXPECT_EQ(r.dwFormatTag, 7u);
    EXPECT_EQ(r.dwCodec, 2u);
    EXPECT_EQ(r.dwSampleRate, 8000u);
    EXPECT_EQ(r.dwChannels, 1u);
    EXPECT_EQ(r.dwBlockAlign, 1u);
    EXPECT_EQ(r.dwDataStart, 64u);
    EXPECT_EQ(r.dwGetDataSize(), 960u);
    // The 960 bytes arrive as 333, 333 and 294, then an empty read. The file holds 40 more bytes
    // past the declared data, so the third read can take its full 333 from the file and leave the
    // position at 999.
    Bytes got = read_all(r, 333);
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 960));
    EXPECT_EQ(r.dwGetDataPointer(), 999u)
        << "the last read took 333 bytes and handed out only the 294 left of the data";
    r.Close();
    // Close also clears the format fields, so values from an earlier file do not linger in the
    // object.
    EXPECT_EQ(r.dwFormatTag, 0u);
    std::remove("qmwav_rt.wav");
}

TEST(TWavFile, OpensCommonFilesWithShortFormatAndExtraChunks) {
    Bytes data = sound(1000);
    write_bytes("qmwav_std.wav", standard_pcm(data, 1000, true));
    TWavFile r;
    ASSERT_EQ(r.dwOpen(L"qmwav_std.wav"), 0u);
    // The chunk is 13 bytes long with its odd content size and no padding. A reader that rounded
    // up to an even size would miss the data chunk by one byte.
    EXPECT_EQ(r.dwDataStart, 44u + 13u);
    EXPECT_EQ(r.dwGetDataSize(), 960u);
    EXPECT_EQ(r.dwCodec, 4u);
    Bytes got = read_all(r);
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 960)); // then 0-byte reads
    // The count starts at 5 so that a read which returns success without setting it is noticed.
    std::uint32_t n = 5;
    unsigned char buf[8];
    EXPECT_EQ(r.dwRead(buf, 8, &n), 0u);
    EXPECT_EQ(n, 0u);

    // Positions count from the start of the data, not of the file, and need not fall on a unit:
    // from 100 on, 860 of the 960 bytes are left.
    EXPECT_EQ(r.dwSetDataPointer(100), 0u);
    EXPECT_EQ(r.dwGetDataPointer(), 100u);
    got = read_all(r, 64);
    EXPECT_EQ(got, Bytes(data.begin() + 100, data.begin() + 960));
    EXPECT_EQ(r.dwRewind(), 0u);
    EXPECT_EQ(read_all(r, 4096).size(), 960u);
    r.Close();
    std::remove("qmwav_std.wav");
}

TEST(TWavFile, OpensFormatChunksFromTheirBlockAlignmentOn) {
    // Nothing past the block alignment is read, so a chunk that ends there (or one byte later) is whole.
    Bytes data = sound(700);
    for (std::uint32_t formatSize : {14u, 15u, 16u, 18u, 21u}) {
        SCOPED_TRACE(formatSize);
        write_bytes("qmwav_fmt.wav", standard_pcm(data, 700, true, formatSize));
        TWavFile r;
        ASSERT_EQ(r.dwOpen(L"qmwav_fmt.wav"), 0u);
        EXPECT_EQ(r.dwFormatTag, 1u);
        EXPECT_EQ(r.dwChannels, 1u);
        EXPECT_EQ(r.dwSampleRate, 8000u);
        EXPECT_EQ(r.dwBlockAlign, 2u);
        // The terms are 20 bytes before the format body, the body, 13 for the LIST chunk and 8 for
        // the data chunk's header. A size of 14 gives 55 and a size of 21 gives 62.
        EXPECT_EQ(r.dwDataStart, 20u + formatSize + 13u + 8u);
        EXPECT_EQ(read_all(r), Bytes(data.begin(), data.begin() + 640));
    }
    std::remove("qmwav_fmt.wav");
}

TEST(TWavFile, AFileNeverClosedReadsItsWholeUnits) {
    // What a writer that dies leaves behind: its file as it stands before the close.
    const struct { std::uint32_t tag, whole; } cases[] = {{1, 960}, {6, 960}, {7, 960}, {0x31, 910}};
    for (const auto& [tag, whole] : cases) {
        SCOPED_TRACE(tag);
        Bytes data = sound(1000);
        TWavFile w;
        ASSERT_EQ(w.dwCreate(L"qmwav_open.wav", tag), 0u);
        std::uint32_t n = 0;
        ASSERT_EQ(w.dwWrite(data.data(), 1000, &n), 0u);
        // Read while the writer still has the file open, so the header and all 1000 bytes must
        // have reached the file without the help of Close.
        Bytes left = read_bytes("qmwav_open.wav");
        write_bytes("qmwav_left.wav", left);

        ASSERT_EQ(left.size(), 1064u);
        // The header of a closed empty file of the format, with both sizes open-ended.
        ASSERT_EQ(write_wav(L"qmwav_empty.wav", tag, Bytes()), 0u);
        Bytes expected = read_bytes("qmwav_empty.wav");
        ASSERT_EQ(expected.size(), 64u);
        // Before the close both size fields hold 0xFFFFFFFF. A reader then has to go by the length
        // of the file: 1000 bytes hold 960 in whole units, or 910 for tag 0x31, seven times 130.
        std::memset(expected.data() + offsetof(TWavHeader, dwRiffSize), 0xFF, 4);
        std::memset(expected.data() + offsetof(TWavHeader, dwDataSize), 0xFF, 4);
        EXPECT_EQ(Bytes(left.begin(), left.begin() + 64), expected);
        TWavFile r;
        ASSERT_EQ(r.dwOpen(L"qmwav_left.wav"), 0u);
        EXPECT_EQ(r.dwFormatTag, tag);
        EXPECT_EQ(r.dwGetDataSize(), whole);
        EXPECT_EQ(read_all(r, 333), Bytes(data.begin(), data.begin() + whole));
        r.Close();

        w.Close(); // the header of the close replaces it
        Bytes closed = read_bytes("qmwav_open.wav");
        ASSERT_EQ(closed.size(), 1064u);
        EXPECT_EQ(u32_at(closed, 4), 1056u);
    }
    std::remove("qmwav_open.wav");
    std::remove("qmwav_left.wav");
    std::remove("qmwav_empty.wav");
}

TEST(TWavFile, AFailedWriteStillLeavesTheHeaderOverWhatWasWritten) {
    Bytes data = sound(1000);
    TWavFile w;
    ASSERT_EQ(w.dwCreate(L"qmwav_fail.wav", 1), 0u);
    std::uint32_t n = 0;
    ASSERT_EQ(w.dwWrite(data.data(), 1000, &n), 0u);
    const std::uint32_t failed = w.dwWrite(nullptr, 100, &n); // the platform refuses the buffer
    EXPECT_NE(failed, 0u);
    // INVALID_FUNCTION is the answer to a write on a file already closed for writing, so another
    // code shows that this write was really tried.
    EXPECT_NE(failed, plat::err::INVALID_FUNCTION);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(w.dwWrite(data.data(), 10, &n), plat::err::INVALID_FUNCTION) << "the file is closed for writes";
    // The failed write adds nothing to the count, and the header checked below still describes the
    // first 1000 bytes.
    EXPECT_EQ(w.dwGetDataSize(), 1000u);
    w.Close();
    Bytes f = read_bytes("qmwav_fail.wav");
    ASSERT_EQ(f.size(), 1064u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(u32_at(f, 4), 1056u);
    EXPECT_EQ(u32_at(f, 60), 960u);
    EXPECT_TRUE(std::equal(f.begin() + 64, f.end(), data.begin()));
    std::remove("qmwav_fail.wav");
}

TEST(TWavFile, FilesCutShortGiveTheWholeUnitsTheyHold) {
    // The expected size is the smaller of held and declared, rounded down to 320: 500 held of 1000
    // declared gives 320, and 1000 held of 640 declared gives 640.
    struct Case {
        const char* what;
        std::size_t held;
        std::uint32_t declared;
        std::uint32_t expected;
    } cases[] = {
        {"declares 1000, holds 500", 500, 1000, 320},
        {"declares one byte more", 320, 321, 320},
        {"cut inside a sample", 641, 1000, 640},
        {"open-ended", 333, 0xFFFFFFFFu, 320},
        {"nothing held", 0, 1000, 0},
        {"declares less than it holds", 1000, 640, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = sound(c.held);
        write_bytes("qmwav_short.wav", standard_pcm(data, c.declared, false));
        TWavFile r;
        ASSERT_EQ(r.dwOpen(L"qmwav_short.wav"), 0u);
        EXPECT_EQ(r.dwGetDataSize(), c.expected);
        // Pieces of 64 divide 320 and 640 evenly, so the last read ends exactly at the end of the
        // data. Only then can the position checked below equal the expected size; a larger piece
        // could run on into the tail.
        EXPECT_EQ(read_all(r, 64), Bytes(data.begin(), data.begin() + c.expected)); // then 0-byte reads
        std::uint32_t n = 7;
        unsigned char buf[8];
        EXPECT_EQ(r.dwRead(buf, sizeof buf, &n), 0u);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(r.dwGetDataPointer(), c.expected) << "no read passed the end of the file";
    }
    std::remove("qmwav_short.wav");
}

TEST(TWavFile, RefusesMalformedFilesWithoutReadingPastThem) {
    Bytes good = standard_pcm(sound(320), 320, false);
    // Overwrites four bytes in a copy and leaves the good file as it was for the next case. In
    // that file the format tag sits at offset 12 and its size at 16.
    auto with = [&good](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        std::memcpy(&b.at(at), &v, 4);
        return b;
    };
    // Each case breaks one thing in a file that is otherwise valid. The cut at 30 falls inside the
    // format chunk, the one at 36 right after it, and the one at 40 between the data chunk's tag
    // and its size. The format size of 13 is one below the smallest that opens.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated header", Bytes(good.begin(), good.begin() + 30)},
        {"not RIFF", with(0, 0x46464952u + 1)},
        {"not WAVE", with(8, 0x12345678u)},
        {"format chunk not first", with(12, 0x61746164u)}, // "data"
        {"format chunk too small", with(16, 8)},
        {"format chunk without its block alignment", with(16, 13)},
        {"format chunk past the end", with(16, 0x7FFFFFF0u)},
        {"no data chunk", Bytes(good.begin(), good.begin() + 36)},
        {"chunk header cut", Bytes(good.begin(), good.begin() + 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes("qmwav_bad.wav", c.bytes);
        TWavFile r;
        EXPECT_EQ(r.dwOpen(L"qmwav_bad.wav"), plat::err::BAD_FORMAT);
        EXPECT_EQ(r.lpFile, nullptr);
    }
    // A chunk before the data whose size runs past the end.
    Bytes skip = standard_pcm(sound(320), 320, true);
    // The LIST chunk starts at 36, so its size is at 40. Skipping 65,536 bytes would land far
    // beyond this file of 377 bytes.
    std::uint32_t big = 0x10000;
    std::memcpy(skip.data() + 40, &big, 4);
    write_bytes("qmwav_bad.wav", skip);
    TWavFile r;
    EXPECT_EQ(r.dwOpen(L"qmwav_bad.wav"), plat::err::BAD_FORMAT);
    // The same object is used again: a refused open must leave it free, or this would report
    // INVALID_FUNCTION instead of the missing file.
    EXPECT_EQ(r.dwOpen(L"qmwav_surely_missing.wav"), plat::err::FILE_NOT_FOUND);
    std::remove("qmwav_bad.wav");
}

#if !defined(_WIN32)
namespace {

bool have_sox() {
    return std::system("sox --version > /dev/null 2>&1") == 0;
}

} // namespace

// Run by the next test in a child whose files may not grow past a limit. It sets up what the programs set up
// at their start, so that the write past the limit fails instead of ending the process.
TEST(TWavFile, DISABLED_WritesUnderAFileSizeLimit) {
    // Has to come before the writes, as the signal's default action would end the process at the
    // limit.
    plat::ignore_file_size_signal();
    Bytes data = sound(4000);
    TWavFile w;
    ASSERT_EQ(w.dwCreate(L"qmwav_limit.wav", 1), 0u);
    std::vector<std::uint32_t> statuses;
    for (int i = 0; i < 5; ++i) {
        std::uint32_t n = 0;
        statuses.push_back(w.dwWrite(data.data(), 4000, &n));
    }
    // Whole writes, then the one that reaches the limit, then every later one finds the file closed.
    std::size_t i = 0;
    while (i < statuses.size() && statuses[i] == 0) {
        ++i;
    }
    // With shell blocks of 512 bytes the limit is 5,120 and the second write crosses it; with
    // blocks of 1,024 it is 10,240 and the third does. Either way at least two more writes follow
    // to be refused.
    ASSERT_LT(i, 3u) << "the limit is below 16,064 bytes";
    EXPECT_EQ(statuses[i], plat::err::FILE_TOO_LARGE);
    for (++i; i < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i], plat::err::INVALID_FUNCTION);
    }
    w.Close();
}

TEST(TWavFile, AFileSizeLimitKeepsTheHeaderOverEveryByteWritten) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // A file left by an earlier run could otherwise pass for the child's output.
    std::remove("qmwav_limit.wav");
    // The shell starts with the default handling of the file-size signal, as a user's does, whatever this
    // test was started with (a shell cannot restore a signal ignored at its start): only the child's own
    // setup keeps the write past the limit from ending it.
    const char* argv[] = {
        "/bin/sh", "-c",
        "ulimit -f 10 && exec \"$0\" --gtest_filter=TWavFile.DISABLED_WritesUnderAFileSizeLimit "
        "--gtest_also_run_disabled_tests",
        self.c_str(), nullptr};
    // The argument after the script becomes $0, which spares quoting the path inside it. With exec
    // the test program takes the shell's place, so the status waited for is its own.
    plat::Handle child = plat::create_process_a(argv, "qmwav_limit.out");
    ASSERT_NE(child, plat::INVALID_HANDLE);
    std::uint32_t status = 1;
    EXPECT_EQ(plat::wait_process(child, plat::INFINITE, &status), plat::WAIT_OBJECT_0);
    plat::close_handle(child);
    const Bytes out = read_bytes("qmwav_limit.out");
    ASSERT_EQ(status, 0u) << std::string(out.begin(), out.end());
    Bytes f = read_bytes("qmwav_limit.wav");
    ASSERT_GT(f.size(), 64u + 4000u);
    ASSERT_LT(f.size(), 64u + 16000u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    const std::uint32_t sound_bytes = static_cast<std::uint32_t>(f.size() - 64);
    EXPECT_EQ(u32_at(f, 4), sound_bytes + 56) << "the part of the failed write that reached the file too";
    // With a limit of 5,120 the file holds 5,056 bytes of sound: the RIFF size is 5,112 and the
    // data size 4,800, or 15 units.
    EXPECT_EQ(u32_at(f, 60), sound_bytes - sound_bytes % 320);
    Bytes data = sound(4000);
    for (std::size_t at = 64; at < f.size(); ++at) {
        // Each write began the 4000-byte pattern again, so the index wraps there.
        ASSERT_EQ(f[at], data[(at - 64) % 4000]) << at;
    }
    std::remove("qmwav_limit.wav");
    std::remove("qmwav_limit.out");
}

TEST(TWavFile, SoundToolsReadWhatItWritesAndItReadsWhatTheyWrite) {
    if (!have_sox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    // Our files decode to exactly the whole units we wrote (mu-law's two codes of zero read as one).
    for (std::uint32_t tag : {1u, 6u, 7u}) {
        SCOPED_TRACE(tag);
        Bytes data = sound(3333);
        ASSERT_EQ(write_wav(L"qmwav_sox.wav", tag, data), 0u);
        // No output encoding is named, so sox keeps that of the file and its raw bytes can be
        // compared directly with those written.
        ASSERT_EQ(std::system("sox qmwav_sox.wav -t raw qmwav_sox.raw 2>/dev/null"), 0);
        Bytes expected(data.begin(), data.begin() + 3200);
        Bytes got = read_bytes("qmwav_sox.raw");
        if (tag == 7) {
            for (Bytes* b : {&expected, &got}) {
                for (unsigned char& c : *b) {
                    c = c == 0x7F ? 0xFF : c;
                }
            }
        }
        EXPECT_EQ(got, expected);
    }
    // GSM: sox makes the sound; we copy its blocks into a file of ours and both decode alike.
    ASSERT_EQ(
        std::system("sox -n -r 8000 -c 1 -e gsm-full-rate qmwav_sox_gsm.wav synth 0.2 sine 440 2>/dev/null"),
        0);
    TWavFile r;
    ASSERT_EQ(r.dwOpen(L"qmwav_sox_gsm.wav"), 0u); // sox's 20-byte format chunk and fact chunk
    EXPECT_EQ(r.dwFormatTag, 0x31u);
    EXPECT_EQ(r.dwCodec, 5u);
    Bytes blocks = read_all(r);
    r.Close();
    ASSERT_EQ(blocks.size() % 130, 0u);
    ASSERT_GT(blocks.size(), 0u);
    ASSERT_EQ(write_wav(L"qmwav_ours_gsm.wav", 0x31, blocks), 0u);
    ASSERT_EQ(std::system("sox qmwav_ours_gsm.wav -t raw -e signed -b 16 qmwav_ours.raw 2>/dev/null"), 0);
    Bytes ours = read_bytes("qmwav_ours.raw");
    // Each block of 65 bytes decodes to 320 samples of 2 bytes, so 130 bytes of blocks become
    // 1,280.
    EXPECT_EQ(ours.size(), blocks.size() / 65 * 320 * 2);
    ASSERT_EQ(std::system("sox qmwav_sox_gsm.wav -t raw -e signed -b 16 qmwav_theirs.raw 2>/dev/null"), 0);
    Bytes theirs = read_bytes("qmwav_theirs.raw");
    // The reader hands out blocks in pairs of 130 bytes, so an odd last block of sox's file is
    // left out and its own decoding may be longer.
    ASSERT_GE(theirs.size(), ours.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin()));
    // A file whose writer never closed it: every whole sample written.
    {
        Bytes data = sound(3333);
        TWavFile w;
        ASSERT_EQ(w.dwCreate(L"qmwav_sox_open.wav", 1), 0u);
        std::uint32_t n = 0;
        ASSERT_EQ(w.dwWrite(data.data(), 3333, &n), 0u);
        write_bytes("qmwav_sox_left.wav", read_bytes("qmwav_sox_open.wav"));
        ASSERT_EQ(std::system("sox qmwav_sox_left.wav -t raw qmwav_sox_left.raw 2>/dev/null"), 0);
        // With open-ended sizes sox drops only the odd byte of the last 2-byte sample; a closed
        // file would declare 3,200 bytes.
        EXPECT_EQ(read_bytes("qmwav_sox_left.raw"), Bytes(data.begin(), data.begin() + 3332));
    }
    for (const char* f :
         {"qmwav_sox.wav", "qmwav_sox.raw", "qmwav_sox_gsm.wav", "qmwav_ours_gsm.wav", "qmwav_ours.raw",
          "qmwav_theirs.raw", "qmwav_sox_open.wav", "qmwav_sox_left.wav", "qmwav_sox_left.raw"}) {
        std::remove(f);
    }
}
#endif
