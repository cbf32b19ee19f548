// A device server for tests, run on a thread of its own: reads are answered from queued data at once, or
// held pending until data is fed; device-control requests go to a handler.
#pragma once

#include "platform/devserver.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ov9ktest {

// Everything from quit_ down is shared between the server thread, which runs run(), and the test's
// threads, and is touched only under m_. Data and reads pair up in order of arrival: feed() queues
// data only when no read is held, and handle() holds a read only when no data is queued, so ready_
// and held_ are not both filled at the same time.
class DevTestServer {
public:
    using Bytes = std::vector<unsigned char>;
    // Answers a device-control request: status, and the output in `out` (at most `outSize` bytes).
    using Control =
        std::function<std::uint32_t(std::uint32_t code, const Bytes& in, std::uint32_t outSize, Bytes& out)>;

    explicit DevTestServer(const wchar_t* name, Control control = nullptr) : control_(std::move(control)) {
        handle_ = plat::dev_server_listen(name);
        // A failed listen starts no thread. ok() then reports false, and stop() finds nothing to
        // join or close.
        if (plat::valid(handle_)) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~DevTestServer() { stop(); }
    DevTestServer(const DevTestServer&) = delete;
    DevTestServer& operator=(const DevTestServer&) = delete;

    bool ok() const { return plat::valid(handle_); }

    // Ends serving: the socket or pipe goes away, as when the server dies.
    void stop() {
        // False after a failed listen or an earlier stop(), so the destructor may call stop()
        // again after a test has done so.
        if (thread_.joinable()) {
            {
                // The flag is set before the wakeup so that the thread sees it as soon as its
                // receive returns. The lock ends with this block: run() needs m_ to get to its
                // check, and joining with the lock held would deadlock.
                std::lock_guard<std::mutex> lock(m_);
                quit_ = true;
            }
            plat::dev_server_wakeup(handle_);
            thread_.join();
        }
        // Closed only after the join, because run() uses the handle until it returns.
        if (plat::valid(handle_)) {
            plat::close_handle(handle_);
            handle_ = plat::INVALID_HANDLE;
        }
    }

    // Data for the next read: answers a held read now, else the next read at once.
    void feed(Bytes data) {
        std::lock_guard<std::mutex> lock(m_);
        if (!held_.empty()) {
            Held h = held_.front();
            held_.pop_front();
            // A read gets at most what it asked for and the rest is dropped, not kept for the next
            // one: six bytes fed to a held read of four answer it with four.
            if (data.size() > h.length) {
                data.resize(h.length);
            }
            plat::dev_server_answer(handle_, h.id, 0, data.data(), static_cast<std::uint32_t>(data.size()));
        } else {
            // An empty block is queued too and later completes a read with zero bytes.
            ready_.push_back(std::move(data));
        }
        cv_.notify_all();
    }

    // Waits until `n` reads are held pending (true) or the time is up.
    bool wait_held(std::size_t n, int ms = 60000) {
        // The condition is tested under the lock before the first sleep, so a state reached
        // earlier is not missed. It looks at the reads held now, not at how many there have been.
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return held_.size() >= n; });
    }
    // Counts cancel requests over the server's whole life, including those that matched no held
    // read.
    bool wait_cancels(std::size_t n, int ms = 60000) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return cancels_ >= n; });
    }
    // connected_ starts out false, so waiting for false is also met before a client has been seen.
    bool wait_connected(bool connected, int ms = 60000) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return connected_ == connected; });
    }
    std::size_t held() {
        std::lock_guard<std::mutex> lock(m_);
        return held_.size();
    }
    // Hands out a copy, so the caller can look through it while the server thread goes on
    // recording.
    std::vector<Bytes> writes() {
        std::lock_guard<std::mutex> lock(m_);
        return writes_;
    }

private:
    struct Held {
        std::uint32_t id;
        std::uint32_t length;
    };

    void run() {
        for (;;) {
            plat::DevRequest req{};
            // Received without the lock, so that feed() and the waits can run while this blocks. A
            // timeout only leads to another round.
            std::uint32_t r = plat::dev_server_receive(handle_, &req, 5000);
            std::lock_guard<std::mutex> lock(m_);
            if (quit_ || r == plat::DEV_FAILED) {
                return;
            }
            // Held reads belong to one connection. They are forgotten without an answer when it
            // changes, while ready_ stays, so data fed before a client opens the device is still
            // there for its first read.
            if (r == plat::DEV_CONNECTED || r == plat::DEV_DISCONNECTED) {
                connected_ = r == plat::DEV_CONNECTED;
                held_.clear();
            } else if (r == plat::DEV_REQUEST) {
                handle(req);
            }
            cv_.notify_all();
        }
    }

    // Runs with m_ held by run(). A control handler must therefore not call feed(), held() or the
    // waits of the same server: the mutex is not recursive.
    void handle(const plat::DevRequest& req) {
        const auto* in = static_cast<const unsigned char*>(req.data);
        switch (req.op) {
        case plat::devproto::OP_READ:
            if (!ready_.empty()) {
                Bytes data = std::move(ready_.front());
                ready_.pop_front();
                if (data.size() > req.length) {
                    data.resize(req.length);
                }
                plat::dev_server_answer(handle_, req.id, 0, data.data(),
                                        static_cast<std::uint32_t>(data.size()));
            } else {
                // No answer is sent here, which leaves the client's read pending until feed()
                // answers it or a cancel removes it.
                held_.push_back({req.id, req.length});
            }
            break;
        case plat::devproto::OP_WRITE:
            // Recorded before the answer goes out, so a test whose write has completed finds it in
            // writes().
            writes_.emplace_back(in, in + req.size);
            // The answer carries no data, only the size, which the client gets as the count of
            // bytes written.
            plat::dev_server_answer(handle_, req.id, 0, nullptr, req.size);
            break;
        case plat::devproto::OP_IOCTL: {
            Bytes out;
            // Without a handler, each control request is refused with status 1 and no output.
            std::uint32_t status =
                control_ ? control_(req.code, Bytes(in, in + req.size), req.length, out) : 1;
            plat::dev_server_answer(handle_, req.id, status, out.data(),
                                    static_cast<std::uint32_t>(out.size()));
            break;
        }
        case plat::devproto::OP_CANCEL:
            ++cancels_;
            // The read may be gone already, answered by feed() before the cancel came, and then
            // nothing is removed. The loop must end after the erase, which invalidates the
            // iterator.
            for (auto it = held_.begin(); it != held_.end(); ++it) {
                if (it->id == req.id) {
                    held_.erase(it);
                    break;
                }
            }
            break;
        default:
            break;
        }
    }

    Control control_;
    plat::Handle handle_ = plat::INVALID_HANDLE;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool quit_ = false;
    bool connected_ = false;
    std::deque<Bytes> ready_;
    std::deque<Held> held_;
    std::vector<Bytes> writes_;
    std::size_t cancels_ = 0;
};

} // namespace ov9ktest
