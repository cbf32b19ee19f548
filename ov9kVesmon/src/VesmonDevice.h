// The program's handle on the boards' driver: board requests, command packets, the run's read and dispatch
// threads and the capture files.
#pragma once

#include "QmLib/QmAsyncFile.h"
#include "QmLib/QmSync.h"
#include "QmLib/QmWavFile.h"
#include "capture/BufferPool.h"
#include "capture/records.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// One per board.
struct BoardStatus {
    std::uint32_t valid;  // 1 once the properties have been read
    std::uint32_t handle; // held by this program; -1 when none
    std::uint32_t lines;
    std::uint8_t busy;  // cannot be chosen (running already, or broken)
    std::uint8_t crash; // attach or properties request failed
};

constexpr std::uint32_t VESMON_POOL_CAPACITY = 32;
constexpr std::uint32_t VESMON_BUFFER_COUNT = 16;
constexpr std::uint32_t VESMON_BUFFER_SIZE = 65536;
constexpr std::uint32_t VESMON_READ_SIZE = 0xE000;
constexpr std::uint32_t VESMON_READ_STOP_WAIT_MS = 5000;
constexpr std::uint32_t VESMON_DISPATCH_STOP_WAIT_MS = 7000;
constexpr int VESMON_DEVICE_NAME_LENGTH = 64;
constexpr std::uint32_t MAX_LISTED_BOARDS = 10;

using VesmonPool = capture::CBufferPool<VESMON_POOL_CAPACITY>;

class CVesmonDevice {
public:
    CVesmonDevice();
    ~CVesmonDevice();
    CVesmonDevice(const CVesmonDevice&) = delete;
    CVesmonDevice& operator=(const CVesmonDevice&) = delete;

    // Board requests.
    std::uint32_t dwOpenDevice();
    std::uint32_t dwGetDriverVersion();
    void SetFirmwarePath(const wchar_t* path) { _lpFirmwarePath = path; }
    std::uint32_t dwEnumerateBoards(bool choose, std::uint32_t deviceNumber);
    std::uint32_t dwAttachBoards(bool choose, std::uint32_t deviceNumber);
    void PrintDevicesInfo();
    std::uint32_t dwStartBoards();
    std::uint32_t dwGetSelectedHandle() const { return _dwSelectedHandle; }
    bool blCheckLine(std::uint32_t deviceNumber, std::uint32_t boardHandle, std::uint32_t line) const;
    std::uint32_t dwAttachBoard(std::uint32_t ioPort, std::uint32_t plxPort, ov9k::AttachReply* reply);
    std::uint32_t dwAttachBoardWithFirmware(std::uint32_t ioPort, std::uint32_t plxPort,
                                            ov9k::AttachReply* reply);
    std::uint32_t dwReleaseBoard(std::uint32_t boardHandle);
    std::uint32_t dwGetBoardProperties(std::uint32_t boardHandle, ov9k::BoardProperties* properties);
    static void GetBoardTypeName(std::uint32_t type, wchar_t* text, std::size_t count);
    void Close();

    // Command packets.
    std::uint32_t dwPutCommand(std::uint32_t boardHandle, std::uint32_t line, const void* payload,
                               std::uint32_t size);
    std::uint32_t dwMonitorOn(std::uint32_t boardHandle, std::uint32_t line, std::uint8_t tlph);
    std::uint32_t dwMonitorOff(std::uint32_t boardHandle, std::uint32_t line);
    std::uint32_t dwOscStart(std::uint32_t boardHandle, std::uint32_t line, std::uint8_t gain,
                             std::uint8_t hdac, std::uint8_t ldac, std::uint8_t tlph);
    std::uint32_t dwOscStop(std::uint32_t boardHandle, std::uint32_t line);
    std::uint32_t dwStreamRawStart(std::uint32_t boardHandle, std::uint32_t line);
    std::uint32_t dwStreamRawStop(std::uint32_t boardHandle, std::uint32_t line);
    std::uint32_t dwStreamPckStart(std::uint32_t boardHandle, std::uint32_t line);
    std::uint32_t dwStreamPckStop(std::uint32_t boardHandle, std::uint32_t line);
    std::uint32_t dwStartB1Record(std::uint32_t, std::uint32_t) { return 0; }
    std::uint32_t dwStopB1Record(std::uint32_t, std::uint32_t) { return 0; }
    std::uint32_t dwStartB2Record(std::uint32_t, std::uint32_t) { return 0; }
    std::uint32_t dwStopB2Record(std::uint32_t, std::uint32_t) { return 0; }
    std::uint32_t dwStartDRecord(std::uint32_t, std::uint32_t) { return 0; }
    std::uint32_t dwStopDRecord(std::uint32_t, std::uint32_t) { return 0; }
    std::int32_t dwApplyLineSetup(std::uint32_t deviceNumber, const wchar_t* path);

    // The run's threads.
    std::uint32_t dwStartHandler();
    void StopReadThread();
    void StopDispatchThread();
    void ReleasePool();

    // Capture files of the selected line.
    std::uint32_t dwCreateOscFile();
    std::uint32_t dwCreateStreamFile();
    void WriteOscData(const void* data, std::uint32_t length);
    void WriteStreamData(const void* data, std::uint32_t length);
    void CloseOscFile();
    void CloseStreamFile();
    // Writes what the dispatcher has gathered for the files.
    void FlushCaptureData();
    // Whether capture data was lost since the object was made: a capture file could not be created or a
    // write to one failed.
    bool blCaptureDataLost() const { return _blDataLost.load(); }

    // Drains the filled buffers of the pool (the dispatch thread's work).
    std::uint32_t _dwVesmonDispatcher();
    // One buffer's messages; also what the tests feed directly.
    void DispatchBuffer(const unsigned char* buffer, std::uint32_t fill);

    std::uint32_t dwBoardCount() const { return _dwBoardCount; }
    const BoardStatus* pBoardStatus() const { return _lpBoardStatus; }
    std::uint32_t dwSelectedLine() const { return _dwSelectedLine; }
    void SetSelectedLine(std::uint32_t line) { _dwSelectedLine = line; }
    const wchar_t* pszDeviceName() const { return _szDeviceName; }
    bool blIsOpen();
    // The open device itself, for a reader of its own (the benchmark's plain reader).
    CAsyncFile& Device() { return _Device; }

private:
    std::uint32_t dwQueryRead();
    std::uint32_t dwDispatchReadError();
    static plat::ThreadResult PLAT_THREAD_CALL dwLogHandlerReadThread(void* arg);
    static plat::ThreadResult PLAT_THREAD_CALL dwDispatchThread(void* arg);
    void DispatchMessage(const unsigned char* message, std::uint32_t size);
    // The last name a capture file took: the next file of the same second goes on from its counter.
    // A failed create and a failed write are each reported once a run: under a full disk or a size limit
    // every later file fails the same way (an oscillogram run makes a new file at every block end).
    struct CaptureName {
        std::wstring stem;
        unsigned counter = 0;
        bool createReported = false;
        bool writeReported = false;
        void NewRun() { createReported = writeReported = false; }
    };
    std::uint32_t _dwCreateCaptureFile(TWavFile** writer, CaptureName& last, const wchar_t* pattern,
                                       const wchar_t* extension, const wchar_t* failure);
    std::uint32_t _dwOpenCaptureFile(TWavFile** writer, CaptureName& last, const wchar_t* pattern,
                                     const wchar_t* extension);
    static void _CloseCaptureFile(TWavFile** writer);
    void _FlushStage(TWavFile* writer, std::vector<unsigned char>& stage, std::uint32_t& staged);
    void _WriteCaptureData(TWavFile* writer, const void* data, std::uint32_t length);

    std::uint32_t _dwBoardCount = 0;
    BoardStatus* _lpBoardStatus = nullptr;
    ov9k::PciBoardInfo* _lpPciInfo = nullptr;
    wchar_t _szDeviceName[VESMON_DEVICE_NAME_LENGTH] = {};
    CAsyncFile _Device;
    CThread _ReadThread;
    CEvent _ReadEvent;
    CEvent _StopReadEvent;
    std::uint32_t _dwLastReadStatus = 0;
    std::uint32_t _dwBytesRead = 0;
    std::uint32_t _dwReadIndex = 0;
    CEvent _WriteEvent;
    CThread _DispatchThread;
    CEvent _DispatchEvent;
    CEvent _StopDispatchEvent;
    VesmonPool* _lpIoBufferPool = nullptr;
    // Set by the dispatcher whenever it empties a buffer: a read thread waiting on a full pool goes on at
    // once.
    CEvent _FreedEvent;
    std::uint32_t _dwOverflowReported = 0; // read thread: when the overflow line was last printed
    bool _blOverflowReported = false;
    std::uint32_t _dwSelectedHandle = ov9k::INVALID_BOARD_HANDLE;
    std::uint32_t _dwSelectedLine = 0;
    const wchar_t* _lpFirmwarePath = nullptr;
    TWavFile* _lpStreamFile = nullptr;
    TWavFile* _lpOscFile = nullptr;
    CaptureName _StreamName;
    CaptureName _OscName;
    std::atomic<bool> _blDataLost{false}; // set by the main and the dispatch thread, read by the main one
    // The stop's wait for a thread ran out: it leaves the rest (StopWorker).
    std::atomic<bool> _blReadGiveUp{false};
    std::atomic<bool> _blDispatchGiveUp{false};
    // A buffer's payloads for each file, written in one piece: one write per message cannot keep up with a
    // line streaming at full speed. Only the dispatch thread touches them while a run is started.
    std::vector<unsigned char> _StreamStage;
    std::vector<unsigned char> _OscStage;
    std::uint32_t _dwStreamStaged = 0;
    std::uint32_t _dwOscStaged = 0;
};

// Allocates, opens and asks the driver's version; null after a reported failure.
CVesmonDevice* CreateVesmonDevice();
// Deletes the object in the settings and clears the pointer.
void DeleteVesmonDevice();
