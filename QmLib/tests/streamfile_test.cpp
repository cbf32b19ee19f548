/*
 * Tests TStreamFile, a wrapper that owns one stdio stream and turns its results into platform
 * error codes. The cases go through opening, calls without a stream, byte access with seeking,
 * text lines, and pointers that cause a processor fault. Arguments are checked before the state of
 * the stream, and a refused or faulting call must leave an open stream usable. Text and fault
 * cases close the stream before reading the file again, so that buffered output has been written.
 */
#include "QmLib/QmStreamFile.h"

#include "platform/core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Not null, so it passes a null check, but it lies in the lowest page of memory, which is normally
// unmapped, so using it faults.
void* bad_pointer() {
    return reinterpret_cast<void*>(std::uintptr_t(64));
}

std::string read_bytes(const char* name) {
    std::string s;
    if (std::FILE* f = std::fopen(name, "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            s.push_back(static_cast<char>(c));
        }
        std::fclose(f);
    }
    return s;
}

} // namespace

TEST(TStreamFile, OpenChecksAndTheRememberedName) {
    TStreamFile f;
    // An empty name or mode is refused as a bad parameter, while a missing file and an unknown
    // mode both end as OPEN_FAILED.
    EXPECT_EQ(f.u32Open(L"", L"wb"), plat::err::INVALID_PARAMETER);
    EXPECT_EQ(f.u32Open(L"qmstream_open.bin", L""), plat::err::INVALID_PARAMETER);
    EXPECT_EQ(f.u32Open(L"qmstream_surely_missing.bin", L"rb"), plat::err::OPEN_FAILED);
    EXPECT_EQ(f.u32Open(L"qmstream_open.bin", L"zz"), plat::err::OPEN_FAILED);
    // Too long a name has its own code, so it does not look like a failed open.
    std::wstring tooLong(300, L'n');
    EXPECT_EQ(f.u32Open(tooLong.c_str(), L"wb"), plat::err::FILENAME_EXCED_RANGE);
    EXPECT_EQ(f.lpStream, nullptr);

    ASSERT_EQ(f.u32Open(L"qmstream_open.bin", L"wb"), 0u);
    EXPECT_STREQ(f.pszGetFileName(), L"qmstream_open.bin");
    // Kept to show that the refused second open neither replaces the stream nor changes the
    // remembered name.
    std::FILE* stream = f.lpStream;
    EXPECT_EQ(f.u32Open(L"qmstream_other.bin", L"wb"), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(f.lpStream, stream);
    EXPECT_STREQ(f.pszGetFileName(), L"qmstream_open.bin");
    f.Close();
    // After Close the name is an empty string and not null, so it can still be read.
    EXPECT_STREQ(f.pszGetFileName(), L"");
    f.Close();
    // The mode goes to the runtime as given, with the Windows runtime's commit letter too.
    EXPECT_EQ(f.u32Open(L"qmstream_open.bin", L"wtc"), 0u);
    f.Close();
    std::remove("qmstream_open.bin");
}

TEST(TStreamFile, ClosedStreamAnswersOne) {
    TStreamFile f;
    std::uint32_t n = 0;
    char buf[4] = {};
    wchar_t line[4];
    EXPECT_EQ(f.u32Write("x", 1, &n), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(f.u32Read(buf, 1, &n), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(f.u32SetPointer(0, 0), plat::err::INVALID_FUNCTION);
    // The closed state is reported as 1, the value of INVALID_FUNCTION, even where a number is
    // expected. A real position or size of 1 looks the same, so callers need to know that the
    // stream is open.
    EXPECT_EQ(f.i64GetPointer(), 1);
    EXPECT_EQ(f.u64GetSize(), 1u);
    // Reporting the end here lets a read loop stop on a closed stream.
    EXPECT_EQ(f.u32IsEof(), 1u);
    EXPECT_EQ(f.u32GetString(line, 4), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(f.u32PutString(L"x"), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(f.u32Printf(L"%d", 1), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(f.u32Printf("%d", 1), plat::err::INVALID_FUNCTION);
    // These two return no status, and without a stream they must simply do nothing.
    f.Flush();
    f.Rewind();
    // The argument checks come first.
    EXPECT_EQ(f.u32Write("x", 0, &n), plat::err::INVALID_PARAMETER);
    EXPECT_EQ(f.u32Write(nullptr, 1, &n), plat::err::INVALID_PARAMETER);
    EXPECT_EQ(f.u32Read(buf, 1, nullptr), plat::err::INVALID_PARAMETER);
}

TEST(TStreamFile, BytesPositionsAndSize) {
    TStreamFile f;
    ASSERT_EQ(f.u32Open(L"qmstream_bytes.bin", L"w+b"), 0u);
    std::uint32_t n = 0;
    ASSERT_EQ(f.u32Write("0123456789", 10, &n), 0u);
    EXPECT_EQ(n, 10u);
    // C requires a positioning call between writing and reading on one update stream. This one
    // also sets the offset that the size query has to preserve.
    EXPECT_EQ(f.u32SetPointer(3, SEEK_SET), 0u);
    EXPECT_EQ(f.u64GetSize(), 10u);
    EXPECT_EQ(f.i64GetPointer(), 3); // the size left the position alone
    char buf[16] = {};
    ASSERT_EQ(f.u32Read(buf, 4, &n), 0u);
    EXPECT_EQ(std::string(buf, n), "3456");
    // Only the low 32 bits of the offset move.
    EXPECT_EQ(f.u32SetPointer((std::int64_t(1) << 32) + 1, SEEK_SET), 0u);
    // The offset asked for was 4294967297, whose low 32 bits are 1.
    EXPECT_EQ(f.i64GetPointer(), 1);
    // 1 - 20 would lie before the start, and 7 is not a valid origin; both give the same code.
    EXPECT_EQ(f.u32SetPointer(-20, SEEK_CUR), plat::err::SEEK);
    EXPECT_EQ(f.u32SetPointer(0, 7), plat::err::SEEK);
    // 2 back from the end of 10 bytes is offset 8, so a request for 16 bytes yields only "89", and
    // n tells how many arrived.
    EXPECT_EQ(f.u32SetPointer(-2, SEEK_END), 0u);
    ASSERT_EQ(f.u32Read(buf, 16, &n), 0u); // a short read is still a success
    EXPECT_EQ(std::string(buf, n), "89");
    // The end is reported once a read has run into it, and Rewind clears that state along with the
    // position.
    EXPECT_NE(f.u32IsEof(), 0u);
    f.Rewind();
    EXPECT_EQ(f.u32IsEof(), 0u);
    EXPECT_EQ(f.i64GetPointer(), 0);
    f.Close();
    std::remove("qmstream_bytes.bin");
}

TEST(TStreamFile, WideLinesAndFormattedOutput) {
    TStreamFile f;
    ASSERT_EQ(f.u32Open(L"qmstream_text.txt", L"wt"), 0u);
    EXPECT_EQ(f.u32PutString(L"first line\n"), 0u);
    EXPECT_EQ(f.u32Printf(L"%s %d\n", L"second", 2), 0u);
    // %05.1f pads 3.5 with zeros to five characters, giving 003.5.
    EXPECT_EQ(f.u32Printf("%s %05.1f\n", "third", 3.5), 0u);
    std::string big(3000, 'b');
    EXPECT_EQ(f.u32Printf("%s\n", big.c_str()), 0u); // 8-bit output is not cut
    std::wstring wideBig(2000, L'w');
    // Only the first 1023 of the 2000 characters are written. With no newline after them, they
    // form the last line, and the read after that answers HANDLE_EOF.
    EXPECT_EQ(f.u32Printf(L"%s", wideBig.c_str()), 0u); // wide output is
    f.Close();

    ASSERT_EQ(f.u32Open(L"qmstream_text.txt", L"rt"), 0u);
    // Large enough for the 3000-character line with its newline and terminator, so one call
    // returns it whole.
    wchar_t line[4096];
    ASSERT_EQ(f.u32GetString(line, 4096), 0u);
    EXPECT_STREQ(line, L"first line\n");
    ASSERT_EQ(f.u32GetString(line, 4096), 0u);
    EXPECT_STREQ(line, L"second 2\n");
    ASSERT_EQ(f.u32GetString(line, 4096), 0u);
    EXPECT_STREQ(line, L"third 003.5\n");
    ASSERT_EQ(f.u32GetString(line, 4096), 0u);
    EXPECT_EQ(std::wstring(line), std::wstring(3000, L'b') + L"\n");
    ASSERT_EQ(f.u32GetString(line, 4096), 0u);
    EXPECT_EQ(std::wstring(line), std::wstring(1023, L'w'));
    EXPECT_EQ(f.u32GetString(line, 4096), plat::err::HANDLE_EOF);
    f.Close();
    std::remove("qmstream_text.txt");
}

TEST(TStreamFile, ProcessorFaultsInGuardedCallsAre487) {
    TStreamFile f;
    // The fault happens while the name is being read, so no stream may be left behind.
    EXPECT_EQ(f.u32Open(static_cast<const wchar_t*>(bad_pointer()), L"wb"), plat::err::INVALID_ADDRESS);
    EXPECT_EQ(f.lpStream, nullptr);
    ASSERT_EQ(f.u32Open(L"qmstream_fault.bin", L"w+b"), 0u);
    std::uint32_t n = 77;
    EXPECT_EQ(f.u32Write(bad_pointer(), 100, &n), plat::err::INVALID_ADDRESS);
    EXPECT_EQ(f.u32Read(bad_pointer(), 100, &n), plat::err::INVALID_ADDRESS);
    EXPECT_EQ(f.u32Printf("%s", static_cast<const char*>(bad_pointer())), plat::err::INVALID_ADDRESS);
    // The stream is as it was and still works.
    ASSERT_EQ(f.u32Write("ok", 2, &n), 0u);
    EXPECT_EQ(f.u32Printf("%d", 5), 0u);
    f.Close();
    // Exactly the two good outputs are in the file, so the faulting calls added nothing.
    EXPECT_EQ(read_bytes("qmstream_fault.bin"), "ok5");
    std::remove("qmstream_fault.bin");
}
