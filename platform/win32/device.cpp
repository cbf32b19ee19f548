// Device handles served by the stand-in over a message-mode named pipe (devproto.h), with the same
// semantics as the POSIX client: requests carry identifiers, one I/O thread per handle takes the answers
// and completes the caller's overlapped records.
#include "io_win32.h"
#include "platform/devproto.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plat::win32 {

namespace proto = plat::devproto;

namespace {

std::uint32_t fail(std::uint32_t code) {
    SetLastError(code);
    return code;
}

// Starting: registered, not yet answered. Pending: the server has answered ERROR_IO_PENDING and
// the final answer is still to come. Done: the result is fixed and the request has left the map.
enum class State { Starting, Pending, Done };

// One operation, shared by the submitting thread and the I/O thread. `buffer` and `ov` belong to
// the caller and must stay valid until complete() has run, because the answer is written straight
// into them.
struct Request {
    std::uint32_t id = 0;
    std::uint32_t op = 0;
    void* buffer = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t asked = 0;
    Overlapped* ov = nullptr;
    // The submitting thread: cancel() takes back only the requests of the thread that calls it.
    DWORD owner = 0;
    State state = State::Starting;
    std::uint32_t status = 0;
    std::uint32_t bytes = 0;
};

// Waits for an overlapped operation on `h`; false with the error set when it failed. With a `stop` event,
// the operation is cancelled when that is set first.
bool finish(HANDLE h, OVERLAPPED& ov, BOOL started, DWORD& bytes, HANDLE stop = nullptr) {
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    if (stop != nullptr) {
        HANDLE both[2] = {ov.hEvent, stop};
        // When both events are set the wait reports the lower index, so an operation that has
        // already finished is not cancelled.
        if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIoEx(h, &ov);
        }
    }
    // Waits even after a cancel: the system may use `ov` and the data buffer until the operation
    // has really ended, and both may be gone once the caller returns.
    return GetOverlappedResult(h, &ov, &bytes, TRUE) != FALSE;
}

// Callers register a request under `m`, send it under `sendLock` and wait on `cv`; the I/O thread
// matches each answer to its request by identifier and completes it. `m` guards the map, the
// request states, `nextId`, `closed` and `broken`. `sendLock` keeps messages whole and the pipe
// open during a write. `m` is not held while sending, so a blocked write does not keep the I/O
// thread from taking answers.
struct Device : Emulated {
    Device(HANDLE p, bool r, bool w)
        : Emulated(Kind::Device), pipe(p), canRead(r), canWrite(w), inbox(proto::MAX_MESSAGE) {
        ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Device() override {
        shut();
        for (HANDLE e : {ioEvent, stopEvent}) {
            if (e != nullptr) {
                CloseHandle(e);
            }
        }
    }

    // The thread uses a bare `this`, so the object must outlive it; shut() joins it before the
    // destructor closes the events.
    void start() {
        io = std::thread([this] { run(); });
    }

    // The order matters. `closed` is set first, so that new requests are refused and the waiting
    // ones end as aborted. `m` is released before the join, because run() takes it on its way out.
    // The pipe is closed last, under `sendLock`, and the null tells a later send_request that it
    // is gone. A second call returns at once.
    void shut() override {
        {
            std::lock_guard<std::mutex> lock(m);
            if (closed) {
                return;
            }
            closed = true;
        }
        SetEvent(stopEvent);
        if (io.joinable()) {
            io.join();
        }
        std::lock_guard<std::mutex> lock(sendLock);
        CloseHandle(pipe);
        pipe = nullptr;
    }

    // The caller holds `m`. This is the single place where a request becomes Done.
    void complete(Request& r, std::uint32_t status, std::uint32_t bytes) {
        auto found = requests.find(r.id);
        // The map may hold the last reference once an overlapped submit has returned; without
        // `keep`, the erase would destroy `r` while it is still in use.
        std::shared_ptr<Request> keep = found != requests.end() ? found->second : nullptr;
        r.state = State::Done;
        r.status = status;
        r.bytes = bytes;
        requests.erase(r.id);
        if (r.ov != nullptr) {
            // The event is read before the status is stored: once Internal is final, the caller
            // may reuse its record. The byte count goes in before the status, and the event is set
            // after it, so whoever sees either one finds the result ready.
            Handle event = r.ov->hEvent;
            r.ov->InternalHigh = bytes;
            std::atomic_ref<std::uintptr_t>(r.ov->Internal).store(status, std::memory_order_release);
            if (valid(event)) {
                SetEvent(static_cast<HANDLE>(event));
            }
        }
        cv.notify_all();
    }

    void run() {
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = ioEvent;
            ResetEvent(ioEvent);
            DWORD n = 0;
            BOOL started = ReadFile(pipe, inbox.data(), static_cast<DWORD>(inbox.size()), nullptr, &ov);
            bool ok = finish(pipe, ov, started, n, stopEvent);
            // Each read that still reports ERROR_MORE_DATA leaves part of the same message in the
            // pipe. Without draining it, the next read would take that remainder for a new header.
            if (!ok && GetLastError() == ERROR_MORE_DATA) {
                // Bigger than any answer may be: take the rest and drop it.
                std::vector<unsigned char> rest(64 * 1024);
                for (;;) {
                    OVERLAPPED o2{};
                    o2.hEvent = ioEvent;
                    ResetEvent(ioEvent);
                    DWORD k = 0;
                    BOOL s2 = ReadFile(pipe, rest.data(), static_cast<DWORD>(rest.size()), nullptr, &o2);
                    if (finish(pipe, o2, s2, k, stopEvent) || GetLastError() != ERROR_MORE_DATA) {
                        break;
                    }
                }
                continue;
            }
            if (!ok) {
                break;
            }
            if (n < sizeof(proto::ReplyHeader)) {
                continue;
            }
            proto::ReplyHeader h;
            std::memcpy(&h, inbox.data(), sizeof h);
            const std::uint32_t data = n - static_cast<std::uint32_t>(sizeof h);
            std::lock_guard<std::mutex> lock(m);
            auto it = requests.find(h.id);
            // No such request: for instance, the answer to one that cancel() has already
            // completed. It is dropped.
            if (it == requests.end()) {
                continue;
            }
            Request& r = *it->second;
            // Not the final answer. The request stays in the map; only a submit with an overlapped
            // record returns on this, the others go on waiting.
            if (h.status == ERROR_IO_PENDING) {
                if (r.state == State::Starting) {
                    r.state = State::Pending;
                    cv.notify_all();
                }
                continue;
            }
            if (h.status != 0) {
                complete(r, h.status, 0);
            } else if (r.op == proto::OP_WRITE) {
                // The count is capped at what was asked, so a write of 10 bytes never reports more
                // than 10.
                complete(r, 0, h.info < r.asked ? h.info : r.asked);
            } else if (data > r.capacity) {
                // The answer is cut to the buffer: 100 bytes for a capacity of 64 give 64 bytes
                // and ERROR_MORE_DATA.
                std::memcpy(r.buffer, inbox.data() + sizeof h, r.capacity);
                complete(r, ERROR_MORE_DATA, r.capacity);
            } else {
                if (data > 0) {
                    std::memcpy(r.buffer, inbox.data() + sizeof h, data);
                }
                complete(r, 0, data);
            }
        }
        std::lock_guard<std::mutex> lock(m);
        // With this thread ending, no answer can arrive any more, so later submits are refused and
        // the waiting requests are failed here. complete() erases from the map, hence the fresh
        // begin() each time round.
        broken = true;
        const std::uint32_t status = closed ? ERROR_OPERATION_ABORTED : ERROR_BROKEN_PIPE;
        while (!requests.empty()) {
            std::shared_ptr<Request> r = requests.begin()->second;
            complete(*r, status, 0);
        }
    }

    bool send_request(const proto::RequestHeader& h, const void* data, std::uint32_t size) {
        // Header and data go out in one write, because a message-mode pipe makes each write one
        // message.
        std::vector<unsigned char> msg(sizeof h + size);
        std::memcpy(msg.data(), &h, sizeof h);
        if (size > 0) {
            std::memcpy(msg.data() + sizeof h, data, size);
        }
        std::lock_guard<std::mutex> lock(sendLock);
        if (pipe == nullptr) {
            fail(ERROR_INVALID_HANDLE);
            return false;
        }
        // An event of its own: `ioEvent` is in use by the read that the I/O thread has running at
        // the same time.
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        OVERLAPPED ov{};
        ov.hEvent = done;
        DWORD n = 0;
        BOOL started = WriteFile(pipe, msg.data(), static_cast<DWORD>(msg.size()), nullptr, &ov);
        bool ok = finish(pipe, ov, started, n) && n == msg.size();
        // Saved before CloseHandle, which may change it.
        DWORD e = GetLastError();
        CloseHandle(done);
        if (!ok) {
            fail(e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED || e == 0 ? ERROR_BROKEN_PIPE : e);
        }
        return ok;
    }

    // Returns 1 when the operation succeeded at once, else 0 with the last error set, which is
    // ERROR_IO_PENDING for an overlapped request still under way.
    int submit(std::uint32_t op, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
               std::uint32_t outCap, std::uint32_t* transferred, Overlapped* ov) {
        auto r = std::make_shared<Request>();
        r->op = op;
        r->buffer = out;
        r->capacity = outCap;
        r->asked = op == proto::OP_WRITE ? inSize : 0;
        r->ov = ov;
        r->owner = GetCurrentThreadId();
        {
            std::lock_guard<std::mutex> lock(m);
            if (closed || broken) {
                fail(closed ? ERROR_INVALID_HANDLE : ERROR_BROKEN_PIPE);
                return 0;
            }
            r->id = nextId++;
            // HELLO_ID belongs to the server's first message, so numbering starts again at 1 on
            // reaching it.
            if (nextId == proto::HELLO_ID) {
                nextId = 1;
            }
            if (ov != nullptr) {
                ov->InternalHigh = 0;
                std::atomic_ref<std::uintptr_t>(ov->Internal)
                    .store(ERROR_IO_PENDING, std::memory_order_release);
            }
            // Registered before it is sent, since the answer may arrive before send_request
            // returns. The overlapped status is already pending by then, so it cannot overwrite a
            // finished one.
            requests[r->id] = r;
        }
        proto::RequestHeader h{op, r->id, code, op == proto::OP_READ || op == proto::OP_IOCTL ? outCap : 0};
        if (!send_request(h, in, op == proto::OP_READ ? 0 : inSize)) {
            std::uint32_t e = GetLastError();
            std::lock_guard<std::mutex> lock(m);
            // The I/O thread may have completed the request already, when the pipe broke; the
            // first result then stands.
            if (r->state != State::Done) {
                complete(*r, e, 0);
            }
            fail(r->status);
            return 0;
        }
        std::unique_lock<std::mutex> lock(m);
        // Without an overlapped record only Done ends the wait, so the caller's buffer is not
        // touched after the return.
        cv.wait(lock,
                [&] { return r->state == State::Done || (ov != nullptr && r->state == State::Pending); });
        if (r->state == State::Pending) {
            fail(ERROR_IO_PENDING);
            return 0;
        }
        if (transferred != nullptr) {
            *transferred = r->bytes;
        }
        if (r->status != 0) {
            fail(r->status);
            return 0;
        }
        return 1;
    }

    int overlapped_result(Overlapped* ov, std::uint32_t* transferred, int wait) {
        std::unique_lock<std::mutex> lock(m);
        // The state is read from the caller's record, because the finished request has already
        // left the map.
        auto status = [ov] {
            return static_cast<std::uint32_t>(std::atomic_ref<std::uintptr_t>(ov->Internal).load());
        };
        while (status() == ERROR_IO_PENDING) {
            if (wait == 0) {
                fail(ERROR_IO_INCOMPLETE);
                return 0;
            }
            if (closed) {
                fail(ERROR_OPERATION_ABORTED);
                return 0;
            }
            // Every completion wakes every waiter, so the loop looks at its own record again.
            cv.wait(lock);
        }
        // Filled in for a failure too: ERROR_MORE_DATA comes with the number of bytes that did
        // fit.
        if (transferred != nullptr) {
            *transferred = static_cast<std::uint32_t>(ov->InternalHigh);
        }
        if (status() != 0) {
            fail(status());
            return 0;
        }
        return 1;
    }

    // Completes the calling thread's pending requests as aborted without waiting for the server,
    // then tells it. Returns 1 even when there was nothing to cancel.
    int cancel() {
        std::vector<std::uint32_t> ids;
        {
            std::lock_guard<std::mutex> lock(m);
            const DWORD self = GetCurrentThreadId();
            // Collected first, since complete() erases from the map this loop walks.
            std::vector<std::shared_ptr<Request>> mine;
            for (auto& [id, r] : requests) {
                if (r->owner == self && r->state == State::Pending) {
                    mine.push_back(r);
                }
            }
            for (auto& r : mine) {
                ids.push_back(r->id);
                complete(*r, ERROR_OPERATION_ABORTED, 0);
            }
        }
        // Sent after `m` is released: a write may block, and the I/O thread needs `m` to handle
        // answers.
        for (std::uint32_t id : ids) {
            proto::RequestHeader c{proto::OP_CANCEL, id, 0, 0};
            send_request(c, nullptr, 0);
        }
        return 1;
    }

    HANDLE pipe;
    const bool canRead;
    const bool canWrite;
    HANDLE ioEvent = nullptr;
    HANDLE stopEvent = nullptr;
    // Touched by the I/O thread alone once it runs, so it needs no lock.
    std::vector<unsigned char> inbox;
    std::thread io;
    std::mutex m;
    std::mutex sendLock;
    std::condition_variable cv;
    std::unordered_map<std::uint32_t, std::shared_ptr<Request>> requests;
    std::uint32_t nextId = 1;
    bool closed = false;
    bool broken = false;
};

// The cast is unchecked: `e` must be of Kind::Device.
Device& as_device(Emulated& e) {
    return static_cast<Device&>(e);
}

// The server's first message. 0 when the device is ours, else the error to report.
std::uint32_t await_hello(HANDLE pipe) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = done;
    proto::ReplyHeader h{};
    DWORD n = 0;
    BOOL started = ReadFile(pipe, &h, sizeof h, nullptr, &ov);
    // Stands for silence, a message of the wrong size or a wrong identifier; only a proper
    // greeting replaces it with the server's own status.
    std::uint32_t result = ERROR_FILE_NOT_FOUND;
    if (started || GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(done, 5000) != WAIT_OBJECT_0) {
            // The wait for the result below still follows, because the read writes into `h` and
            // `ov` on this stack.
            CancelIoEx(pipe, &ov);
        }
        if (GetOverlappedResult(pipe, &ov, &n, TRUE) && n == sizeof h && h.id == proto::HELLO_ID) {
            result = h.status;
        }
    }
    CloseHandle(done);
    return result;
}

} // namespace

HANDLE open_device(const std::wstring& pipeName, bool read, bool write) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Two tries: a busy pipe is waited for up to 200 ms, then opened once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) {
            break;
        }
        // Busy: another client holds it, or the server is about to take the next one.
        if (!WaitNamedPipeW(pipeName.c_str(), 200)) {
            break;
        }
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // A pipe that stays busy is reported as a device someone else has open.
        fail(e == ERROR_PIPE_BUSY || e == ERROR_SEM_TIMEOUT ? ERROR_SHARING_VIOLATION
             : e == ERROR_ACCESS_DENIED                     ? ERROR_ACCESS_DENIED
                                                            : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE;
    }
    // A client end opens in byte mode; message mode makes a read stop at the end of a message,
    // which the size checks rely on.
    DWORD mode = PIPE_READMODE_MESSAGE;
    std::uint32_t hello =
        SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) ? await_hello(pipe) : GetLastError();
    if (hello != 0) {
        CloseHandle(pipe);
        fail(hello);
        return INVALID_HANDLE;
    }
    auto dev = std::make_shared<Device>(pipe, read, write);
    dev->start();
    // The pipe's own handle is what the caller gets, so it has to be registered before it is
    // returned.
    register_emulated(pipe, dev);
    SetLastError(0);
    return pipe;
}

int device_read(Emulated& e, void* buffer, std::uint32_t count, std::uint32_t* transferred, Overlapped* ov) {
    Device& d = as_device(e);
    if (!d.canRead) {
        fail(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (buffer == nullptr && count > 0) {
        fail(ERROR_NOACCESS);
        return 0;
    }
    // An oversized read is shortened, since a read may return less than asked; device_write
    // refuses an oversized count instead of sending part of it.
    if (count > proto::MAX_PAYLOAD) {
        count = proto::MAX_PAYLOAD;
    }
    return d.submit(proto::OP_READ, 0, nullptr, 0, buffer, count, transferred, ov);
}

int device_write(Emulated& e, const void* buffer, std::uint32_t count, std::uint32_t* transferred,
                 Overlapped* ov) {
    Device& d = as_device(e);
    if (!d.canWrite) {
        fail(ERROR_ACCESS_DENIED);
        return 0;
    }
    if ((buffer == nullptr && count > 0) || count > proto::MAX_PAYLOAD) {
        fail(buffer == nullptr ? ERROR_NOACCESS : ERROR_INVALID_PARAMETER);
        return 0;
    }
    return d.submit(proto::OP_WRITE, 0, buffer, count, nullptr, 0, transferred, ov);
}

int device_control(Emulated& e, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t* returned) {
    if ((in == nullptr && inSize > 0) || (out == nullptr && outSize > 0) || inSize > proto::MAX_PAYLOAD ||
        outSize > proto::MAX_PAYLOAD) {
        fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // No overlapped record, so a control call waits for the final answer even when the server
    // first reports it pending.
    return as_device(e).submit(proto::OP_IOCTL, code, in, inSize, out, outSize, returned, nullptr);
}

int device_overlapped_result(Emulated& e, Overlapped* ov, std::uint32_t* transferred, int wait) {
    return as_device(e).overlapped_result(ov, transferred, wait);
}

int device_cancel(Emulated& e) {
    return as_device(e).cancel();
}

} // namespace plat::win32
