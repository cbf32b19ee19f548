// Device handles on POSIX: a client of the device's server over a SOCK_SEQPACKET socket (devproto.h).
//
// A request is registered before it is sent, so that its answer always finds it. One I/O thread per open
// device takes the answers: it looks at a header first and then receives the message straight into the
// buffer of the request it answers. Buffers are only touched under the device's lock, so once a request
// has been cancelled or completed nothing writes into its buffer any more.
#include "../common/conout_os.h"
#include "../common/ending.h"
#include "errors.h"
#include "io_posix.h"
#include "platform/devproto.h"
#include "thread.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

namespace plat::posix {

namespace proto = plat::devproto;

// On success device gets what follows the four-character prefix, which may be empty, so callers
// check for that; on false it is left as it was.
bool split_device_name(const std::string& utf8Name, std::string& device) {
    if (utf8Name.size() < 4 || utf8Name.compare(0, 4, "\\\\.\\") != 0) {
        return false;
    }
    device = utf8Name.substr(4);
    return true;
}

// Takes OV9K_DEVICE_DIR as given, even when relative, and otherwise builds a folder of its own
// choosing. isDefault may be null; the server uses it to decide whether it may tighten the
// folder's mode.
std::string device_dir(bool* isDefault) {
    const char* dir = std::getenv("OV9K_DEVICE_DIR");
    if (dir != nullptr && *dir != '\0') {
        if (isDefault != nullptr) {
            *isDefault = false;
        }
        return dir;
    }
    if (isDefault != nullptr) {
        *isDefault = true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative runtime folder is passed over, as it would name a different place in each working
    // directory.
    if (runtime != nullptr && *runtime == '/') {
        return std::string(runtime) + "/ov9k";
    }
    return "/tmp/ov9k-" + std::to_string(::geteuid());
}

namespace {

// Hands the code back so that a caller can record the error and return it in one statement.
std::uint32_t fail(std::uint32_t code) {
    set_last_error(code);
    return code;
}

// Starting means the server has not reacted yet, Pending that it will answer later, Done that
// status and bytes are final and the request has left the table. A request may skip Pending but
// never goes back a step.
enum class State { Starting, Pending, Done };

// Shared by the table and the thread in submit(), so that the thread can still read the result
// after complete() has erased the table's entry. Its state is changed under the device's lock.
struct Request {
    std::uint32_t id = 0;
    std::uint32_t op = 0;
    void* buffer = nullptr;     // read data or control output goes here
    std::uint32_t capacity = 0; // bytes the buffer takes
    std::uint32_t asked = 0;    // bytes a write offered
    // Null for a synchronous request, whose result is then read from status and bytes alone.
    Overlapped* ov = nullptr;
    // The issuing thread; cancel() withdraws only requests whose owner is the thread that calls
    // it.
    std::thread::id owner;
    State state = State::Starting;
    std::uint32_t status = 0;
    std::uint32_t bytes = 0;
};

struct Device : Object {
    Device(int f, bool r, bool w) : Object(Kind::Device), fd(f), canRead(r), canWrite(w) {}
    ~Device() override { shut(); }
    void on_close() override { shut(); }

    // Called once, after construction: the thread uses this object through a plain pointer, so
    // shut() has to join it before the object goes away.
    void start() {
        io = std::thread([this] { run(); });
    }

    // Stops the I/O thread and fails what is still open: 995, as closing a handle cancels its I/O.
    void shut() {
        {
            // Setting closed first makes submit() refuse new requests and tells run() to report
            // 995 rather than a broken pipe. A later call, such as the destructor's after
            // on_close(), returns here.
            std::lock_guard<std::mutex> lock(m);
            if (closed) {
                return;
            }
            closed = true;
        }
        ::shutdown(fd, SHUT_RDWR);
        // The shutdown has ended the recv in run(), so the join returns. Closing the descriptor
        // before the join could let the thread read from an unrelated file that was given the same
        // number.
        if (io.joinable()) {
            io.join();
        }
        {
            // Waits for sends under way to leave the descriptor; later ones find -1 and report
            // INVALID_HANDLE.
            std::unique_lock<std::shared_mutex> lock(fdLock);
            ::close(fd);
            fd = -1;
        }
    }

    // Completes a request that is in the table; called with `m` held. The request leaves the table.
    void complete(Request& r, std::uint32_t status, std::uint32_t bytes) {
        // The count comes first because operator[] would insert an empty entry for an absent id.
        // Without the extra reference the erase below could free r while it is still in use.
        std::shared_ptr<Request> keep =
            requests.count(r.id) != 0 ? requests[r.id] : nullptr; // r may live only there
        r.state = State::Done;
        r.status = status;
        r.bytes = bytes;
        requests.erase(r.id);
        if (r.ov != nullptr) {
            // Read before the status is stored: once Internal is no longer 997 a polling caller
            // may reuse its Overlapped, so nothing here touches it afterwards.
            Handle event = r.ov->hEvent;
            // The byte count goes in before the release store of the status, so a thread that sees
            // the final status with an acquire load also sees the count.
            r.ov->InternalHigh = bytes;
            std::atomic_ref<std::uintptr_t>(r.ov->Internal).store(status, std::memory_order_release);
            if (valid(event)) {
                set_event(event);
            }
        }
        // All waiters share one condition variable, so each is woken and checks its own request
        // again.
        cv.notify_all();
    }

    // Every request still open fails with `status`; called with `m` held.
    void fail_all(std::uint32_t status) {
        // Starts again from begin() each time, because complete() erases the entry and would
        // invalidate an iterator held across the call.
        while (!requests.empty()) {
            std::shared_ptr<Request> r = requests.begin()->second;
            complete(*r, status, 0);
        }
    }

    // Receiving on a SOCK_SEQPACKET socket consumes the whole message even if only the header
    // fits, so the payload goes with it. MSG_DONTWAIT keeps this from blocking while m is held.
    void discard() {
        proto::ReplyHeader h{};
        while (::recv(fd, &h, sizeof h, MSG_DONTWAIT) < 0 && errno == EINTR) {
        }
    }

    // Body of the I/O thread. It ends when the connection does, and then fails whatever is still
    // in the table.
    void run() {
        for (;;) {
            proto::ReplyHeader h{};
            // Peeking waits without holding m and leaves the message queued, so the id can be
            // looked up before a buffer is chosen.
            ssize_t n = ::recv(fd, &h, sizeof h, MSG_PEEK);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero is the end of the connection, brought about by the server or by shut(); other
            // errors end the loop the same way.
            if (n <= 0) {
                break;
            }
            std::unique_lock<std::mutex> lock(m);
            if (n < static_cast<ssize_t>(sizeof h)) {
                discard();
                continue;
            }
            auto it = requests.find(h.id);
            if (it == requests.end()) {
                discard(); // dropped by a cancel, or not ours
                continue;
            }
            Request& r = *it->second;
            if (h.status == err::IO_PENDING) {
                discard();
                // Releases an overlapped submit() with 997. A synchronous one wakes too, but goes
                // on waiting for Done.
                if (r.state == State::Starting) {
                    r.state = State::Pending;
                    cv.notify_all();
                }
                continue;
            }
            if (r.op == proto::OP_READ && conout_os::hold_waiting() && ending::untouched()) {
                // A test holds the program at a line it wrote: no read completes meanwhile, so the device's
                // data does not fill the buffers of threads the hold keeps from taking them.
                lock.unlock();
                // The answer was only peeked at, so it stays queued and the next turn looks at it
                // again, while answers behind it wait as well. With m released, submit(), cancel()
                // and shut() can go on meanwhile.
                conout_os::hold_settle();
                continue;
            }
            // The header is received a second time and the payload lands directly in the caller's
            // buffer. This happens under m, so a cancel comes either wholly before or wholly after
            // the copy.
            iovec iov[2] = {{&h, sizeof h}, {r.buffer, r.capacity}};
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = r.capacity > 0 ? 2 : 1;
            ssize_t got;
            do {
                got = ::recvmsg(fd, &msg, MSG_DONTWAIT);
            } while (got < 0 && errno == EINTR);
            if (got < static_cast<ssize_t>(sizeof h)) {
                // Leaving the loop also releases this turn's lock, which has to happen before m is
                // taken again below.
                break;
            }
            auto data = static_cast<std::uint32_t>(got - static_cast<ssize_t>(sizeof h));
            // recvmsg returns only the bytes it copied: with a capacity of 100 and a payload of
            // 150, data is 100 and the request ends with MORE_DATA and 100 bytes. A write has no
            // buffer, so a payload on its answer is ignored.
            if ((msg.msg_flags & MSG_TRUNC) != 0 && r.op != proto::OP_WRITE) {
                complete(r, err::MORE_DATA, data); // the server sent more than was asked for
            } else if (h.status != 0) {
                complete(r, h.status, 0);
            } else if (r.op == proto::OP_WRITE) {
                // The server's count is capped by what was offered: if it reports 12 for a write
                // of 10 bytes, the caller is told 10.
                complete(r, 0, h.info < r.asked ? h.info : r.asked);
            } else {
                // For reads and controls the payload's length is the result; the header's info is
                // not consulted.
                complete(r, 0, data);
            }
        }
        std::lock_guard<std::mutex> lock(m);
        // Set under the same lock that empties the table. Otherwise a request registered in
        // between would wait for an answer that no thread is left to take.
        broken = true;
        fail_all(closed ? err::OPERATION_ABORTED : err::BROKEN_PIPE);
    }

    // Sends one request; false with last_error set when the server cannot be reached.
    bool send_request(const proto::RequestHeader& h, const void* data, std::uint32_t size) {
        // Shared, so several threads can send at once; each sendmsg is one whole message on this
        // socket type, so their requests do not mix.
        std::shared_lock<std::shared_mutex> lock(fdLock);
        if (fd < 0) {
            fail(err::INVALID_HANDLE);
            return false;
        }
        iovec iov[2] = {{const_cast<proto::RequestHeader*>(&h), sizeof h}, {const_cast<void*>(data), size}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size > 0 ? 2 : 1;
        for (;;) {
            // MSG_NOSIGNAL turns a vanished server into an error here instead of a SIGPIPE that
            // would end the process.
            if (::sendmsg(fd, &msg, MSG_NOSIGNAL) >= 0) {
                return true;
            }
            if (errno != EINTR) {
                fail(errno == EMSGSIZE ? err::INVALID_PARAMETER : err::BROKEN_PIPE);
                return false;
            }
        }
    }

    // Issues a request. Overlapped: returns once it has completed (1) or is pending (0, 997). Otherwise
    // waits for completion. The caller's thread may be terminated while it waits.
    int submit(std::uint32_t op, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
               std::uint32_t outCap, std::uint32_t* transferred, Overlapped* ov) {
        auto r = std::make_shared<Request>();
        r->op = op;
        r->buffer = out;
        r->capacity = outCap;
        r->asked = op == proto::OP_WRITE ? inSize : 0;
        r->ov = ov;
        r->owner = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(m);
            // After shut() both flags are set; closed is tested first so that the caller hears of
            // its own closed handle.
            if (closed || broken) {
                fail(closed ? err::INVALID_HANDLE : err::BROKEN_PIPE);
                return 0;
            }
            // Skips the id reserved for the hello, since the server ignores requests that carry
            // it, and starts again at 1.
            r->id = nextId++;
            if (nextId == proto::HELLO_ID) {
                nextId = 1;
            }
            if (ov != nullptr) {
                // Marked pending before the request can be answered; done after sending, this
                // could overwrite a result already stored by the I/O thread.
                ov->InternalHigh = 0;
                std::atomic_ref<std::uintptr_t>(ov->Internal)
                    .store(err::IO_PENDING, std::memory_order_release);
            }
            requests[r->id] = r;
        }
        // Only reads and controls state a length, the most they can take back; the server gets a
        // write's size from the message itself.
        proto::RequestHeader h{op, r->id, code, op == proto::OP_READ || op == proto::OP_IOCTL ? outCap : 0};
        if (!send_request(h, in, op == proto::OP_READ ? 0 : inSize)) {
            // Kept at once, as the calls below may change the thread's last error. If the I/O
            // thread has already failed the request, its status stands and complete() is not run
            // again.
            std::uint32_t e = last_error();
            std::lock_guard<std::mutex> lock(m);
            if (r->state != State::Done) {
                complete(*r, e, 0);
            }
            fail(r->status);
            return 0;
        }
        std::unique_lock<std::mutex> lock(m);
        // An overlapped request waits only for the server's first word, a pending notice or an
        // answer; a synchronous one waits for Done.
        while (r->state == State::Starting || (ov == nullptr && r->state != State::Done)) {
            // Wakes at least every 100 ms because a termination request does not signal this
            // condition variable.
            cv.wait_for(lock, std::chrono::milliseconds(100));
            if (r->state != State::Done && cancel_requested()) {
                // The thread is being terminated: drop the request before its stack goes away.
                complete(*r, err::OPERATION_ABORTED, 0);
                // m is held neither across the send, which can block, nor across the cancellation
                // point. An answer that still arrives finds no entry and is discarded by run().
                // The state is Done by now, so the loop ends if the thread gets this far.
                lock.unlock();
                proto::RequestHeader c{proto::OP_CANCEL, r->id, 0, 0};
                send_request(c, nullptr, 0);
                cancellation_point();
                lock.lock();
            }
        }
        // Only an overlapped request gets here as Pending, and transferred is then left untouched.
        if (r->state == State::Pending) {
            fail(err::IO_PENDING);
            return 0;
        }
        // Filled in on failure too, because MORE_DATA comes with a count of bytes that did arrive.
        if (transferred != nullptr) {
            *transferred = r->bytes;
        }
        if (r->status != 0) {
            fail(r->status);
            return 0;
        }
        return 1;
    }

    // Works from the Overlapped alone, as the request behind it is gone from the table once it has
    // completed. complete() stores the status and notifies under m, so no wakeup is lost between
    // the check and the wait.
    int overlapped_result(Overlapped* ov, std::uint32_t* transferred, int wait) {
        std::unique_lock<std::mutex> lock(m);
        auto status = [ov] {
            return static_cast<std::uint32_t>(std::atomic_ref<std::uintptr_t>(ov->Internal).load());
        };
        while (status() == err::IO_PENDING) {
            if (wait == 0) {
                fail(err::IO_INCOMPLETE);
                return 0;
            }
            // Keeps a waiter from looping on a status that nobody will update once the device is
            // closed.
            if (closed) {
                fail(err::OPERATION_ABORTED);
                return 0;
            }
            cv.wait_for(lock, std::chrono::milliseconds(100));
            if (cancel_requested()) {
                lock.unlock();
                cancellation_point();
                lock.lock();
            }
        }
        if (transferred != nullptr) {
            *transferred = static_cast<std::uint32_t>(ov->InternalHigh);
        }
        if (status() != 0) {
            fail(status());
            return 0;
        }
        return 1;
    }

    // A thread cannot call this while its own request is Starting, as submit() has not returned
    // then, so looking at Pending ones is enough. Returns 1 even if nothing matched.
    int cancel() {
        std::vector<std::uint32_t> ids;
        {
            std::lock_guard<std::mutex> lock(m);
            const std::thread::id self = std::this_thread::get_id();
            // Collected first, because complete() erases from the table that the loop above walks.
            std::vector<std::shared_ptr<Request>> mine;
            for (auto& [id, r] : requests) {
                if (r->owner == self && r->state == State::Pending) {
                    mine.push_back(r);
                }
            }
            for (auto& r : mine) {
                ids.push_back(r->id);
                complete(*r, err::OPERATION_ABORTED, 0);
            }
        }
        // Sent after m is released, since a send can block and run() needs m to take answers. The
        // requests are already finished here, whatever the server does with the notice.
        for (std::uint32_t id : ids) {
            proto::RequestHeader c{proto::OP_CANCEL, id, 0, 0};
            send_request(c, nullptr, 0);
        }
        return 1;
    }

    // Becomes -1 once closed. The I/O thread reads it without fdLock, which works because shut()
    // joins that thread before changing it.
    int fd;
    const bool canRead;
    const bool canWrite;
    std::thread io;
    // Guards the table, the state of the requests in it, nextId, closed and broken.
    std::mutex m;
    std::condition_variable cv;
    std::shared_mutex fdLock; // sends hold it shared; closing the descriptor holds it exclusively
    std::unordered_map<std::uint32_t, std::shared_ptr<Request>> requests;
    std::uint32_t nextId = 1;
    bool closed = false;
    // The connection ended, whoever ended it; closed means that this side asked for it.
    bool broken = false;
};

// An unchecked cast: the caller must already know that the object is of Kind::Device.
Device& as_device(Object& o) {
    return static_cast<Device&>(o);
}

// Waits for the server's hello. 0 when the device is ours, else the error to report.
std::uint32_t await_hello(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Fixed once, so that signals interrupting the wait do not extend the five seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return err::FILE_NOT_FOUND; // a server that does not answer serves nothing
        }
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            return err::FILE_NOT_FOUND;
        }
        proto::ReplyHeader h{};
        ssize_t n = ::recv(fd, &h, sizeof h, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != static_cast<ssize_t>(sizeof h) || h.id != proto::HELLO_ID) {
            return err::FILE_NOT_FOUND;
        }
        // The server's own verdict, for instance SHARING_VIOLATION when it already has a client.
        return h.status;
    }
}

} // namespace

Handle open_device(const std::string& name, bool read, bool write) {
    // A '/' would let the name reach outside the device folder.
    if (name.empty() || name.find('/') != std::string::npos) {
        fail(err::FILE_NOT_FOUND);
        return INVALID_HANDLE;
    }
    std::string path = device_dir(nullptr) + "/" + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal is already too long, as the NUL needs a byte: with the 108 bytes of Linux, a path of
    // 107 characters is the longest that fits.
    if (path.size() >= sizeof addr.sun_path) {
        fail(err::FILENAME_EXCED_RANGE);
        return INVALID_HANDLE;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_last_error_from_errno();
        return INVALID_HANDLE;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Kept because close may change errno.
        int e = errno;
        ::close(fd);
        fail(e == EACCES || e == EPERM ? err::ACCESS_DENIED : err::FILE_NOT_FOUND);
        return INVALID_HANDLE;
    }
    // Only a server of our own user is the device.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        fail(err::ACCESS_DENIED);
        return INVALID_HANDLE;
    }
    int rcvbuf = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    // On this socket type the send buffer bounds a single message; a larger one fails with
    // EMSGSIZE, which send_request() reports as INVALID_PARAMETER.
    int sndbuf = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    // connect succeeds as soon as the connection is queued, so only the hello shows that the
    // server has taken this client.
    std::uint32_t hello = await_hello(fd);
    if (hello != 0) {
        ::close(fd);
        fail(hello);
        return INVALID_HANDLE;
    }
    // From here the Device owns the descriptor and closes it in shut(); the failure paths above
    // had to close it themselves.
    auto dev = std::make_shared<Device>(fd, read, write);
    dev->start();
    Handle h = register_object(dev);
    if (!valid(h)) {
        // Saved because shutting the device down may overwrite the error that the caller should
        // see.
        std::uint32_t e = last_error();
        dev->shut();
        fail(e);
        return INVALID_HANDLE;
    }
    set_last_error(err::SUCCESS);
    return h;
}

int device_read(Object& o, void* buffer, std::uint32_t count, std::uint32_t* transferred, Overlapped* ov) {
    Device& d = as_device(o);
    if (!d.canRead) {
        fail(err::ACCESS_DENIED);
        return 0;
    }
    if (buffer == nullptr && count > 0) {
        fail(err::NOACCESS);
        return 0;
    }
    // A longer read is shortened, as a read may return fewer bytes than asked; device_write()
    // refuses the same size instead.
    if (count > proto::MAX_PAYLOAD) {
        count = proto::MAX_PAYLOAD;
    }
    return d.submit(proto::OP_READ, 0, nullptr, 0, buffer, count, transferred, ov);
}

int device_write(Object& o, const void* buffer, std::uint32_t count, std::uint32_t* transferred,
                 Overlapped* ov) {
    Device& d = as_device(o);
    if (!d.canWrite) {
        fail(err::ACCESS_DENIED);
        return 0;
    }
    if ((buffer == nullptr && count > 0) || count > proto::MAX_PAYLOAD) {
        // The null buffer is reported first when both conditions hold.
        fail(buffer == nullptr ? err::NOACCESS : err::INVALID_PARAMETER);
        return 0;
    }
    return d.submit(proto::OP_WRITE, 0, buffer, count, nullptr, 0, transferred, ov);
}

// Runs without an Overlapped, so it returns only when the request is finished, and it needs
// neither read nor write access. A null pointer is accepted as long as its size is 0.
int device_control(Object& o, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t* returned) {
    if ((in == nullptr && inSize > 0) || (out == nullptr && outSize > 0) || inSize > proto::MAX_PAYLOAD ||
        outSize > proto::MAX_PAYLOAD) {
        fail(err::INVALID_PARAMETER);
        return 0;
    }
    return as_device(o).submit(proto::OP_IOCTL, code, in, inSize, out, outSize, returned, nullptr);
}

int device_overlapped_result(Object& o, Overlapped* ov, std::uint32_t* transferred, int wait) {
    return as_device(o).overlapped_result(ov, transferred, wait);
}

int device_cancel(Object& o) {
    return as_device(o).cancel();
}

} // namespace plat::posix
