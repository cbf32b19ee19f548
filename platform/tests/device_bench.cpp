// The floor under device reads: a raw client of the device socket (one request, one answer, no I/O
// thread) against overlapped reads of the layer, 57,344 bytes each, from a server that always has data.
#include "platform/devproto.h"
#include "platform/devserver.h"
#include "platform/io.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace proto = plat::devproto;
// 0xE000 is 57,344, or 56 KiB. Both clients ask for this much, and the server's block has the same
// size, so a read can be answered in full.
constexpr std::uint32_t kReadSize = 0xE000;

// Answers reads from one block filled in the constructor, so that the time measured goes into
// carrying the data and not into making it. Its only state shared between threads while running is
// stop_.
class StreamingServer {
public:
    explicit StreamingServer(const wchar_t* name) : data_(kReadSize, 0x5A) {
        handle_ = plat::dev_server_listen(name);
        if (plat::valid(handle_)) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~StreamingServer() {
        // Set before the wakeup. The other way round, the thread could wake, still read false and
        // go back to waiting until the receive times out.
        stop_.store(true);
        if (thread_.joinable()) {
            plat::dev_server_wakeup(handle_);
            thread_.join();
        }
        // The thread uses the handle until it ends, so closing comes after the join.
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
            // Connects, disconnects, timeouts and wakeups fall through to the next test of stop_.
            // Requests other than reads get no answer, so a client must send nothing else.
            if (r == plat::DEV_REQUEST && req.op == proto::OP_READ) {
                // The smaller of the two sizes: a read of 100 bytes gets 100, and one of 60,000
                // gets the 57,344 there are.
                plat::dev_server_answer(handle_, req.id, 0, data_.data(),
                                        req.length < kReadSize ? req.length : kReadSize);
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

// The raw client connects without the layer, so this must give the same path as the server's
// listen call. A non-empty OV9K_DEVICE_DIR wins; next comes an absolute XDG_RUNTIME_DIR, where
// /run/user/1000 gives /run/user/1000/ov9k/NAME; otherwise user 1000 gets /tmp/ov9k-1000/NAME.
std::string socket_path(const char* name) {
    const char* dir = std::getenv("OV9K_DEVICE_DIR");
    if (dir != nullptr && *dir != '\0') {
        return std::string(dir) + "/" + name;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string d = runtime != nullptr && *runtime == '/' ? std::string(runtime) + "/ov9k"
                                                          : "/tmp/ov9k-" + std::to_string(::geteuid());
    return d + "/" + name;
}

void BM_RawSocketRead(benchmark::State& state) {
    StreamingServer server(L"OV9K_BENCH_RAW");
    // SOCK_SEQPACKET keeps message boundaries, so one receive returns one whole reply and no loop
    // is needed to put it together.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = socket_path("OV9K_BENCH_RAW");
    // Copies at most one byte less than the field holds. The record was zeroed above, so the path
    // stays terminated even when it is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    proto::ReplyHeader hello{};
    // The server greets a new client with a reply header whose status says whether it was
    // accepted. It has to be taken off the socket here, or the first read would receive it as its
    // answer.
    if (!server.ok() || fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::recv(fd, &hello, sizeof hello, 0) != sizeof hello || hello.status != 0) {
        state.SkipWithError("device not available");
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    std::vector<unsigned char> buffer(kReadSize);
    std::uint64_t bytes = 0;
    std::uint32_t id = 1;
    for (auto _ : state) {
        proto::RequestHeader req{proto::OP_READ, id++, 0, kReadSize};
        proto::ReplyHeader h{};
        // The header and the data of one message are received into separate places, so the data
        // lands in the buffer with no second copy.
        iovec iov[2] = {{&h, sizeof h}, {buffer.data(), buffer.size()}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = 2;
        ssize_t n = 0;
        // The count includes the 16 bytes of header, so a full answer is 57,360. Anything under 16
        // ends the run: -1 for an error, 0 for a closed connection, or a message too short to be a
        // reply.
        if (::send(fd, &req, sizeof req, 0) != sizeof req || (n = ::recvmsg(fd, &msg, 0)) < 16) {
            state.SkipWithError("read failed");
            break;
        }
        bytes += static_cast<std::uint64_t>(n - 16);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    ::close(fd);
}

void BM_OverlappedDeviceRead(benchmark::State& state) {
    StreamingServer server(L"OV9K_BENCH_OV");
    plat::Handle h = plat::create_file(L"\\\\.\\OV9K_BENCH_OV", plat::GENERIC_READ, 0, plat::OPEN_EXISTING,
                                       plat::FILE_FLAG_OVERLAPPED);
    plat::Overlapped ov{};
    // A manual-reset event that starts unsignalled, which is why the loop resets it itself.
    ov.hEvent = plat::create_event(1, 0);
    if (!server.ok() || h == plat::INVALID_HANDLE) {
        state.SkipWithError("device not available");
        return;
    }
    std::vector<unsigned char> buffer(kReadSize);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        std::uint32_t n = 0;
        // The event is still signalled from the round before. Without the reset, a wait on a
        // pending read could end before its data is there.
        plat::reset_event(ov.hEvent);
        // A result of 1 means the read finished at once and n is set. A 0 with IO_PENDING is no
        // failure yet: the last argument, 1, makes the next call wait and fill in n. Any other
        // error ends the run.
        if (plat::read_file(h, buffer.data(), kReadSize, &n, &ov) == 0 &&
            (plat::last_error() != plat::err::IO_PENDING ||
             plat::get_overlapped_result(h, &ov, &n, 1) == 0)) {
            state.SkipWithError("read failed");
            break;
        }
        bytes += n;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    plat::close_handle(h);
    plat::close_handle(ov.hEvent);
}

// Measured by the clock on the wall: the server's part runs on another thread, which the CPU time
// of the benchmark's thread would leave out.
BENCHMARK(BM_RawSocketRead)->UseRealTime();
BENCHMARK(BM_OverlappedDeviceRead)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
