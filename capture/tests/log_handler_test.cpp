// CLogHandler against a running stand-in driver: start and stop order, version requests, the read rules,
// pausing, the final drain, pool overflow, a print thread that will not end and a wrong magic.
#include "boardsim/simrunner.h"
#include "capture/LogHandler.h"
#include "ov9ktest/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using capture::ReportId;

namespace {

// Only a safety net: a loaded machine may be slow, a fault shows as an event that never comes.
constexpr std::uint32_t kSafetyMs = 60000;

// What the handler told the program, in the order it told it.
struct Event {
    bool message = false;
    ReportId id = ReportId::Started;
    std::uint32_t status = 0;
    std::string text;                  // a message's text (the bytes after the header, up to the NUL)
    const unsigned char* at = nullptr; // where the message lay
    std::uint64_t ms = 0;              // when it was told (tick count)
};

struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;
    std::int32_t words[4] = {};
    std::string blockOn; // OnMessage of this text waits for `gate`
    CEvent gate;
    // A slow console: OnMessage writes each message under `console`, taking `slowMs` (0: at once).
    std::uint32_t slowMs = 0;
    std::mutex console;
    std::atomic<int> writing{0};

    Recorder() { gate.dwCreate(1, 0); }

    void add(Event e) {
        e.ms = plat::tick_count64();
        {
            std::lock_guard<std::mutex> g(lock);
            events.push_back(e);
        }
        changed.notify_all();
    }
    bool wait_for(const std::function<bool()>& done, std::uint32_t ms = kSafetyMs) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(ms), done);
    }
    int count(ReportId id) {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [id](const Event& e) { return !e.message && e.id == id; }));
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const Event& e : events) {
            if (e.message) {
                out.push_back(e.text);
            }
        }
        return out;
    }
    std::vector<Event> snapshot() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
};

template <std::uint32_t Buffers = 8, std::uint32_t PrintWait = 5000> struct TestProgram {
    using Char = char;
    static constexpr std::uint32_t PoolCapacity = 32;
    static constexpr std::uint32_t BufferCount = Buffers;
    static constexpr std::uint32_t BufferSize = 4096;
    static constexpr std::uint32_t DeviceNameLength = 64;
    static constexpr std::uint32_t ReadStopWaitMs = 5000;
    static constexpr std::uint32_t PrintStopWaitMs = PrintWait;
    static constexpr std::uint32_t StopSleepMs = 0;
    struct ConsumerData {
        Recorder* rec = nullptr;
    };
    struct FilterData {};
    using Handler = capture::CLogHandler<TestProgram>;

    static void Report(Handler& h, ReportId id, std::uint32_t status) {
        Event e;
        e.id = id;
        e.status = status;
        h.Consumer().rec->add(e);
    }
    static void ReportVersion(Handler& h, ReportId id, const std::int32_t words[4]) {
        Recorder* rec = h.Consumer().rec;
        {
            std::lock_guard<std::mutex> g(rec->lock);
            std::copy(words, words + 4, rec->words);
        }
        Event e;
        e.id = id;
        rec->add(e);
    }
    static void OnMessage(Handler& h, const unsigned char* message, std::uint32_t size) {
        Recorder* rec = h.Consumer().rec;
        Event e;
        e.message = true;
        e.at = message;
        for (std::uint32_t i = ov9k::LOG_MESSAGE_HEADER_SIZE; i < size && message[i] != 0; ++i) {
            e.text += static_cast<char>(message[i]);
        }
        bool block = false;
        {
            std::lock_guard<std::mutex> g(rec->lock);
            block = !rec->blockOn.empty() && rec->blockOn == e.text;
        }
        if (rec->slowMs != 0) {
            std::lock_guard<std::mutex> g(rec->console);
            ++rec->writing;
            plat::sleep_ms(rec->slowMs); // the write itself, not a wait for another thread
            --rec->writing;
        }
        rec->add(e);
        if (block) {
            rec->gate.dwWait(plat::INFINITE); // no lock held: the thread may be terminated here
        }
    }
};

const char kTracer[] = "\\\\.\\ORVEL9K_TRACER";

// One stand-in per test, with the test's own scenario.
class LogHandler : public ::testing::Test {
protected:
    bool serve(const std::string& scenarioText, std::vector<std::string> args = {}) {
        const std::string path = folder.file("scenario.txt");
        std::ofstream(path) << scenarioText;
        args.insert(args.begin(), {"--quiet", "--scenario", path});
        return sim.start(args);
    }
    void TearDown() override { sim.stop(); }

    template <class H> void attach(H& h) { h.Consumer().rec = &rec; }
    bool has_text(const std::string& text) {
        auto t = rec.texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }

    ov9ktest::TempFolder folder{"log-handler-" + ov9ktest::test_name()};
    ov9k::simrunner::Server sim;
    Recorder rec;
};

std::string txt(const char* time, const std::string& text, const std::string& extra = "") {
    return std::string(time) + " TRACER txt handle=1 text=\"" + text + "\"" + extra + "\n";
}

TEST_F(LogHandler, MissingDeviceFailsTheStartAndStopReportsNothing) {
    ASSERT_TRUE(serve(""));
    TestProgram<>::Handler h;
    attach(h);
    EXPECT_EQ(h.dwStart("\\\\.\\ORVEL9K_NO_SUCH_DEVICE"), plat::err::FILE_NOT_FOUND);
    h.Stop();
    auto events = rec.snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, ReportId::OpenFailed);
    EXPECT_EQ(events[0].status, plat::err::FILE_NOT_FOUND);
    EXPECT_STREQ(h.pszDeviceName(), "\\\\.\\ORVEL9K_NO_SUCH_DEVICE");
}

TEST_F(LogHandler, LongDeviceNameIsCutToItsField) {
    ASSERT_TRUE(serve(""));
    TestProgram<>::Handler h;
    attach(h);
    std::string name(200, 'x');
    EXPECT_NE(h.dwStart(name.c_str()), 0u);
    EXPECT_EQ(std::string(h.pszDeviceName()), std::string(63, 'x'));
}

TEST_F(LogHandler, StartsAndStopsWithReportsInOrder) {
    ASSERT_TRUE(serve(txt("0", "one") + txt("0", "two")));
    {
        TestProgram<>::Handler h;
        attach(h);
        ASSERT_EQ(h.dwStart(kTracer), 0u);
        ASSERT_TRUE(rec.wait_for([&] { return rec.texts().size() == 2; }));
        h.Stop();
        h.Stop(); // a second stop (and the destructor's) does nothing more
    }
    // The print thread may hand over "one" before dwStart has reported the start: nothing orders the two.
    auto events = rec.snapshot();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(rec.count(ReportId::Started), 1);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(events[3].message);
    EXPECT_EQ(events[3].id, ReportId::Stopped);
}

struct VersionCase {
    const char* name;
    std::vector<std::string> simArgs;
    std::string scenario;
    ReportId expected;
    std::int32_t words[4];
    std::uint32_t status;
};

TEST_F(LogHandler, VersionRequests) {
    const VersionCase cases[] = {
        {"main answered", {"--driver-version", "2.3.4.5"}, "", ReportId::VersionMain, {2, 3, 4, 5}, 0},
        {"small driver",
         {"--small-driver", "--driver-version", "7.6.5.4"},
         "",
         ReportId::VersionSmall,
         {7, 6, 5, 4},
         0},
        {"both refused", {}, "0 TRACER refuse code=any status=31 count=0\n", ReportId::VersionFailed, {}, 31},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim.stop();
        ASSERT_TRUE(serve(c.scenario, c.simArgs));
        Recorder local;
        TestProgram<>::Handler h;
        h.Consumer().rec = &local;
        ASSERT_EQ(h.dwStart(kTracer), 0u);
        EXPECT_EQ(h.dwGetDriverVersion(), c.status);
        h.Stop();
        auto events = local.snapshot();
        std::vector<ReportId> versions;
        for (const Event& e : events) {
            if (!e.message && e.id != ReportId::Started && e.id != ReportId::Stopped) {
                versions.push_back(e.id);
                EXPECT_EQ(e.status, c.status);
            }
        }
        ASSERT_EQ(versions.size(), 1u) << "one version report, the small request only after a refusal";
        EXPECT_EQ(versions[0], c.expected);
        if (c.status == 0) {
            EXPECT_EQ(std::vector<std::int32_t>(local.words, local.words + 4),
                      std::vector<std::int32_t>(c.words, c.words + 4));
        }
    }
}

// Empty reads are handed on and their buffers come back: with two buffers, two empty reads that kept theirs
// would leave none for "after".
TEST_F(LogHandler, EmptyReadsAreHandedOnAndReadingGoesOn) {
    ASSERT_TRUE(
        serve(txt("0", "before") + "10 TRACER zero-read\n" + "20 TRACER zero-read\n" + txt("30", "after")));
    TestProgram<2>::Handler h;
    attach(h);
    ASSERT_EQ(h.dwStart(kTracer), 0u);
    ASSERT_TRUE(rec.wait_for([&] { return rec.texts().size() == 2; }));
    h.Stop();
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"before", "after"}));
    auto events = rec.snapshot();
    for (const Event& e : events) {
        EXPECT_TRUE(e.message || e.id == ReportId::Started || e.id == ReportId::Stopped ||
                    e.id == ReportId::PoolOverflow)
            << "report " << static_cast<int>(e.id);
    }
}

TEST_F(LogHandler, PendingReadIsCancelledAtStop) {
    ASSERT_TRUE(serve(txt("0", "one") + "10 TRACER hold-read\n"));
    TestProgram<>::Handler h;
    attach(h);
    ASSERT_EQ(h.dwStart(kTracer), 0u);
    ASSERT_TRUE(rec.wait_for([&] { return has_text("one"); }));
    h.Stop();
    EXPECT_EQ(rec.count(ReportId::ReadThreadTerminated), 0);
    EXPECT_EQ(rec.count(ReportId::PrintThreadTerminated), 0);
    EXPECT_EQ(rec.snapshot().back().id, ReportId::Stopped);
}

// The pause is seen at the top of the read loop. With two buffers and the printer held on "one", the read
// thread waits inside its query for a free buffer, so a pause asked for then is seen as soon as the printer
// lets go, whatever the timing.
void pause_while_the_pool_is_full(TestProgram<2>::Handler& h, Recorder& rec) {
    ASSERT_TRUE(rec.wait_for([&] { return rec.count(ReportId::PoolOverflow) >= 1; }));
    h.Pause();
    rec.gate.Set();
    ASSERT_TRUE(rec.wait_for([&] { return rec.count(ReportId::Paused) == 1; }));
}

TEST_F(LogHandler, StopWhilePausedResumesOnceAndEnds) {
    ASSERT_TRUE(serve(txt("0", "one") + txt("0", "two") + txt("0", "three")));
    rec.blockOn = "one";
    TestProgram<2>::Handler h;
    attach(h);
    ASSERT_EQ(h.dwStart(kTracer), 0u);
    ASSERT_NO_FATAL_FAILURE(pause_while_the_pool_is_full(h, rec));
    h.Stop();
    EXPECT_EQ(rec.count(ReportId::Paused), 1);
    EXPECT_EQ(rec.count(ReportId::Resumed), 1);
    EXPECT_EQ(rec.count(ReportId::ReadThreadTerminated), 0);
    EXPECT_EQ(rec.snapshot().back().id, ReportId::Stopped);
}

TEST_F(LogHandler, PauseAndResumeKeepTheMessages) {
    ASSERT_TRUE(serve(txt("0", "one") + txt("0", "two") + txt("0", "three") + txt("0", "four")));
    rec.blockOn = "one";
    TestProgram<2>::Handler h;
    attach(h);
    ASSERT_EQ(h.dwStart(kTracer), 0u);
    ASSERT_NO_FATAL_FAILURE(pause_while_the_pool_is_full(h, rec));
    h.Resume();
    ASSERT_TRUE(rec.wait_for([&] { return rec.texts().size() == 4; }));
    h.Stop();
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(rec.count(ReportId::Resumed), 1);
}

// The pool is full (the printer holds one buffer, the other is filled) when Stop comes: everything filled is
// still printed, in order, before the stop is reported.
TEST_F(LogHandler, FilledMessagesArePrintedBeforeTheStopReport) {
    ASSERT_TRUE(serve(txt("0", "m1") + txt("0", "m2") + txt("+", "m3") + txt("0", "m4")));
    rec.blockOn = "m1";
    TestProgram<2>::Handler h;
    attach(h);
    ASSERT_EQ(h.dwStart(kTracer), 0u);
    ASSERT_TRUE(rec.wait_for([&] { return rec.count(ReportId::PoolOverflow) >= 1; }));
    std::thread stopper([&] { h.Stop(); });
    rec.gate.Set();
    stopper.join();
    auto events = rec.snapshot();
    std::vector<std::string> texts = rec.texts();
    // m4 is read as well when the printer frees a buffer before the stop reaches the read thread.
    const std::vector<std::string> filled{"m1", "m2", "m3"}, andTheNext{"m1", "m2", "m3", "m4"};
    EXPECT_TRUE(texts == filled || texts == andTheNext) << ::testing::PrintToString(texts);
    EXPECT_EQ(events.back().id, ReportId::Stopped);
    EXPECT_FALSE(events.back().message);
    EXPECT_EQ(rec.count(ReportId::PrintThreadTerminated), 0);
}

TEST_F(LogHandler, PoolOverflowWaitsAndResumesWithTheBufferFreedFirst) {
    std::string scenario;
    for (int i = 1; i <= 6; ++i) {
        scenario += txt("0", "m" + std::to_string(i));
    }
    ASSERT_TRUE(serve(scenario));
    rec.blockOn = "m1";
    TestProgram<2>::Handler h;
    attach(h);
    ASSERT_EQ(h.dwStart(kTracer), 0u);
    ASSERT_TRUE(rec.wait_for([&] { return rec.count(ReportId::PoolOverflow) >= 2; }));
    rec.gate.Set();
    ASSERT_TRUE(rec.wait_for([&] { return rec.texts().size() == 6; }));
    h.Stop();
    auto events = rec.snapshot();
    std::vector<const unsigned char*> at;
    std::vector<std::uint64_t> overflows;
    for (const Event& e : events) {
        if (e.message) {
            at.push_back(e.at);
        } else if (e.id == ReportId::PoolOverflow) {
            overflows.push_back(e.ms);
        }
    }
    // Retried about once a second while the printer holds its buffer: never sooner (a busy machine only
    // makes the gaps longer; the margin covers the tick's granularity).
    for (std::size_t i = 1; i < overflows.size(); ++i) {
        EXPECT_GE(overflows[i] - overflows[i - 1], 900u) << "report " << i + 1;
    }
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6"}));
    ASSERT_EQ(at.size(), 6u);
    EXPECT_NE(at[0], at[1]);
    // m1's buffer was freed first, so the read after the overflow went into it.
    for (std::size_t i = 2; i < at.size(); ++i) {
        EXPECT_EQ(at[i], at[i % 2]) << "message " << i + 1;
    }
}

// A printer that writes slowly but goes on (a console that takes each byte apart): the stop's wait ends
// with buffers still filled, and the print thread leaves them between two messages instead of being ended
// inside a write, where it would keep the console's lock (or, where ending a thread waits for it to reach
// a wait, go on printing from a pool already released). Each read holds 40 messages.
TEST_F(LogHandler, APrintThreadStillWritingAtItsStopLeavesTheRestBetweenTwoMessages) {
    std::string scenario;
    for (int read = 0; read < 8; ++read) {
        for (int i = 0; i < 40; ++i) {
            scenario += txt(i == 0 ? "0" : "+", "m" + std::to_string(read * 40 + i));
        }
    }
    ASSERT_TRUE(serve(scenario));
    rec.slowMs = 20;
    {
        TestProgram<8, 200>::Handler h;
        attach(h);
        ASSERT_EQ(h.dwStart(kTracer), 0u);
        ASSERT_TRUE(rec.wait_for([&] { return has_text("m0"); }));
        h.Stop();
        EXPECT_EQ(rec.writing.load(), 0) << "the print thread is still inside a message";
        EXPECT_TRUE(rec.console.try_lock()) << "the console's lock is held for good";
        rec.console.unlock();
        EXPECT_LT(rec.texts().size(), 320u) << "the whole drain outlasted the stop's wait";
        EXPECT_TRUE(h.blStoppedEarly()) << "records read were left unprinted, yet the run counts as whole";
    }
    EXPECT_EQ(rec.count(ReportId::PrintThreadTerminated), 1);
    EXPECT_EQ(rec.snapshot().back().id, ReportId::Stopped);
}

#ifndef _WIN32
// On Windows the print thread is ended with TerminateThread, which leaves whatever it held (the C runtime's
// and the test's locks, its stack) behind for the rest of this process; the POSIX layer unwinds it at its
// wait instead, so only there can the case run safely inside the test process.
TEST_F(LogHandler, PrintThreadThatWillNotEndIsTerminated) {
    ASSERT_TRUE(serve(txt("0", "stuck") + txt("0", "later")));
    rec.blockOn = "stuck";
    {
        TestProgram<8, 200>::Handler h;
        attach(h);
        ASSERT_EQ(h.dwStart(kTracer), 0u);
        ASSERT_TRUE(rec.wait_for([&] { return has_text("stuck"); }));
        h.Stop();
        EXPECT_TRUE(h.blStoppedEarly()) << "\"later\" was left unprinted, yet the run counts as whole";
    }
    rec.gate.Set();
    EXPECT_EQ(rec.count(ReportId::PrintThreadTerminated), 1);
    EXPECT_EQ(rec.count(ReportId::ReadThreadTerminated), 0);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"stuck"});
    EXPECT_EQ(rec.snapshot().back().id, ReportId::Stopped);
}
#endif

// "bad" carries a wrong magic in the middle of the first read; "next" comes in a read of its own.
const std::string kWrongMagic = txt("0", "first") + txt("+", "bad", " magic=0x12345678") +
                                txt("+", "dropped") + txt("20", "next") + txt("40", "more") +
                                txt("60", "most");

TEST_F(LogHandler, WrongMagicIsReportedAndDropsOnlyTheRestOfItsBuffer) {
    ASSERT_TRUE(serve(kWrongMagic));
    TestProgram<2>::Handler h;
    attach(h);
    ASSERT_EQ(h.dwStart(kTracer), 0u);
    ASSERT_TRUE(rec.wait_for([&] { return rec.texts().size() == 4; }));
    h.Stop();
    // Four reads through two buffers: the buffer of the wrong magic went back to the pool. (Whether the
    // printer kept up with the reads, or the pool overflowed meanwhile, is the machine's timing.)
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"first", "next", "more", "most"}));
    auto events = rec.snapshot();
    ASSERT_EQ(rec.count(ReportId::WrongMagic), 1);
    // Reported after the message before it and before the one after it.
    std::vector<std::string> order;
    for (const Event& e : events) {
        if (e.message) {
            order.push_back(e.text);
        } else if (e.id == ReportId::WrongMagic) {
            order.push_back("<wrong magic>");
            EXPECT_EQ(e.status, plat::err::INVALID_BLOCK);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "<wrong magic>", "next", "more", "most"}));
    EXPECT_EQ(rec.count(ReportId::PrintThreadTerminated), 0);
    EXPECT_EQ(events.back().id, ReportId::Stopped);
}

} // namespace
