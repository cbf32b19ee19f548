// The run's read thread (one overlapped read outstanding into the pool) and dispatch thread (every filled
// buffer, in fill order, through the message walk into the capture files and the console).
#include "SessionLog.h"
#include "SessionSettings.h"
#include "VesmonDevice.h"

#include "QmLib/QmSync.h"
#include "capture/StopThread.h"
#include "capture/walk.h"
#include "platform/core.h"
#include "platform/text.h"

#include <new>
#include <vector>

// Returns 0 on success; each failing step calls Close() and returns its own error. Each thread is
// created only after the events it waits on. The dispatch thread comes first and just sleeps on an
// empty pool. The read thread comes last because its first read needs the pool, and it also uses
// _FreedEvent and _DispatchEvent.
std::uint32_t CVesmonDevice::dwStartHandler() {
    if (!blIsOpen()) {
        Close();
        return plat::err::DEVICE_NOT_OPEN;
    }
    ReleasePool();
    // Both flags are cleared before a thread exists that could see them: one left set from an
    // earlier stop would make the new dispatch thread drop its first filled buffer.
    _blReadGiveUp = false;
    _blDispatchGiveUp = false;
    _lpIoBufferPool = new (std::nothrow) VesmonPool();
    if (_lpIoBufferPool == nullptr) {
        Close();
        return plat::err::NOT_ENOUGH_MEMORY;
    }
    std::uint32_t status = _lpIoBufferPool->dwCreate(VESMON_BUFFER_COUNT, VESMON_BUFFER_SIZE);
    if (status != 0) {
        Close();
        return status;
    }
    status = _FreedEvent.dwCreate(1, 0);
    if (status != 0) {
        Close();
        return status;
    }
    status = _DispatchEvent.dwCreate(1, 0);
    if (status != 0) {
        PrintErrorMessage(L"Create DISPATCH event error %d", status, int(status));
        Close();
        return status;
    }
    status = _StopDispatchEvent.dwCreate(1, 0);
    if (status != 0) {
        PrintErrorMessage(L"Create STOP DISPATCH THREAD event error %d", status, int(status));
        Close();
        return status;
    }
    status = _DispatchThread.dwCreate(&CVesmonDevice::dwDispatchThread, this, 0);
    if (status != 0) {
        PrintErrorMessage(L"Create handler DISPATCH THREAD error %d", status, int(status));
        Close();
        return status;
    }
    status = _ReadEvent.dwCreate(1, 0);
    if (status != 0) {
        PrintErrorMessage(L"Create READ event error %d", status, int(status));
        Close();
        return status;
    }
    status = _StopReadEvent.dwCreate(1, 0);
    if (status != 0) {
        PrintErrorMessage(L"Create STOP READ THREAD event error %d", status, int(status));
        Close();
        return status;
    }
    status = _ReadThread.dwCreate(&CVesmonDevice::dwLogHandlerReadThread, this, 0);
    if (status != 0) {
        PrintErrorMessage(L"Create handler READ THREAD error %d", status, int(status));
        Close();
        return status;
    }
    PrintInfoMessage(L"VESMON device handler on '%s' started successfully.", _szDeviceName);
    return 0;
}

// Takes an empty buffer and starts the next read into it, leaving its index in _dwReadIndex for
// dwDispatchReadError. While the pool is full it blocks here, so no read is outstanding until the
// dispatcher frees a buffer or the stop event is set.
std::uint32_t CVesmonDevice::dwQueryRead() {
    _dwLastReadStatus = 0;
    _dwBytesRead = 0;
    unsigned char* buffer = nullptr;
    for (;;) {
        // Reset before looking at the pool, not after: a buffer freed between the look and the
        // wait then leaves the event set, and the wait returns at once instead of sleeping through
        // it.
        _FreedEvent.Reset();
        buffer = _lpIoBufferPool->lpGetBuffer(capture::_EMPTY_BUFFER_, &_dwReadIndex);
        if (buffer != nullptr) {
            break;
        }
        // Once a second while full; the wait ends as soon as the dispatcher frees a buffer, so the device
        // is not left unread (and its data lost) for a whole second.
        const std::uint32_t now = plat::tick_count();
        // The flag lets the first overflow through whatever the tick count is. The unsigned
        // difference survives the tick count's wrap: last report at 0xFFFFFF00 and now at
        // 0x000002F4 gives 1012, so it is reported again.
        if (!_blOverflowReported || now - _dwOverflowReported >= 1000) {
            PrintErrorMessage(L"'dwQueryRead' no empty buffer. Buffer pool overflow.", 0);
            _dwOverflowReported = now;
            _blOverflowReported = true;
        }
        CEventPool wait;
        wait.dwAdd(&_StopReadEvent);
        wait.dwAdd(&_FreedEvent);
        // The stop event was added first, so it is index 0. A freed buffer and the timeout both go
        // round to look again. The error returned on a stop only gets the read thread out of its
        // loop; it is not taken for a lost device, since the stop event is set by then.
        if (wait.dwWait(0, 1000) == plat::WAIT_OBJECT_0) {
            return plat::err::NOT_ENOUGH_MEMORY;
        }
    }
    std::uint32_t size = 0;
    std::uint32_t status = _lpIoBufferPool->dwGetParam(_dwReadIndex, capture::_BUFFER_PARAM_SIZE_, &size);
    if (status != 0) {
        PrintErrorMessage(L"'dwQueryRead' error call 'lpBufferPool->dwGetParam' for get _BUFFER_PARAM_SIZE_.",
                          status);
        return status;
    }
    // Never more than the buffer holds, whatever the read size.
    const std::uint32_t count = size < VESMON_READ_SIZE ? size : VESMON_READ_SIZE;
    // Set before the read starts, as this event is what wakes dwLogHandlerReadThread when the read
    // completes.
    _Device.dwSetReadEvent(&_ReadEvent);
    status = _Device.dwRead(buffer, count);
    _dwLastReadStatus = _Device.dwReadError;
    if (status != 0) {
        PrintErrorMessage(L"'dwQueryRead' error call 'ReadFile'. Can`t read from Device.", status);
        return status;
    }
    return 0;
}

// Finishes the read that dwQueryRead started and hands its buffer to the dispatch thread. The
// order matters: the fill size is stored before the buffer is marked filled, because the
// dispatcher may take it from that moment, and the event is set last, so a woken dispatcher finds
// the buffer.
std::uint32_t CVesmonDevice::dwDispatchReadError() {
    std::uint32_t status = _Device.dwGetReadResult(0);
    if (status != 0) {
        PrintErrorMessage(L"'dwDispatchReadError' error call 'GetOverlappedResult'.", status);
        return status;
    }
    _dwBytesRead = _Device.dwBytesRead;
    status = _lpIoBufferPool->dwSetParam(_dwReadIndex, capture::_BUFFER_PARAM_FILL_SIZE_, _dwBytesRead);
    if (status != 0) {
        PrintErrorMessage(L" 'dwDispatchReadError' error call '_lpIoBufferPool->dwSetParam'.", status);
        return status;
    }
    status = _lpIoBufferPool->dwSetState(capture::_FILLED_BUFFER_, _dwReadIndex);
    if (status != 0) {
        PrintErrorMessage(L" 'dwDispatchReadError' error call '_lpIoBufferPool->dwSetState'.", status);
        return status;
    }
    _DispatchEvent.Set();
    return 0;
}

// Starts one read, then alternates: each completed read is handed over and the next one started.
// Returns 0 when stopped in the main wait; 1 means the first read could not start, 3 a failed
// completion, 4 a failed next read, 5 an unexpected wait result.
plat::ThreadResult PLAT_THREAD_CALL CVesmonDevice::dwLogHandlerReadThread(void* arg) {
    auto* self = static_cast<CVesmonDevice*>(arg);
    CEventPool events;
    events.dwAdd(&self->_StopReadEvent);
    events.dwAdd(&self->_ReadEvent);
    std::uint32_t code = 0;
    if (self->dwQueryRead() != 0) {
        code = 1;
    }
    while (code == 0) {
        const std::uint32_t result = events.dwWait(0, plat::INFINITE);
        if (result == plat::WAIT_OBJECT_0) {
            // The outstanding read still targets a pool buffer, so it is cancelled before the
            // thread leaves.
            self->_Device.blCancelIo();
            return 0;
        }
        if (result == plat::WAIT_OBJECT_0 + 1) {
            if (self->dwDispatchReadError() != 0) {
                code = 3;
            } else if (self->dwQueryRead() != 0) {
                code = 4;
            }
        } else {
            PrintErrorMessage(L" 'dwLogHandlerReadThread'. Unknown event state.", 0);
            code = 5;
        }
    }
    // A read that fails while nobody asked the thread to stop means the driver has gone: the run ends.
    if (self->_StopReadEvent.dwWait(0) != plat::WAIT_OBJECT_0) {
        // The wait loop in WaitEscOrTimer polls this flag and ends the run; it also counts as an
        // early stop in the exit code.
        g_Settings.blDeviceLost.store(true);
    }
    return code;
}

// Each wake-up drains all filled buffers, not just one, so several reads completed behind a single
// event are not left waiting. A pool error ends the thread with 1.
plat::ThreadResult PLAT_THREAD_CALL CVesmonDevice::dwDispatchThread(void* arg) {
    auto* self = static_cast<CVesmonDevice*>(arg);
    CEventPool events;
    events.dwAdd(&self->_StopDispatchEvent);
    events.dwAdd(&self->_DispatchEvent);
    for (;;) {
        if (events.dwWait(0, plat::INFINITE) == plat::WAIT_OBJECT_0) {
            // The read thread has stopped first: whatever was read still goes into the files.
            self->_dwVesmonDispatcher();
            return 0;
        }
        if (self->_dwVesmonDispatcher() != 0) {
            return 1;
        }
    }
}

// Neither thread is ended inside a write: after its wait each is given the same time again to come out
// between two messages (StopWorker), as the capture pipeline's threads are.
void CVesmonDevice::StopReadThread() {
    // The handle is valid only if the thread was created, so a start that failed earlier prints no
    // stop message; the closes below run either way.
    if (plat::valid(_ReadThread.hGetHandle())) {
        if (_ReadThread.dwIsActive()) {
            _StopReadEvent.Set();
            if (capture::StopWorker(_ReadThread, VESMON_READ_STOP_WAIT_MS, _blReadGiveUp) !=
                capture::WorkerEnd::InTime) {
                PrintErrorMessage(L"FIND YOUR ERROR, PROGRAMMER!!! READ THREAD TERMINATED!!!", 0);
            }
        }
        _ReadThread.Close();
        PrintInfoMessage(L"VESMON device handler on '%s' is stopped.", _szDeviceName);
    }
    _ReadThread.Close();
    _StopReadEvent.Close();
    _ReadEvent.Close();
}

// Call after StopReadThread: the read thread sets _DispatchEvent and waits on _FreedEvent, both
// closed here, and the final drain must come after the last buffer was filled.
void CVesmonDevice::StopDispatchThread() {
    if (_DispatchThread.dwIsActive()) {
        _StopDispatchEvent.Set();
        const capture::WorkerEnd end =
            capture::StopWorker(_DispatchThread, VESMON_DISPATCH_STOP_WAIT_MS, _blDispatchGiveUp);
        if (end == capture::WorkerEnd::Terminated) {
            g_Settings.blDispatchLeftData.store(true); // the message it was in, at least
        }
        // A thread that came out only in its second wait is reported too, but marks no lost data
        // here: it does so itself on each buffer or message it skips.
        if (end != capture::WorkerEnd::InTime) {
            PrintErrorMessage(L"FIND YOUR ERROR!!! DISPATCH THREAD TERMINATED!!!", 0);
        }
    }
    _DispatchThread.Close();
    _StopDispatchEvent.Close();
    _DispatchEvent.Close();
    _FreedEvent.Close();
}

std::uint32_t CVesmonDevice::_dwVesmonDispatcher() {
    // Reset before draining: a buffer filled during the drain sets the event again, so it is found
    // either by this pass or by the next one.
    _DispatchEvent.Reset();
    if (_lpIoBufferPool == nullptr) {
        return 0;
    }
    for (;;) {
        std::uint32_t index = 0;
        const unsigned char* buffer = _lpIoBufferPool->lpGetBuffer(capture::_FILLED_BUFFER_, &index);
        if (buffer == nullptr) {
            return 0;
        }
        // Checked only once a filled buffer is in hand, so giving up with nothing left to write
        // does not count as lost data.
        if (_blDispatchGiveUp.load()) {
            g_Settings.blDispatchLeftData.store(true);
            return 0;
        }
        std::uint32_t fill = 0;
        if (_lpIoBufferPool->dwGetParam(index, capture::_BUFFER_PARAM_FILL_SIZE_, &fill) != 0) {
            PrintErrorMessage(L" '_dwVesmonDispatcher' error call '_lpIoBufferPool->dwGetParam' for get "
                              L"'_BUFFER_PARAM_FILL_SIZE_' param.",
                              0);
            return plat::err::NOT_ENOUGH_MEMORY;
        }
        DispatchBuffer(buffer, fill);
        // The buffer goes back only after its messages are dispatched, as they are read in place;
        // freed earlier, the next read could overwrite them.
        std::uint32_t status = _lpIoBufferPool->dwSetState(capture::_EMPTY_BUFFER_, index);
        if (status != 0) {
            PrintErrorMessage(L" '_dwVesmonDispatcher' error call '_lpIoBufferPool->dwSetState' for set "
                              L"'_EMPTY_BUFFER_' state.",
                              0);
            return status;
        }
        _FreedEvent.Set();
    }
}

void CVesmonDevice::DispatchBuffer(const unsigned char* buffer, std::uint32_t fill) {
    const ov9k::WalkResult walked =
        ov9k::walk_vesmon_messages(buffer, fill, [this](const unsigned char* m, std::uint32_t size) {
            // The flag is checked per message, so a give-up takes effect between two messages and
            // never cuts one in half.
            if (!_blDispatchGiveUp.load()) {
                DispatchMessage(m, size);
            } else {
                g_Settings.blDispatchLeftData.store(true);
            }
        });
    // A bad magic, a size below the header or one past the fill: the rest of the buffer is dropped.
    FlushCaptureData();
    if (walked.end != ov9k::WalkEnd::Complete) {
        PrintErrorMessage(L"ERROR STATE MESSAGE!!!", 0);
    }
}

// `size` includes the header and must be at least that long, or `n` would wrap. Data messages are
// kept for the selected line only; debug texts and receipts are printed for every line.
void CVesmonDevice::DispatchMessage(const unsigned char* message, std::uint32_t size) {
    const auto head = ov9k::load_record<ov9k::VesmonMessage>(message, size);
    const unsigned char* payload = message + ov9k::VESMON_HEADER_SIZE;
    const std::uint32_t n = size - ov9k::VESMON_HEADER_SIZE;
    const std::uint32_t line = head.line();
    switch (head.type()) {
    case ov9k::VMSG_OSC_DATA:
        if (line == _dwSelectedLine) {
            WriteOscData(payload, n);
            // The block's last data is written before the files are switched, so each block ends
            // in its own file.
            if (head.subcode() == ov9k::OSC_BLOCK_END) {
                CloseOscFile();
                dwCreateOscFile();
            }
        }
        break;
    case ov9k::VMSG_DEBUG_TEXT: {
        // Zero-filled with one element to spare, so an empty payload still gives a valid empty
        // string.
        std::vector<wchar_t> text(std::size_t(n) + 1, 0);
        if (n != 0) {
            const int got = plat::multibyte_to_wide(
                plat::ansi_code_page(), reinterpret_cast<const char*>(payload), int(n), text.data(), int(n));
            (void)got;
            text[n - 1] = 0; // the board's terminator, or the cut of a text that has none
        }
        PrintMessage(L"Line%d debug> %s", int(line), text.data());
        break;
    }
    case ov9k::VMSG_STREAM_DATA:
        if (line == _dwSelectedLine) {
            WriteStreamData(payload, n);
        }
        break;
    case ov9k::VMSG_RECEIPT:
        PrintMessage(L"Line%d Qvt:%d", int(line), int(head.code()));
        if (head.code() == ov9k::VRCPT_CURRENT_CONFIG) {
            PrintMessage(L"Line%d Curr Config:", int(line));
            // Whole pairs of 32-bit values only: n = 20 prints two, from offsets 0 and 4, then 8
            // and 12, and ignores the last 4 bytes.
            for (std::uint32_t i = 0; i < n / 8; ++i) {
                PrintMessage(L"    Cfg%d Param1:0x%08X,Param2:0x%08X", int(i),
                             ov9k::load_u32(payload + 8 * i), ov9k::load_u32(payload + 8 * i + 4));
            }
        }
        break;
    default:
        break;
    }
}
