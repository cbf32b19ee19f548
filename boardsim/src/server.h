// The serving loops: one thread per device on the system layer's serving side.
#pragma once

#include "sim_core.h"

#include <atomic>
#include <string>
#include <thread>

namespace ov9ksim {

class Server {
public:
    explicit Server(Simulator& sim) : sim_(sim) {}
    ~Server() { stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on the three devices (in $OV9K_DEVICE_DIR) and starts their threads.
    bool start(std::string& error);
    // Why the last start failed: the platform error of the device that could not be served (0: none).
    std::uint32_t listen_error() const { return listenError_; }
    // The device that could not be served, after a failed start.
    const char* failed_device() const { return failedDevice_; }
    // Ends the threads and stops serving; the layer removes the sockets.
    void stop();

private:
    void run(DeviceId d);

    Simulator& sim_;
    void* handles_[DEV_COUNT] = {};
    std::thread threads_[DEV_COUNT];
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    std::uint32_t listenError_ = 0;
    const char* failedDevice_ = "";
};

} // namespace ov9ksim
