// Command packets, the line setup through the 8-bit parser library, and the start and stop of a run.
#include "Commands.h"

#include "SessionLog.h"
#include "SessionSettings.h"
#include "VesmonDevice.h"

#include "capture/TotalTime.h"
#include "capture/records.h"
#include "lineconfig/command_word.h"
#include "lineconfig/vesmonconfig.h"
#include "platform/conout.h"
#include "platform/core.h"
#include "platform/text.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t LINE_SETUP_CODE_PAGE = 1251;
constexpr int LINE_SETUP_PATH_BYTES = 500;

std::uint32_t LineBits(std::uint32_t line) {
    return (line & 0xFFu) << 16;
}

} // namespace

// Sends one command as a head followed by the payload and returns when the write has ended, with 0
// or an error code. The write event and the overlapped record belong to the device, so two calls
// on one device must not overlap.
std::uint32_t CVesmonDevice::dwPutCommand(std::uint32_t boardHandle, std::uint32_t line, const void* payload,
                                          std::uint32_t size) {
    const std::uint32_t total = ov9k::VESMON_PACKET_HEAD_SIZE + size;
    auto* packet = new (std::nothrow) unsigned char[total];
    if (packet == nullptr) {
        return plat::err::NOT_ENOUGH_MEMORY;
    }
    // The size in the head counts the head itself as well as the payload.
    const ov9k::VesmonCommandPacket head{total, ov9k::DRIVER_MESSAGE_MAGIC, boardHandle, line};
    std::memcpy(packet, &head, sizeof head);
    // A command without payload may pass a null pointer, since nothing is copied then.
    if (size != 0) {
        std::memcpy(packet + ov9k::VESMON_PACKET_HEAD_SIZE, payload, size);
    }
    std::uint32_t status = _Device.dwSetWriteEvent(&_WriteEvent);
    if (status == 0) {
        // Cleared before the write because a pending result is read from this field and not from
        // the return value. An IO_PENDING left by the command before would start a wait for
        // nothing.
        _Device.dwWriteError = 0;
        status = _Device.dwWrite(packet, total);
    }
    if (status == 0 && _Device.dwWriteError == plat::err::IO_PENDING) {
        // The packet and the overlapped record must outlive the write.
        std::uint32_t written = 0;
        // The last argument asks for a blocking wait, so the packet can be freed on both paths
        // below.
        if (plat::get_overlapped_result(_Device.hGetHandle(), &_Device.ovWrite, &written, 1) == 0) {
            status = plat::last_error();
        }
    }
    if (status != 0) {
        PrintErrorMessage(L"'dwPutCommand'. Error call error 'WriteFile'", status);
        delete[] packet;
        return status;
    }
    delete[] packet;
    return 0;
}

namespace {

// Sends a payload of just the command word. The line travels twice, in the packet head and in the
// word's own line bits, so callers must give the same number for both.
std::uint32_t SendWord(CVesmonDevice& device, std::uint32_t boardHandle, std::uint32_t line,
                       std::uint32_t word) {
    unsigned char payload[4];
    std::memcpy(payload, &word, 4);
    return device.dwPutCommand(boardHandle, line, payload, 4);
}

} // namespace

std::uint32_t CVesmonDevice::dwMonitorOn(std::uint32_t boardHandle, std::uint32_t line, std::uint8_t tlph) {
    return SendWord(*this, boardHandle, line,
                    vc_make_word(VC_KIND_CMD, 0, MONITOR_ON, 0) + LineBits(line) + tlph);
}

std::uint32_t CVesmonDevice::dwMonitorOff(std::uint32_t boardHandle, std::uint32_t line) {
    return SendWord(*this, boardHandle, line, vc_make_word(VC_KIND_CMD, 0, MONITOR_OFF, 0) + LineBits(line));
}

std::uint32_t CVesmonDevice::dwOscStart(std::uint32_t boardHandle, std::uint32_t line, std::uint8_t gain,
                                        std::uint8_t hdac, std::uint8_t ldac, std::uint8_t tlph) {
    // The file name is built from _dwSelectedLine, so it has to be set before dwCreateOscFile.
    _dwSelectedLine = line;
    const std::uint32_t word = vc_make_word(VC_KIND_CMD, std::uint8_t(line), OSC_START, tlph);
    unsigned char payload[ov9k::VESMON_PAYLOAD_OSC_START];
    std::memcpy(payload, &word, 4);
    // The payload order is LDAC, HDAC, gain, the reverse of the parameter order.
    payload[4] = ldac;
    payload[5] = hdac;
    payload[6] = gain;
    dwPutCommand(boardHandle, line, payload, sizeof payload);
    _OscName.NewRun(); // a new run reports its own first failures
    dwCreateOscFile();
    return 0;
}

std::uint32_t CVesmonDevice::dwOscStop(std::uint32_t boardHandle, std::uint32_t line) {
    SendWord(*this, boardHandle, line, vc_make_word(VC_KIND_CMD, 0, OSC_STOP, 0) + LineBits(line));
    return 0;
}

std::uint32_t CVesmonDevice::dwStreamRawStart(std::uint32_t boardHandle, std::uint32_t line) {
    _dwSelectedLine = line;
    _StreamName.NewRun();
    // The file is opened before the device is told to start, because WriteStreamData drops data
    // while there is no file. If it cannot be created, the start command is not sent.
    std::uint32_t status = dwCreateStreamFile();
    if (status != 0) {
        return status;
    }
    return SendWord(*this, boardHandle, line,
                    vc_make_word(VC_KIND_CMD, 0, STREAM_START, VC_STREAM_RAW) + LineBits(line));
}

std::uint32_t CVesmonDevice::dwStreamRawStop(std::uint32_t boardHandle, std::uint32_t line) {
    return SendWord(*this, boardHandle, line,
                    vc_make_word(VC_KIND_CMD, 0, STREAM_STOP, VC_STREAM_RAW) + LineBits(line));
}

// Only selects the line and sends the command; unlike the raw stream it opens no capture file.
std::uint32_t CVesmonDevice::dwStreamPckStart(std::uint32_t boardHandle, std::uint32_t line) {
    _dwSelectedLine = line;
    return SendWord(*this, boardHandle, line,
                    vc_make_word(VC_KIND_CMD, 0, STREAM_START, VC_STREAM_PACKET) + LineBits(line));
}

std::uint32_t CVesmonDevice::dwStreamPckStop(std::uint32_t boardHandle, std::uint32_t line) {
    return SendWord(*this, boardHandle, line,
                    vc_make_word(VC_KIND_CMD, 0, STREAM_STOP, VC_STREAM_PACKET) + LineBits(line));
}

// Returns string literals, which the caller must not free. A code not listed here gets the general
// text.
const wchar_t* LineSetupErrorName(int code) {
    switch (code) {
    case VC_ERR_NOT_SET_FUNCTION:
        return L"VC_ERR_NOT_SET_FUNCTION";
    case VC_ERR_FILE_NOT_OPEN:
        return L"VC_ERR_FILE_NOT_OPEN";
    case VC_ERR_CONFIG_UNKNOWN_VAR:
        return L"VC_ERR_CONFIG_UNKNOWN_VAR";
    case VC_ERR_CONFIG_WRONG_FORMAT:
        return L"VC_ERR_CONFIG_WRONG_FORMAT";
    case VC_ERR_CONFIG_DIR_WRONG:
        return L"VC_ERR_CONFIG_DIR_WRONG";
    case VC_ERR_CONFIG_DIR_NO_NEED:
        return L"VC_ERR_CONFIG_DIR_NO_NEED";
    case VC_ERR_CONFIG_DIR_NOT_SET:
        return L"VC_ERR_CONFIG_DIR_NOT_SET";
    case VC_ERR_CONFIG_VAR_WRONG:
        return L"VC_ERR_CONFIG_VAR_WRONG";
    case VC_ERR_COMMAND_WRONG_LINE:
        return L"VC_ERR_COMMAND_WRONG_LINE";
    case VC_ERR_COMMAND_UNKNOWN:
        return L"VC_ERR_COMMAND_UNKNOWN";
    case VC_ERR_COMMAND_WRONG_LINE_NUMBER:
        return L"VC_ERR_COMMAND_WRONG_LINE_NUMBER";
    default:
        return L"Unknown error.";
    }
}

// Parses the line setup file and sends its words to the board in list order. It returns 0 when
// done, -1 when the file does not parse, and otherwise the error code of the send that failed;
// words sent before that failure are not taken back.
std::int32_t CVesmonDevice::dwApplyLineSetup(std::uint32_t deviceNumber, const wchar_t* path) {
    // A device number past the table has no board: its handle is none and no node is below its line count.
    std::uint32_t boardHandle = ov9k::INVALID_BOARD_HANDLE;
    std::uint32_t lineCount = 0;
    if (_lpBoardStatus != nullptr && deviceNumber < _dwBoardCount) {
        boardHandle = _lpBoardStatus[deviceNumber].handle;
        lineCount = _lpBoardStatus[deviceNumber].lines;
    }
    char path8[LINE_SETUP_PATH_BYTES + 1] = {};
    // A null path and one that cannot be converted are treated alike: the parser gets an empty
    // path instead of a partly written one.
    if (path != nullptr &&
        plat::wide_to_multibyte(LINE_SETUP_CODE_PAGE, path, -1, path8, LINE_SETUP_PATH_BYTES) <= 0) {
        path8[0] = 0;
    }
    path8[LINE_SETUP_PATH_BYTES] = 0;
    vc_list* list = nullptr;
    // The list belongs to the parser library. Every way out from here calls vc_clear_list, and no
    // node may be used after it.
    const int code = vc_parsing_file(path8, &list);
    if (code != 0) {
        plat::console_printf(plat::CONSOLE_OUT, "error(0x%x): %s\r\n", unsigned(code),
                             vc_get_last_error_description());
        // The words parsed before the error stay in the library's list otherwise.
        vc_clear_list();
        PrintErrorMessage(L" Init Lines settings:%s, Error code=0x%X", 0, LineSetupErrorName(code),
                          unsigned(code));
        return -1;
    }
    std::uint32_t sent = 0;
    for (const vc_list* node = list; node != nullptr; node = node->next) {
        // The buffer always gets the word and both values, in the larger of the two sizes; n
        // decides how many of these bytes go out.
        const std::uint32_t n = vc_word_kind(node->command) == VC_KIND_SET ? ov9k::VESMON_PAYLOAD_SET
                                                                           : ov9k::VESMON_PAYLOAD_COMMAND;
        const std::uint32_t line = vc_word_line(node->command);
        if (line >= lineCount) {
            break;
        }
        unsigned char payload[ov9k::VESMON_PAYLOAD_SET];
        std::memcpy(payload, &node->command, 4);
        std::memcpy(payload + 4, &node->value1, 4);
        std::memcpy(payload + 8, &node->value2, 4);
        std::uint32_t status = dwPutCommand(boardHandle, line, payload, n);
        if (status != 0) {
            vc_clear_list();
            return std::int32_t(status);
        }
        ++sent;
        char text[200];
        std::snprintf(text, sizeof text, "INI> %d:Line = %d (command_size = %d)\t0x%08X\t0x%08X\t0x%08X",
                      int(sent), int(line), int(n), node->command, node->value1, node->value2);
        WriteLog(LOG_LEVEL_SETUP, text);
    }
    vc_clear_list();
    return 0;
}

// Sends the start commands for the flags of g_Settings and then starts the handler. Both a missing
// device and a handler that does not start give -6. blValidateCommand should have run before,
// since conflicting flags are not reported here.
std::int32_t dwStartSession() {
    SessionSettings& s = g_Settings;
    CVesmonDevice* device = s.lpDevice.load();
    if (device == nullptr) {
        return -6;
    }
    const int number = int(s.dwDeviceNumber);
    const int handle = int(s.dwBoardHandle);
    const int line = int(s.dwLine);
    // An oscillogram run stands alone: the monitor, stream and channel flags are not looked at in
    // this branch.
    if ((s.dwFlags & FLAG_OSC) != 0) {
        device->dwOscStart(s.dwBoardHandle, s.dwLine, s.bGAIN, s.bHDAC, s.bLDAC, s.bTLPH);
        PrintInfoMessage(L"Start get oscillogram. Device=%d, Handle=%d, Line=%d, Gain=%d, HDAC=%d, LDAC=%d",
                         number, handle, line, int(s.bGAIN), int(s.bHDAC), int(s.bLDAC));
    } else {
        if ((s.dwFlags & FLAG_MONITOR) != 0) {
            device->dwMonitorOn(s.dwBoardHandle, s.dwLine, s.bTLPH);
            PrintInfoMessage(L"Monitor start. Device=%d, Handle=%d, Line=%d", number, handle, line);
        } else {
            // Without /M the monitor is switched off explicitly, so the line does not depend on
            // the state an earlier run left it in.
            device->dwMonitorOff(s.dwBoardHandle, s.dwLine);
            PrintInfoMessage(L"Monitor stop. Device=%d, Handle=%d, Line=%d", number, handle, line);
        }
        if ((s.dwFlags & FLAG_STREAM_RAW) != 0) {
            device->dwStreamRawStart(s.dwBoardHandle, s.dwLine);
            PrintInfoMessage(L"Get stream RAW start. Device=%d, Handle=%d, Line=%d", number, handle, line);
        }
        if ((s.dwFlags & FLAG_STREAM_PCK) != 0) {
            device->dwStreamPckStart(s.dwBoardHandle, s.dwLine);
            PrintInfoMessage(L"Get stream PCK start. Device=%d, Handle=%d, Line=%d", number, handle, line);
        }
        if ((s.dwFlags & FLAG_B1) != 0) {
            device->dwStartB1Record(s.dwBoardHandle, s.dwLine);
            PrintInfoMessage(L"Start B1 record. Device=%d, Handle=%d, Line=%d", number, handle, line);
        }
        if ((s.dwFlags & FLAG_B2) != 0) {
            device->dwStartB2Record(s.dwBoardHandle, s.dwLine);
            PrintInfoMessage(L"Start B2 record. Device=%d, Handle=%d, Line=%d", number, handle, line);
        }
        if ((s.dwFlags & FLAG_D) != 0) {
            device->dwStartDRecord(s.dwBoardHandle, s.dwLine);
            PrintInfoMessage(L"Start D record. Device=%d, Handle=%d, Line=%d", number, handle, line);
        }
    }
    if (device->dwStartHandler() != 0) {
        // The device is gone after this, so a caller that kept its own pointer must not use it
        // when -6 comes back.
        DeleteVesmonDevice();
        return -6;
    }
    s.dwStartTick = plat::tick_count();
    return 0;
}

// Ends the run in the reverse direction: first the stop commands, then the threads, the pool and
// the files. The flags, handle and line in g_Settings must still be those of the start, as they
// decide what is stopped. Without a device it does nothing.
void dwStopSession() {
    SessionSettings& s = g_Settings;
    CVesmonDevice* device = s.lpDevice.load();
    if (device == nullptr) {
        return;
    }
    if ((s.dwFlags & FLAG_OSC) != 0) {
        device->dwOscStop(s.dwBoardHandle, s.dwLine);
    }
    if ((s.dwFlags & FLAG_STREAM_RAW) != 0) {
        device->dwStreamRawStop(s.dwBoardHandle, s.dwLine);
    }
    if ((s.dwFlags & FLAG_STREAM_PCK) != 0) {
        device->dwStreamPckStop(s.dwBoardHandle, s.dwLine);
    }
    if ((s.dwFlags & FLAG_B1) != 0) {
        device->dwStopB1Record(s.dwBoardHandle, s.dwLine);
    }
    if ((s.dwFlags & FLAG_B2) != 0) {
        device->dwStopB2Record(s.dwBoardHandle, s.dwLine);
    }
    if ((s.dwFlags & FLAG_D) != 0) {
        device->dwStopDRecord(s.dwBoardHandle, s.dwLine);
    }
    // Taken before the threads are stopped, so the reported time leaves out the wait for them.
    s.dwElapsed = plat::tick_count() - s.dwStartTick;
    wchar_t total[capture::TOTAL_TIME_MAX];
    capture::FormatTotalTime(s.dwElapsed, total);
    // The text goes in as an argument, so a percent sign in it would not be read as a format.
    PrintInfoMessage(L"%s", total);
    // The threads end before the pool and the files go. Closing a file flushes its stage and
    // deletes the writer, which a thread still storing data would be using.
    device->StopReadThread();
    device->StopDispatchThread();
    device->ReleasePool();
    // Both files are closed whatever was recorded: with no writer open, the close only resets the
    // staged count.
    device->CloseOscFile();
    device->CloseStreamFile();
}
