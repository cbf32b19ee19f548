// The capture pipeline of one driver device: a read thread that keeps one overlapped read outstanding into
// the next empty pool buffer, and a print thread that hands every filled buffer, in fill order, to the
// program's consumer and returns it empty.
//
// The three programs that capture a device (driver logger, tracer, the line-monitor utility's trace capture)
// build this one template with their own settings class `Program`, which supplies:
//
//   using Char = char or wchar_t;                    // the device name's characters
//   static constexpr std::uint32_t PoolCapacity, BufferCount, BufferSize;
//   static constexpr std::uint32_t DeviceNameLength; // characters, NUL included
//   static constexpr std::uint32_t ReadStopWaitMs, PrintStopWaitMs, StopSleepMs;
//   struct ConsumerData;                             // the program's own members (may be empty)
//   struct FilterData;                               // kept after the device name (may be empty)
//   // Reports, usually through capture::PrintReport with the program's table (ReportText.h).
//   static void Report(CLogHandler&, ReportId, std::uint32_t status);
//   static void ReportVersion(CLogHandler&, ReportId, const std::int32_t words[4]);
//   // One message of a filled buffer (the walk guarantees it is whole and carries the magic).
//   static void OnMessage(CLogHandler&, const unsigned char* message, std::uint32_t size);
//
// Every build takes the device's data as it comes: a read that completes with 0 bytes hands on an empty
// buffer, and a message with a wrong magic is reported and the rest of its buffer dropped; reading and
// printing go on in both cases, so one bad read never costs the rest of the run.
#pragma once

#include "QmLib/QmAsyncFile.h"
#include "QmLib/QmSync.h"
#include "capture/BufferPool.h"
#include "capture/ReportText.h"
#include "capture/StopThread.h"
#include "capture/records.h"
#include "capture/walk.h"
#include "platform/core.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace capture {

constexpr std::uint32_t POOL_OVERFLOW_RETRY_MS = 1000;

template <class Program> class CLogHandler {
public:
    using Char = typename Program::Char;
    using Pool = CBufferPool<Program::PoolCapacity>;

    CLogHandler() { _szDeviceName[0] = 0; }
    ~CLogHandler() { Stop(); }
    CLogHandler(const CLogHandler&) = delete;
    CLogHandler& operator=(const CLogHandler&) = delete;

    // Opens `device`, creates the pool, starts the print side and then the read side.
    std::uint32_t dwStart(const Char* device) {
        std::uint32_t status = dwOpenDevice(device);
        if (status == 0) {
            status = _dwCreatePool();
        }
        if (status == 0) {
            status = dwStartPrintThread();
        }
        if (status == 0) {
            status = dwStartReadThread();
        }
        if (status != 0) {
            Stop();
            return status;
        }
        Program::Report(*this, ReportId::Started, 0);
        return 0;
    }

    std::uint32_t dwGetDriverVersion() {
        ov9k::DriverVersion main{};
        std::uint32_t status = _LogDevice.dwIoctl(ov9k::drvOv9kGetVersion, nullptr, 0, &main,
                                                  static_cast<std::uint32_t>(sizeof main));
        if (status == 0) {
            std::int32_t words[4];
            for (int i = 0; i < 4; ++i) {
                words[i] = static_cast<std::int32_t>(main.part[i]);
            }
            Program::ReportVersion(*this, ReportId::VersionMain, words);
            return 0;
        }
        ov9k::SmallDriverVersion small{};
        status = _LogDevice.dwIoctl(ov9k::drvOv9SmallGetVersion, nullptr, 0, &small,
                                    static_cast<std::uint32_t>(sizeof small));
        if (status == 0) {
            std::int32_t words[4];
            for (int i = 0; i < 4; ++i) {
                words[i] = static_cast<std::int32_t>(small.part[i]);
            }
            Program::ReportVersion(*this, ReportId::VersionSmall, words);
            return 0;
        }
        Program::Report(*this, ReportId::VersionFailed, status);
        return status;
    }

    void Pause() { _PauseEvent.Set(); }
    void Resume() { _ResumeEvent.Set(); }

    // Read side first, so that the print side's last drain sees every buffer that will ever be filled.
    void Stop() {
        if (Program::StopSleepMs != 0) {
            plat::sleep_ms(Program::StopSleepMs);
        }
        if (!plat::valid(_LogDevice.hGetHandle())) {
            return;
        }
        StopReadThread();
        StopPrintThread();
        CloseDevice();
        if (lpBufferPool != nullptr) {
            lpBufferPool->Close();
            delete lpBufferPool;
            lpBufferPool = nullptr;
        }
        Program::Report(*this, ReportId::Stopped, 0);
    }

    // Whether a thread ended on a failure rather than on a stop, or the stop left records unprinted: the
    // run then recorded less than it was meant to (the driver went away, a read or a drain failed, the
    // printing did not end in time), however it ends afterwards.
    bool blStoppedEarly() const { return _blStoppedEarly.load() || _blRecordsLeft.load(); }

    const Char* pszDeviceName() const { return _szDeviceName; }
    typename Program::ConsumerData& Consumer() { return _Consumer; }
    typename Program::FilterData& Filter() { return _Filter; }
    CAsyncFile& Device() { return _LogDevice; }

    // The drain: every filled buffer in fill order through the program's printer, then back to empty.
    std::uint32_t dwPrintBuffer() {
        _PrintEvent.Reset();
        for (;;) {
            if (_blGiveUp.load()) {
                std::uint32_t left = 0;
                if (lpBufferPool->lpGetBuffer(_FILLED_BUFFER_, &left) != nullptr) {
                    _blRecordsLeft.store(true);
                }
                return 0;
            }
            std::uint32_t index = 0;
            const unsigned char* buffer = lpBufferPool->lpGetBuffer(_FILLED_BUFFER_, &index);
            if (buffer == nullptr) {
                return 0;
            }
            std::uint32_t fill = 0;
            if (lpBufferPool->dwGetParam(index, _BUFFER_PARAM_FILL_SIZE_, &fill) != 0) {
                Program::Report(*this, ReportId::DrainGetParam, plat::err::NOT_ENOUGH_MEMORY);
                return plat::err::NOT_ENOUGH_MEMORY;
            }
            ov9k::WalkResult walked =
                ov9k::walk_log_messages(buffer, fill, [this](const unsigned char* m, std::uint32_t size) {
                    if (!_blGiveUp.load()) {
                        Program::OnMessage(*this, m, size);
                    } else {
                        _blRecordsLeft.store(true);
                    }
                });
            if (walked.end == ov9k::WalkEnd::WrongMagic) {
                Program::Report(*this, ReportId::WrongMagic, plat::err::INVALID_BLOCK);
            }
            std::uint32_t status = lpBufferPool->dwSetState(_EMPTY_BUFFER_, index);
            if (status != 0) {
                Program::Report(*this, ReportId::DrainSetState, status);
                return status;
            }
        }
    }

private:
    std::uint32_t dwOpenDevice(const Char* device) {
        std::size_t n = 0;
        if (device != nullptr) {
            while (n + 1 < Program::DeviceNameLength && device[n] != 0) {
                _szDeviceName[n] = device[n];
                ++n;
            }
        }
        _szDeviceName[n] = 0;
        std::uint32_t status = _LogDevice.dwCreate(_szDeviceName, 1);
        if (status != 0) {
            Program::Report(*this, ReportId::OpenFailed, status);
        }
        return status;
    }

    void CloseDevice() { _LogDevice.Close(); }

    std::uint32_t _dwCreatePool() {
        lpBufferPool = new Pool();
        return lpBufferPool->dwCreate(Program::BufferCount, Program::BufferSize);
    }

    std::uint32_t dwStartPrintThread() {
        std::uint32_t status = _PrintEvent.dwCreate(1, 0);
        if (status != 0) {
            Program::Report(*this, ReportId::CreatePrintEvent, status);
            return status;
        }
        status = _StopPrintEvent.dwCreate(1, 0);
        if (status != 0) {
            Program::Report(*this, ReportId::CreateStopPrintEvent, status);
            return status;
        }
        status = _PrintThread.dwCreate(&CLogHandler::dwLogHandlerPrintThread, this, 0);
        if (status != 0) {
            Program::Report(*this, ReportId::CreatePrintThread, status);
        }
        return status;
    }

    std::uint32_t dwStartReadThread() {
        struct Step {
            CEvent* event;
            ReportId report;
        };
        const Step steps[] = {{&_ReadEvent, ReportId::CreateReadEvent},
                              {&_StopReadEvent, ReportId::CreateStopReadEvent},
                              {&_PauseEvent, ReportId::CreatePauseEvent},
                              {&_ResumeEvent, ReportId::CreateResumeEvent}};
        for (const Step& step : steps) {
            std::uint32_t status = step.event->dwCreate(1, 0);
            if (status != 0) {
                Program::Report(*this, step.report, status);
                return status;
            }
        }
        std::uint32_t status = _ReadThread.dwCreate(&CLogHandler::dwLogHandlerReadThread, this, 0);
        if (status != 0) {
            Program::Report(*this, ReportId::CreateReadThread, status);
        }
        return status;
    }

    // The read thread waits on its events, which the stop sets; one still inside a report after its wait is
    // given the same time again to come out of it (the stop already asks it to leave).
    void StopReadThread() {
        if (_ReadThread.dwIsActive()) {
            _ResumeEvent.Set();
            _StopReadEvent.Set();
            std::atomic<bool> asked{false};
            if (StopWorker(_ReadThread, Program::ReadStopWaitMs, asked) != WorkerEnd::InTime) {
                Program::Report(*this, ReportId::ReadThreadTerminated, 0);
            }
        }
        _ReadThread.Close();
        _StopReadEvent.Close();
        _ReadEvent.Close();
        _PauseEvent.Close();
        _ResumeEvent.Close();
    }

    // A print thread still draining after its wait leaves the rest (StopWorker); what it left makes the run
    // one that stopped recording early.
    void StopPrintThread() {
        if (_PrintThread.dwIsActive()) {
            _StopPrintEvent.Set();
            const WorkerEnd end = StopWorker(_PrintThread, Program::PrintStopWaitMs, _blGiveUp);
            if (end == WorkerEnd::Terminated) {
                _blRecordsLeft.store(true); // the message it was in, at least
            }
            if (end != WorkerEnd::InTime) {
                Program::Report(*this, ReportId::PrintThreadTerminated, 0);
            }
        }
        _PrintThread.Close();
        _StopPrintEvent.Close();
        _PrintEvent.Close();
    }

    void CheckPause() {
        if (_PauseEvent.dwWait(0) != plat::WAIT_OBJECT_0) {
            return;
        }
        _PauseEvent.Reset();
        Program::Report(*this, ReportId::Paused, 0);
        _ResumeEvent.dwWait(plat::INFINITE);
        _ResumeEvent.Reset();
        Program::Report(*this, ReportId::Resumed, 0);
    }

    std::uint32_t dwQueryRead() {
        unsigned char* buffer = nullptr;
        for (;;) {
            buffer = lpBufferPool->lpGetBuffer(_EMPTY_BUFFER_, &_dwReadIndex);
            if (buffer != nullptr) {
                break;
            }
            Program::Report(*this, ReportId::PoolOverflow, 0);
            if (_StopReadEvent.dwWait(POOL_OVERFLOW_RETRY_MS) == plat::WAIT_OBJECT_0) {
                return plat::err::NOT_ENOUGH_MEMORY;
            }
        }
        std::uint32_t size = 0;
        std::uint32_t status = lpBufferPool->dwGetParam(_dwReadIndex, _BUFFER_PARAM_SIZE_, &size);
        if (status != 0) {
            Program::Report(*this, ReportId::QueryReadGetParam, status);
            return status;
        }
        _LogDevice.dwSetReadEvent(&_ReadEvent);
        status = _LogDevice.dwRead(buffer, size);
        if (status != 0) {
            Program::Report(*this, ReportId::QueryReadStart, status);
        }
        return status;
    }

    std::uint32_t dwDispatchReadError() {
        std::uint32_t status = _LogDevice.dwGetReadResult(0);
        if (status != 0) {
            Program::Report(*this, ReportId::DispatchGetResult, status);
            return status;
        }
        status = lpBufferPool->dwSetParam(_dwReadIndex, _BUFFER_PARAM_FILL_SIZE_, _LogDevice.dwBytesRead);
        if (status != 0) {
            Program::Report(*this, ReportId::DispatchSetParam, status);
            return status;
        }
        status = lpBufferPool->dwSetState(_FILLED_BUFFER_, _dwReadIndex);
        if (status != 0) {
            Program::Report(*this, ReportId::DispatchSetState, status);
            return status;
        }
        _PrintEvent.Set();
        return 0;
    }

    static plat::ThreadResult PLAT_THREAD_CALL dwLogHandlerReadThread(void* arg) {
        auto* self = static_cast<CLogHandler*>(arg);
        const std::uint32_t code = self->_dwReadLoop();
        // A read that fails while nobody asked the thread to stop: nothing more is read this run. (A stop
        // during a pool overflow also ends the loop with a failure, after the stop was asked.)
        if (code != 0 && self->_StopReadEvent.dwWait(0) != plat::WAIT_OBJECT_0) {
            self->_blStoppedEarly.store(true);
        }
        return code;
    }

    // The read thread's loop; its result is the thread's exit code.
    std::uint32_t _dwReadLoop() {
        CEventPool events;
        events.dwAdd(&_StopReadEvent);
        events.dwAdd(&_ReadEvent);
        if (dwQueryRead() != 0) {
            return 1;
        }
        for (;;) {
            CheckPause();
            switch (events.dwWait(0, plat::INFINITE)) {
            case plat::WAIT_OBJECT_0:
                _LogDevice.blCancelIo();
                return 0;
            case plat::WAIT_OBJECT_0 + 1:
                if (dwDispatchReadError() != 0) {
                    return 3;
                }
                if (dwQueryRead() != 0) {
                    return 4;
                }
                break;
            default:
                Program::Report(*this, ReportId::UnknownEventState, 0);
                return 5;
            }
        }
    }

    static plat::ThreadResult PLAT_THREAD_CALL dwLogHandlerPrintThread(void* arg) {
        auto* self = static_cast<CLogHandler*>(arg);
        CEventPool events;
        events.dwAdd(&self->_StopPrintEvent);
        events.dwAdd(&self->_PrintEvent);
        for (;;) {
            const bool stopping = events.dwWait(0, plat::INFINITE) == plat::WAIT_OBJECT_0;
            // A failed drain leaves its buffer filled and ends the printing: what was read after it, or
            // was still filled at the stop, is never printed.
            if (self->dwPrintBuffer() != 0) {
                self->_blStoppedEarly.store(true);
                return 1;
            }
            if (stopping) {
                return 0;
            }
        }
    }

    // Members in the order every build shares; the program's own data sits where it always has.
    CThread _ReadThread;
    CEvent _ReadEvent;
    CEvent _StopReadEvent;
    CEvent _PauseEvent;
    CEvent _ResumeEvent;
    CAsyncFile _LogDevice;
    std::uint32_t _dwReadIndex = 0;
    CThread _PrintThread;
    CEvent _PrintEvent;
    CEvent _StopPrintEvent;
    [[no_unique_address]] typename Program::ConsumerData _Consumer{};
    Pool* lpBufferPool = nullptr;
    Char _szDeviceName[Program::DeviceNameLength];
    [[no_unique_address]] typename Program::FilterData _Filter{};
    std::atomic<bool> _blStoppedEarly{false};
    std::atomic<bool> _blGiveUp{false};      // the stop's wait is over: the drain leaves what is left
    std::atomic<bool> _blRecordsLeft{false}; // and it did leave records unprinted
};

} // namespace capture
