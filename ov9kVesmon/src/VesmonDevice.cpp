// Board requests: open, version, enumeration, attach with and without firmware, listing, start.
#include "VesmonDevice.h"

#include "SessionLog.h"
#include "SessionSettings.h"

#include "QmLib/QmFile.h"
#include "QmLib/QmMemory.h"
#include "platform/core.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const wchar_t kVesmonDevice[] = L"\\\\.\\ORVEL9K_VESMON";
// More boards than this is no driver's answer; it keeps the table sizes in range on 32-bit builds.
constexpr std::uint32_t MAX_BOARD_COUNT = 0x10000;

// The I/O port wins and the PLX port stands in when it is zero: 0 and 0xD400 give 0xD400. Both
// kinds of attach use this, so they address a board by the same port.
std::uint32_t AttachPort(std::uint32_t ioPort, std::uint32_t plxPort) {
    return ioPort != 0 ? ioPort : plxPort;
}

} // namespace

CVesmonDevice::CVesmonDevice() : _StreamStage(VESMON_BUFFER_SIZE), _OscStage(VESMON_BUFFER_SIZE) {}

// Close comes first because it stops the read and dispatch threads; the capture files and the
// board tables go after that.
CVesmonDevice::~CVesmonDevice() {
    Close();
    CloseStreamFile();
    CloseOscFile();
    delete[] _lpBoardStatus;
    _lpBoardStatus = nullptr;
    delete[] _lpPciInfo;
    _lpPciInfo = nullptr;
}

// The handle itself is the open state; there is no separate flag to keep in step with it.
bool CVesmonDevice::blIsOpen() {
    return plat::valid(_Device.hGetHandle());
}

std::uint32_t CVesmonDevice::dwOpenDevice() {
    std::wcsncpy(_szDeviceName, kVesmonDevice, VESMON_DEVICE_NAME_LENGTH - 1);
    std::uint32_t status = _Device.dwCreate(_szDeviceName, 3);
    if (status != 0) {
        PrintErrorMessage(L"Unable open the device '%s'.", status, _szDeviceName);
        Close();
        return status;
    }
    status = _WriteEvent.dwCreate(1, 0);
    if (status != 0) {
        // The status is passed twice: once as the code for the system's error text, once for the
        // %d in the format.
        PrintErrorMessage(L"Create WRITE event error %d", status, int(status));
        // The device is already open at this point. Closing it makes blIsOpen answer false again,
        // so a failed open leaves nothing half set up.
        Close();
        return status;
    }
    PrintInfoMessage(L"VESMON device '%s' opened successfully.", _szDeviceName);
    return 0;
}

std::uint32_t CVesmonDevice::dwGetDriverVersion() {
    ov9k::DriverVersion version{};
    std::uint32_t status = _Device.dwIoctl(ov9k::drvOv9kGetVersion, nullptr, 0, &version, sizeof version);
    if (status != 0) {
        PrintErrorMessage(L"Error call DeviceIoControl 'drvOv9kGetVersion'.", status);
        return status;
    }
    PrintInfoMessage(L"Driver ex version is %d.%d.%d.%d", int(version.part[0]), int(version.part[1]),
                     int(version.part[2]), int(version.part[3]));
    return 0;
}

// Asks for the number of boards, builds two tables of that size, has the driver fill the PCI one
// and then attaches the boards. Both tables share one index, and that index is the device number
// the user chooses by.
std::uint32_t CVesmonDevice::dwEnumerateBoards(bool choose, std::uint32_t deviceNumber) {
    if (!blIsOpen()) {
        return plat::err::DEVICE_NOT_OPEN;
    }
    std::uint32_t count = 0;
    std::uint32_t status = _Device.dwIoctl(ov9k::drvOv9kGetPciBoardAmount, nullptr, 0, &count, sizeof count);
    if (status != 0) {
        PrintErrorMessage(L"Error call DeviceIoControl 'drvOv9kGetPciBoardAmount'.", status);
        return status;
    }
    if (count == 0) {
        PrintErrorMessage(L" No device.", 0);
        return plat::err::NO_DATA;
    }
    // The old tables go and the count drops to zero before the new ones are allocated, so a
    // failure there leaves an empty list and not a count without tables.
    delete[] _lpBoardStatus;
    delete[] _lpPciInfo;
    _lpBoardStatus = nullptr;
    _lpPciInfo = nullptr;
    _dwBoardCount = 0;
    // A count over the limit skips the allocation. Both pointers then stay null and the memory
    // error below covers this case as well.
    if (count <= MAX_BOARD_COUNT) {
        _lpBoardStatus = new (std::nothrow) BoardStatus[count]();
        _lpPciInfo = new (std::nothrow) ov9k::PciBoardInfo[count]();
    }
    // One of the two allocations may have succeeded, so both are deleted; deleting null does
    // nothing.
    if (_lpBoardStatus == nullptr || _lpPciInfo == nullptr) {
        delete[] _lpBoardStatus;
        delete[] _lpPciInfo;
        _lpBoardStatus = nullptr;
        _lpPciInfo = nullptr;
        PrintErrorMessage(L" Not enough memory.", 0);
        return plat::err::NOT_ENOUGH_MEMORY;
    }
    // Set only once both tables exist: a count above zero means that both pointers can be used.
    _dwBoardCount = count;
    // Marks the boards as not attached before the next request, so its failure leaves no entry
    // with a handle that looks real.
    for (std::uint32_t i = 0; i < count; ++i) {
        _lpBoardStatus[i].handle = ov9k::INVALID_BOARD_HANDLE;
    }
    status = _Device.dwIoctl(ov9k::drvOv9kGetPciBoardInfo, nullptr, 0, _lpPciInfo,
                             count * std::uint32_t(sizeof(ov9k::PciBoardInfo)));
    if (status != 0) {
        PrintErrorMessage(L"Error call DeviceIoControl 'drvOv9kGetPciBoardInfo'.", status);
        return status;
    }
    return dwAttachBoards(choose, deviceNumber);
}

// Probes the boards one by one and keeps at most one attached. With deviceNumber 1, a board 0 that
// attaches without firmware is marked busy and released, while a board 1 that needed the firmware
// is kept as _dwSelectedHandle. The return value is 0 even if no board could be attached, so the
// outcome must be read from _dwSelectedHandle and the table.
std::uint32_t CVesmonDevice::dwAttachBoards(bool choose, std::uint32_t deviceNumber) {
    if (!blIsOpen()) {
        return plat::err::DEVICE_NOT_OPEN;
    }
    _dwSelectedHandle = ov9k::INVALID_BOARD_HANDLE;
    for (std::uint32_t i = 0; i < _dwBoardCount; ++i) {
        const ov9k::PciBoardInfo& pci = _lpPciInfo[i];
        BoardStatus& board = _lpBoardStatus[i];
        ov9k::AttachReply reply{};
        // Busy is assumed first and stands if the attach without firmware succeeds. It is cleared
        // only when that attach fails and the firmware has to be loaded.
        board.busy = 1;
        board.crash = 0;
        board.valid = 0;
        board.lines = 0;
        std::uint32_t status = dwAttachBoard(pci.IoPort, pci.PlxPort, &reply);
        if (status != 0) {
            board.busy = 0;
            status = dwAttachBoardWithFirmware(pci.IoPort, pci.PlxPort, &reply);
        }
        if (status != 0) {
            // A board that fails is marked as crashed and the loop goes on, so one bad board does
            // not hide the others.
            PrintErrorMessage(L"Can`t load bin file in Device Num = \"%d\"", status, int(i));
            board.handle = ov9k::INVALID_BOARD_HANDLE;
            board.busy = 1;
            board.crash = 1;
            continue;
        }
        board.handle = reply.boardHandle;
        ov9k::BoardProperties properties{};
        if (dwGetBoardProperties(board.handle, &properties) != 0) {
            // The board is attached by now, so it is released before its handle is overwritten;
            // afterwards the handle would be lost.
            dwReleaseBoard(board.handle);
            board.handle = ov9k::INVALID_BOARD_HANDLE;
            board.busy = 1;
            board.crash = 1;
            continue;
        }
        board.valid = 1;
        board.lines = properties.lineCount;
        // Only a board this loop has just loaded with firmware can be kept. The others are
        // released and lose their handle, which also makes blCheckLine refuse them.
        if (board.busy == 0 && choose && i == deviceNumber) {
            _dwSelectedHandle = board.handle;
        } else {
            dwReleaseBoard(board.handle);
            board.handle = ov9k::INVALID_BOARD_HANDLE;
        }
    }
    return 0;
}

std::uint32_t CVesmonDevice::dwAttachBoard(std::uint32_t ioPort, std::uint32_t plxPort,
                                           ov9k::AttachReply* reply) {
    if (!blIsOpen()) {
        return plat::err::DEVICE_NOT_OPEN;
    }
    // The request starts out zeroed, so it carries no image address and no length: an attach
    // without firmware.
    ov9k::AttachRequest request{};
    request.port = AttachPort(ioPort, plxPort);
    return _Device.dwIoctl(ov9k::drvOv9kAttachBoard, &request, sizeof request, reply, sizeof *reply);
}

std::uint32_t CVesmonDevice::dwAttachBoardWithFirmware(std::uint32_t ioPort, std::uint32_t plxPort,
                                                       ov9k::AttachReply* reply) {
    if (!blIsOpen()) {
        return plat::err::DEVICE_NOT_OPEN;
    }
    ov9k::AttachRequest request{};
    *reply = ov9k::AttachReply{};
    request.port = AttachPort(ioPort, plxPort);
    // A path that was not set becomes an empty text, which can be both opened and printed.
    const wchar_t* path = _lpFirmwarePath != nullptr ? _lpFirmwarePath : L"";
    TFile file;
    std::uint32_t status = file.dwOpen(path, 2);
    if (status != 0) {
        PrintErrorMessage(L"%s", status, path);
        return status;
    }
    const std::uint32_t size = file.dwGetSize();
    if (size == 0xFFFFFFFFu) {
        // The error is read before the file is closed, as closing could change it. The fallback
        // keeps a failure from being returned as 0.
        status = plat::last_error();
        file.Close();
        return status != 0 ? status : plat::err::INVALID_FUNCTION;
    }
    // The record's address field is 32 bits wide: a 64-bit block whose low half is zero would read as no
    // image at all, which the driver refuses. Such a block is used from a few bytes on.
    constexpr std::uint32_t kShift = 16;
    CMemoryBlock block;
    // The size is tested before the addition, which would otherwise wrap: 0xFFFFFFF0 plus 16 is 0
    // in 32 bits. The largest size let through is 0xFFFFFFEF. An empty file ends here too, with
    // the same status.
    if (size == 0 || size > 0xFFFFFFFFu - kShift ||
        block.pAlloc(plat::GMEM_FIXED, size + kShift) == nullptr) {
        file.Close();
        return plat::err::NOT_ENOUGH_MEMORY;
    }
    unsigned char* image = static_cast<unsigned char*>(block.pGetPtr());
    // The cast keeps the low 32 bits. A block at 0x200000000 would give 0, so the image starts at
    // 0x200000010 and the field becomes 0x10. The 16 extra bytes allocated make room for this
    // shift.
    if (std::uint32_t(reinterpret_cast<std::uintptr_t>(image)) == 0) {
        image += kShift;
    }
    std::uint32_t read = 0;
    status = file.dwRead(image, size, &read);
    file.Close();
    if (status != 0) {
        block.Free();
        return status;
    }
    // The driver reads the image in this process's memory.
    request.imageAddress = std::uint32_t(reinterpret_cast<std::uintptr_t>(image));
    // The length is the number of bytes really read, which can be less than the file size asked
    // for.
    request.imageLength = read;
    status = _Device.dwIoctl(ov9k::drvOv9kAttachBoard, &request, sizeof request, reply, sizeof *reply);
    // Freed only after the request has returned, since the driver takes the image from this block.
    block.Free();
    return status;
}

// Prints nothing on failure. The attach loop ignores the status and goes on to the next board.
std::uint32_t CVesmonDevice::dwReleaseBoard(std::uint32_t boardHandle) {
    if (!blIsOpen()) {
        return plat::err::DEVICE_NOT_OPEN;
    }
    return _Device.dwIoctl(ov9k::drvOv9kReleaseBoard, &boardHandle, sizeof boardHandle, nullptr, 0);
}

// Reports a failed request itself, so callers only need to test the status. The record is zeroed
// before the request, but left untouched if the device is not open.
std::uint32_t CVesmonDevice::dwGetBoardProperties(std::uint32_t boardHandle,
                                                  ov9k::BoardProperties* properties) {
    if (!blIsOpen()) {
        return plat::err::DEVICE_NOT_OPEN;
    }
    *properties = ov9k::BoardProperties{};
    std::uint32_t status = _Device.dwIoctl(ov9k::drvOv9kGetBoardProperties, &boardHandle, sizeof boardHandle,
                                           properties, sizeof *properties);
    if (status != 0) {
        PrintErrorMessage(L"Error call DeviceIoControl 'drvOv9kGetBoardProperties'.", status);
    }
    return status;
}

// The request carries no handle, so it is not limited to the selected board. There is no open test
// here; a closed device shows up as the status of the request.
std::uint32_t CVesmonDevice::dwStartBoards() {
    std::uint32_t status = _Device.dwIoctl(ov9k::drvOv9kStartBoards, nullptr, 0, nullptr, 0);
    if (status != 0) {
        PrintErrorMessage(L"Error call DeviceIoControl 'drvOv9kStartBoards'.", status);
    }
    return status;
}

// Widens the name character by character, which is right for plain ASCII names. With a `count` of
// 16, at most 15 characters are copied and the terminator takes the last place.
void CVesmonDevice::GetBoardTypeName(std::uint32_t type, wchar_t* text, std::size_t count) {
    if (text == nullptr || count == 0) {
        return;
    }
    const char* name = ov9k::board_type_name(type);
    // The length first: GCC 12 at -O3 takes a loop that stops at the NUL for one that reads past the name.
    const std::size_t n = std::min(std::strlen(name), count - 1);
    for (std::size_t i = 0; i < n; ++i) {
        text[i] = wchar_t(name[i]);
    }
    text[n] = 0;
}

// Prints what the last enumeration left in the tables and sends nothing to the driver, so the
// states shown are those of that moment.
void CVesmonDevice::PrintDevicesInfo() {
    PrintMessage(L"--------------------  Devices info  --------------------------");
    if (!blIsOpen()) {
        PrintInfoMessage(L"No Orvel9 Driver found.");
        return;
    }
    if (_dwBoardCount == 0 || _lpBoardStatus == nullptr) {
        PrintInfoMessage(L"No PCI devices found.");
        return;
    }
    if (_dwBoardCount > MAX_LISTED_BOARDS) {
        PrintInfoMessage(L"Too many PCI devices.");
        return;
    }
    PrintInfoMessage(L"%d PCI devices found", int(_dwBoardCount));
    PrintInfoMessage(L"");
    for (std::uint32_t i = 0; i < _dwBoardCount; ++i) {
        const ov9k::PciBoardInfo& pci = _lpPciInfo[i];
        const BoardStatus& board = _lpBoardStatus[i];
        wchar_t type[16];
        GetBoardTypeName(pci.type, type, 16);
        PrintInfoMessage(L"Number:%d Type:%-10s PlxPort:%04X IoPort:%04X Irq:%d Bus:%d ", int(i), type,
                         pci.PlxPort, pci.IoPort, int(pci.Irq), int(pci.Bus));
        // Tested before busy, because a crashed board has both marks set and would otherwise be
        // listed as busy.
        if (board.crash != 0) {
            PrintInfoMessage(L"Status:Device Crash. Handle:%d", int(board.handle));
        } else if (board.busy != 0) {
            PrintInfoMessage(L"Status:Busy Handle:%d VesmonLines:%d", int(board.handle), int(board.lines));
        } else {
            // The handle is a real one only for the board that was kept; a board released after
            // probing shows the invalid value.
            PrintInfoMessage(L"Status:Free Handle:%d VesmonLines:%d", int(board.handle), int(board.lines));
        }
        if (i + 1 < _dwBoardCount) {
            PrintInfoMessage(L"");
        }
    }
    PrintMessage(L"--------------------------------------------------------------");
}

bool CVesmonDevice::blCheckLine(std::uint32_t deviceNumber, std::uint32_t boardHandle,
                                std::uint32_t line) const {
    // The invalid handle is refused first: released boards hold that same value in the table and
    // would match it.
    if (boardHandle == ov9k::INVALID_BOARD_HANDLE || deviceNumber >= _dwBoardCount ||
        _lpBoardStatus == nullptr) {
        return false;
    }
    const BoardStatus& board = _lpBoardStatus[deviceNumber];
    // Lines count from zero, so a board with 4 lines accepts 0 to 3. The handle must be the one
    // stored for this device number, which ties the two arguments together.
    return board.handle == boardHandle && board.busy == 0 && line < board.lines;
}

// Stops the threads before it gives up the handle, the event and the buffer pool, so that these
// are not taken from under a running thread. A second call finds the device closed and returns at
// once.
void CVesmonDevice::Close() {
    if (!blIsOpen()) {
        return;
    }
    StopReadThread();
    StopDispatchThread();
    _Device.Close();
    _WriteEvent.Close();
    ReleasePool();
}

// The pointer is cleared after the delete, so calling this again does nothing.
void CVesmonDevice::ReleasePool() {
    if (_lpIoBufferPool != nullptr) {
        _lpIoBufferPool->Close();
        delete _lpIoBufferPool;
        _lpIoBufferPool = nullptr;
    }
}

// Returns an open device whose driver has answered the version request, or null. The caller owns
// it and has to store it in g_Settings.lpDevice for DeleteVesmonDevice to find it.
CVesmonDevice* CreateVesmonDevice() {
    auto* device = new (std::nothrow) CVesmonDevice();
    if (device == nullptr || device->dwOpenDevice() != 0) {
        delete device;
        PrintErrorMessage(L"'Init Device' create error.", 2);
        return nullptr;
    }
    if (device->dwGetDriverVersion() != 0) {
        // The destructor closes the device that dwOpenDevice has opened.
        delete device;
        PrintErrorMessage(L"'Init Device' GetVersion error.", 3);
        return nullptr;
    }
    return device;
}

void DeleteVesmonDevice() {
    g_Settings.csObjects.Enter();
    CVesmonDevice* device = g_Settings.lpDevice.exchange(nullptr);
    // The destructor stops the device's threads while the lock is held, so a device thread that
    // waited for csObjects would hold up its own stop.
    delete device;
    g_Settings.csObjects.Leave();
}
