/*
 * Connects the simulated devices to their clients: each device gets a thread that takes requests
 * from the platform layer, hands them to its Device and sends the answers back through a
 * ServerSink. In each round, run() first lets the device answer what is due, then waits for the
 * next event no longer than the device allows. start() opens every handle before it sets the wake
 * functions and starts the threads. stop() joins the threads before it closes anything they use.
 */
#include "server.h"

#include "platform/devserver.h"

namespace ov9ksim {

namespace {

class ServerSink : public ReplySink {
public:
    ServerSink(plat::Handle h, DeviceId d) : h_(h), d_(d) {}
    void answer(std::uint32_t id, std::uint32_t status, const void* data, std::uint32_t size) override {
        std::uint32_t r = plat::dev_server_answer(h_, id, status, data, size);
        // These two codes pass without a log line. Any other failure is logged and goes no
        // further, since answer() has no result to tell the device with.
        if (r != 0 && r != plat::err::PIPE_NOT_CONNECTED && r != plat::err::INVALID_FUNCTION) {
            log_error("%s: answer to request %u failed with %u", device_name(d_), id, r);
        }
    }

private:
    plat::Handle h_;
    DeviceId d_;
};

} // namespace

bool Server::start(std::string& error) {
    listenError_ = 0;
    for (int d = 0; d < DEV_COUNT; ++d) {
        plat::Handle h = plat::dev_server_listen_a(device_name(DeviceId(d)));
        if (!plat::valid(h)) {
            listenError_ = plat::last_error();
            failedDevice_ = device_name(DeviceId(d));
            error = std::string("cannot serve ") + failedDevice_ + ": " + status_text(listenError_);
            // The failed handle was never stored, so stop() closes just the devices opened before
            // this one.
            stop();
            return false;
        }
        handles_[d] = h;
    }
    started_ = true;
    // Every wake is set before any thread runs: a device's thread posts to the others.
    for (int d = 0; d < DEV_COUNT; ++d) {
        plat::Handle h = handles_[d];
        // The handle is captured by value, so a wake from another device's thread does not read
        // handles_.
        sim_.device(DeviceId(d)).wake = [h] { plat::dev_server_wakeup(h); };
    }
    for (int d = 0; d < DEV_COUNT; ++d) {
        threads_[d] = std::thread([this, d] { run(DeviceId(d)); });
    }
    return true;
}

void Server::stop() {
    // The flag comes before the wake-ups: a thread woken earlier would see it still false and go
    // back to a wait that may have no end.
    stopping_ = true;
    for (int d = 0; d < DEV_COUNT; ++d) {
        if (handles_[d]) {
            plat::dev_server_wakeup(handles_[d]);
        }
    }
    for (int d = 0; d < DEV_COUNT; ++d) {
        if (threads_[d].joinable()) {
            threads_[d].join();
        }
    }
    // Handles are closed after all the joins because run() works on its own copy of the handle,
    // and one device's thread may wake another's. The null makes a second stop(), such as the
    // destructor's, pass over them.
    for (int d = 0; d < DEV_COUNT; ++d) {
        if (handles_[d]) {
            sim_.device(DeviceId(d)).wake = nullptr;
            plat::close_handle(handles_[d]);
            handles_[d] = nullptr;
        }
    }
    started_ = false;
}

void Server::run(DeviceId d) {
    plat::Handle h = handles_[d];
    Device& dev = sim_.device(d);
    ServerSink sink(h, d);
    bool connected = false;
    while (!stopping_) {
        const std::uint32_t wait = dev.pump(steady_ms(), sink);
        if (dev.take_disconnect_request() && connected) {
            log_info("%s: the scenario drops the client", device_name(d));
            plat::dev_server_disconnect(h);
            dev.on_disconnect();
            connected = false;
            continue;
        }
        plat::DevRequest req{};
        const std::uint32_t r = plat::dev_server_receive(h, &req, wait == ~0u ? plat::INFINITE : wait);
        // Read after the wait, which may have been long, so that the device gets the time of the
        // event and not that of the pump.
        const std::uint64_t now = steady_ms();
        switch (r) {
        case plat::DEV_CONNECTED:
            connected = true;
            dev.on_connect(now);
            break;
        case plat::DEV_DISCONNECTED:
            if (connected) {
                dev.on_disconnect();
            }
            connected = false;
            break;
        case plat::DEV_REQUEST:
            switch (req.op) {
            case plat::devproto::OP_READ:
                dev.on_read(req.id,
                            req.length > plat::devproto::MAX_PAYLOAD ? plat::devproto::MAX_PAYLOAD
                                                                     : req.length,
                            now, sink);
                break;
            case plat::devproto::OP_WRITE:
                dev.on_write(req.id, req.data, req.size, now, sink);
                break;
            case plat::devproto::OP_IOCTL:
                dev.on_ioctl(req.id, req.code, req.data, req.size, req.length, sink);
                break;
            case plat::devproto::OP_CANCEL:
                dev.on_cancel(req.id);
                break;
            default:
                log_error("%s: unknown request %u refused", device_name(d), req.op);
                sink.answer(req.id, plat::err::INVALID_FUNCTION, nullptr, 0);
            }
            break;
        case plat::DEV_WAKEUP:
        case plat::DEV_TIMEOUT:
            break;
        default:
            log_error("%s: receiving failed with %u", device_name(d), plat::last_error());
            plat::sleep_ms(50); // do not spin on a broken server
        }
    }
    if (connected) {
        // A client still connected when the loop ends gets the same on_disconnect() as one that
        // left by itself.
        dev.on_disconnect();
    }
}

} // namespace ov9ksim
