// Reads of 57,344 bytes from a device that always has data: through CAsyncFile (overlapped read, event,
// result) against plain synchronous reads of the same kind of device connection, in one run.
#include "QmLib/QmAsyncFile.h"
#include "QmLib/QmSync.h"

#include "platform/devserver.h"
#include "platform/io.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each benchmark starts its own device server on a second thread and opens one client connection
// to it by name, so a timed step covers a request, its answer and the hand-over between two
// threads. The server has to be listening before the client opens. A failed setup or read marks
// the run as skipped with an error. The bytes that really arrived are summed and reported as
// throughput.
constexpr std::uint32_t kReadSize = 0xE000;

// Answers every read at once with as much as was asked for.
class StreamingServer {
public:
    explicit StreamingServer(const wchar_t* name) : data_(kReadSize, 0x5A) {
        handle_ = plat::dev_server_listen(name);
        if (plat::valid(handle_)) {
            thread_ = std::thread([this] { run(); });
        }
    }
    // The flag is set before the wake-up, so the thread finds stop_ true once its receive returns.
    // The handle is closed only after the join, because run() uses it until then.
    ~StreamingServer() {
        stop_.store(true);
        if (thread_.joinable()) {
            plat::dev_server_wakeup(handle_);
            thread_.join();
        }
        if (plat::valid(handle_)) {
            plat::close_handle(handle_);
        }
    }
    bool ok() const { return plat::valid(handle_); }

private:
    void run() {
        while (!stop_.load()) {
            plat::DevRequest req{};
            std::uint32_t r = plat::dev_server_receive(handle_, &req, 1000);
            if (r == plat::DEV_REQUEST && req.op == plat::devproto::OP_READ) {
                // data_ holds 57,344 bytes, so a longer request is cut to that, while a request
                // for 4,096 gets 4,096.
                std::uint32_t n = req.length < kReadSize ? req.length : kReadSize;
                plat::dev_server_answer(handle_, req.id, 0, data_.data(), n);
            } else if (r == plat::DEV_FAILED) {
                return;
            }
        }
    }
    std::vector<unsigned char> data_;
    plat::Handle handle_ = plat::INVALID_HANDLE;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

void BM_AsyncFileRead(benchmark::State& state) {
    // Declared before the file so that it is destroyed after it: the connection closes while the
    // server still exists.
    StreamingServer server(L"QMLIB_BENCH_ASYNC");
    CAsyncFile file;
    CEvent readEvent, stop;
    CEventPool pool;
    // Success is 0 for the event calls but 1 for opening the file. The chain also fixes the order:
    // readEvent is created before the file receives it.
    if (!server.ok() || readEvent.dwCreate(1, 0) != 0 || stop.dwCreate(1, 0) != 0 ||
        file.dwCreate(L"\\\\.\\QMLIB_BENCH_ASYNC", 1) != 0 || file.dwSetReadEvent(&readEvent) != 0) {
        state.SkipWithError("device not available");
        return;
    }
    // The order matters: stop goes in first and readEvent second, and the loop below takes only 1
    // from dwWait as a finished read.
    pool.dwAdd(&stop);
    pool.dwAdd(&readEvent);
    std::vector<unsigned char> buffer(kReadSize);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        if (file.dwRead(buffer.data(), kReadSize) != 0 || pool.dwWait(0, plat::INFINITE) != 1 ||
            file.dwGetReadResult(0) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        bytes += file.dwBytesRead;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_PlainRead(benchmark::State& state) {
    StreamingServer server(L"QMLIB_BENCH_PLAIN");
    plat::Handle h =
        plat::create_file(L"\\\\.\\QMLIB_BENCH_PLAIN", plat::GENERIC_READ, 0, plat::OPEN_EXISTING, 0);
    if (!server.ok() || h == plat::INVALID_HANDLE) {
        state.SkipWithError("device not available");
        return;
    }
    std::vector<unsigned char> buffer(kReadSize);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        std::uint32_t n = 0;
        // Zero means failure here, the reverse of dwRead above. Without an overlapped structure
        // the call returns with n already filled in.
        if (plat::read_file(h, buffer.data(), kReadSize, &n, nullptr) == 0) {
            state.SkipWithError("read failed");
            break;
        }
        bytes += n;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    plat::close_handle(h);
}

// Wall-clock time is needed because the benchmark thread sleeps while the server thread works; its
// own processor time would miss that part.
BENCHMARK(BM_AsyncFileRead)->UseRealTime();
BENCHMARK(BM_PlainRead)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
