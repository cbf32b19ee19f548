// The capture files of the selected line: 16-bit PCM WAV files under the 64-byte header, named by the
// line and the local time of their creation.
#include "SessionLog.h"
#include "VesmonDevice.h"

#include "platform/clock.h"
#include "platform/core.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {
constexpr int CAPTURE_NAME_LENGTH = 96;
}

std::uint32_t CVesmonDevice::_dwCreateCaptureFile(TWavFile** writer, const wchar_t* pattern) {
    plat::SystemTime now{};
    plat::get_local_time(&now);
    wchar_t name[CAPTURE_NAME_LENGTH];
    std::swprintf(name, CAPTURE_NAME_LENGTH, pattern, int(_dwSelectedLine), int(now.wYear), int(now.wMonth),
                  int(now.wDay), int(now.wHour), int(now.wMinute), int(now.wSecond));
    _CloseCaptureFile(writer);
    auto* file = new (std::nothrow) TWavFile();
    if (file == nullptr) {
        return plat::err::NOT_ENOUGH_MEMORY;
    }
    std::uint32_t status = file->dwCreate(name, WAV_FORMAT_PCM);
    if (status != 0) {
        delete file;
        return status;
    }
    *writer = file;
    return 0;
}

void CVesmonDevice::_CloseCaptureFile(TWavFile** writer) {
    if (*writer != nullptr) {
        (*writer)->Close();
        delete *writer;
        *writer = nullptr;
    }
}

std::uint32_t CVesmonDevice::dwCreateOscFile() {
    _blOscWriteReported = false;
    return _dwCreateCaptureFile(&_lpOscFile, L"Osc_ch%d-[%04d-%02d-%02d][%02d-%02d-%02d].osc");
}

std::uint32_t CVesmonDevice::dwCreateStreamFile() {
    _blStreamWriteReported = false;
    return _dwCreateCaptureFile(&_lpStreamFile, L"L%d-[%04d-%02d-%02d][%02d-%02d-%02d].vsx");
}

namespace {

// Appends to the stage; false when it has no room (the caller then writes directly).
bool Stage(std::vector<unsigned char>& stage, std::uint32_t& staged, const void* data, std::uint32_t length) {
    if (stage.size() - staged < length) {
        return false;
    }
    std::memcpy(stage.data() + staged, data, length);
    staged += length;
    return true;
}

} // namespace

void CVesmonDevice::_WriteCaptureData(TWavFile* writer, const void* data, std::uint32_t length) {
    std::uint32_t written = 0;
    std::uint32_t status = writer->dwWrite(data, length, &written);
    const bool osc = writer == _lpOscFile;
    bool& reported = osc ? _blOscWriteReported : _blStreamWriteReported;
    // Once: every later write to the file fails as well. The header at the close still covers what it holds.
    if (status != 0 && !reported) {
        reported = true;
        PrintErrorMessage(osc ? L"Can`t write to the oscillogram file."
                              : L"Can`t write to the stream capture file.",
                          status);
    }
}

void CVesmonDevice::_FlushStage(TWavFile* writer, std::vector<unsigned char>& stage, std::uint32_t& staged) {
    if (writer != nullptr && staged != 0) {
        _WriteCaptureData(writer, stage.data(), staged);
    }
    staged = 0;
}

void CVesmonDevice::WriteOscData(const void* data, std::uint32_t length) {
    if (_lpOscFile == nullptr || length == 0) {
        return;
    }
    if (!Stage(_OscStage, _dwOscStaged, data, length)) {
        _FlushStage(_lpOscFile, _OscStage, _dwOscStaged);
        _WriteCaptureData(_lpOscFile, data, length);
    }
}

void CVesmonDevice::WriteStreamData(const void* data, std::uint32_t length) {
    if (_lpStreamFile == nullptr || length == 0) {
        return;
    }
    if (!Stage(_StreamStage, _dwStreamStaged, data, length)) {
        _FlushStage(_lpStreamFile, _StreamStage, _dwStreamStaged);
        _WriteCaptureData(_lpStreamFile, data, length);
    }
}

void CVesmonDevice::FlushCaptureData() {
    _FlushStage(_lpOscFile, _OscStage, _dwOscStaged);
    _FlushStage(_lpStreamFile, _StreamStage, _dwStreamStaged);
}

void CVesmonDevice::CloseOscFile() {
    _FlushStage(_lpOscFile, _OscStage, _dwOscStaged);
    _CloseCaptureFile(&_lpOscFile);
}

void CVesmonDevice::CloseStreamFile() {
    _FlushStage(_lpStreamFile, _StreamStage, _dwStreamStaged);
    _CloseCaptureFile(&_lpStreamFile);
}
