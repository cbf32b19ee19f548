// The report printer: each row's form and arguments reach the program's log as the row says.
#include "capture/ReportText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using capture::ReportArgs;
using capture::ReportId;
using capture::ReportTable;

namespace {

std::string show(const char* s) {
    return std::string("'") + s + "'";
}
// The L prefix keeps a wide text apart from an 8-bit one in the recorded call. The cast below
// drops high bits, so expected texts must stay ASCII.
std::string show(const wchar_t* s) {
    std::string out = "L'";
    for (; *s != 0; ++s) {
        out += static_cast<char>(*s);
    }
    return out + "'";
}
std::string show(int v) {
    return std::to_string(v);
}

// Records every call: its printer, its text and its arguments.
struct RecordingLog {
    std::vector<std::string> calls;

    template <class Text, class... Args> void PrintInfo(const Text* text, Args... args) {
        // The fold puts a space before each argument and ends in "", so a call without arguments
        // records the quoted text alone.
        calls.push_back("info " + show(text) + ((" " + show(args)) + ... + ""));
    }
    // The status is a fixed parameter, recorded before the text. A row that also asks for it as an
    // argument shows it twice: status 8 gives "error 8 'event %d' 8".
    template <class Text, class... Args>
    void PrintError(const Text* text, std::uint32_t status, Args... args) {
        calls.push_back("error " + std::to_string(status) + " " + show(text) +
                        ((" " + show(args)) + ... + ""));
    }
};

// A log of wide texts only.
struct WideLog {
    std::vector<std::string> calls;
    // Takes wide texts only: a const char* does not convert, so PrintReport compiles for this log
    // only if it never instantiates a call with an 8-bit text.
    template <class... Args> void PrintInfo(const wchar_t* text, Args...) { calls.push_back(show(text)); }
    template <class... Args> void PrintError(const wchar_t* text, std::uint32_t, Args...) {
        calls.push_back(show(text));
    }
};

// Gives every slot a row carrying its own id, because IsReportTable refuses a row whose id is not
// its index. The other tables start from this one and change single rows.
constexpr ReportTable silent_table() {
    ReportTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = capture::NoText(static_cast<ReportId>(i));
    }
    return t;
}

constexpr ReportTable sample_table() {
    ReportTable t = silent_table();
    // The index comes from the row's own id, so the two cannot disagree. Ids not set here, such as
    // Resumed, stay silent.
    auto set = [&t](const capture::ReportText& row) { t[static_cast<std::size_t>(row.id)] = row; };
    set(capture::ErrorText(ReportId::OpenFailed, L"open '%s'", ReportArgs::Device));
    set(capture::InfoText(ReportId::VersionMain, L"version %d.%d.%d.%d", ReportArgs::Version));
    set(capture::ErrorText(ReportId::VersionFailed, "no version"));
    set(capture::InfoText(ReportId::Started, L"started '%s'", ReportArgs::Device));
    set(capture::ErrorText(ReportId::CreateReadEvent, "event %d", ReportArgs::Status));
    set(capture::BareErrorText(ReportId::PoolOverflow, "overflow"));
    set(capture::InfoText(ReportId::Paused, "paused"));
    return t;
}
constexpr ReportTable kSample = sample_table();
static_assert(capture::IsReportTable<wchar_t>(kSample));

struct Case {
    ReportId id;
    std::uint32_t status;
    const char* expected; // "" when nothing is printed
};

class PrintReport : public ::testing::TestWithParam<Case> {};

TEST_P(PrintReport, RowReachesTheLog) {
    const std::int32_t version[4] = {1, 9, 0, 1};
    RecordingLog log;
    capture::PrintReport(kSample, log, GetParam().id, L"dev", GetParam().status, version);
    // An empty expected text becomes an empty list, so the case demands no call at all rather than
    // one call with an empty record.
    const std::vector<std::string> expected = *GetParam().expected != 0
                                                  ? std::vector<std::string>{GetParam().expected}
                                                  : std::vector<std::string>{};
    EXPECT_EQ(log.calls, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrintReport,
    ::testing::Values(Case{ReportId::OpenFailed, 2, "error 2 L'open '%s'' L'dev'"},
                      Case{ReportId::VersionMain, 0, "info L'version %d.%d.%d.%d' 1 9 0 1"},
                      Case{ReportId::VersionFailed, 31, "error 31 'no version'"},
                      Case{ReportId::Started, 0, "info L'started '%s'' L'dev'"},
                      Case{ReportId::CreateReadEvent, 8, "error 8 'event %d' 8"},
                      Case{ReportId::PoolOverflow, 0, "error 0 'overflow'"},
                      Case{ReportId::Paused, 0, "info 'paused'"}, Case{ReportId::Resumed, 0, ""}));

TEST(PrintReportVersion, WithoutPartsPrintsNothing) {
    RecordingLog log;
    // The version argument is left out here, so a row that needs the four parts must be skipped
    // instead of printed without them.
    capture::PrintReport(kSample, log, ReportId::VersionMain, L"dev", 0);
    EXPECT_TRUE(log.calls.empty());
}

TEST(PrintReportKinds, LogTakesOnlyTheTextsItCanPrint) {
    WideLog log;
    capture::PrintReport(kSample, log, ReportId::Started, L"dev", 0);
    capture::PrintReport(kSample, log, ReportId::Paused, L"dev", 0); // an 8-bit text
    // Only the wide Started row is recorded; Paused has an 8-bit text and must be dropped without
    // a call.
    EXPECT_EQ(log.calls, std::vector<std::string>{"L'started '%s''"});
    static_assert(!capture::IsReportTable<wchar_t, false, true>(kSample), "8-bit rows for a wide log");
}

// Puts the row for Stopped into slot 0, which is wrong as long as Stopped's value is not 0.
constexpr ReportTable misplaced_table() {
    ReportTable t = silent_table();
    t[0] = capture::InfoText(ReportId::Stopped, "stopped");
    return t;
}
// The row is in its right place, so only the character type of the device name decides: char is
// accepted and wchar_t refused.
constexpr ReportTable narrow_device_table() {
    ReportTable t = silent_table();
    t[static_cast<std::size_t>(ReportId::Started)] =
        capture::InfoText(ReportId::Started, "started '%s'", ReportArgs::Device);
    return t;
}
// Fills the row directly, with a printing form but both text pointers null.
constexpr ReportTable textless_table() {
    ReportTable t = silent_table();
    t[0] = capture::ReportText{ReportId::OpenFailed, capture::ReportForm::Info, ReportArgs::None, nullptr,
                               nullptr};
    return t;
}

// The checks run at compile time, so a wrong verdict breaks the build and the body only reports
// success. The silent table passes first, which shows that each refusal comes from the one row
// changed in it.
TEST(ReportTable, RefusesTablesThatWouldPrintWrongly) {
    static_assert(capture::IsReportTable<char>(silent_table()));
    static_assert(!capture::IsReportTable<char>(misplaced_table()), "a row out of its id's place");
    static_assert(capture::IsReportTable<char>(narrow_device_table()));
    static_assert(!capture::IsReportTable<wchar_t>(narrow_device_table()), "a wide name in an 8-bit text");
    static_assert(!capture::IsReportTable<char>(textless_table()), "a printed row without a text");
    SUCCEED();
}

} // namespace
