// The capture files of the selected line: 16-bit PCM WAV files under the 64-byte header, named by the
// line and the local time of their creation.
#include "SessionLog.h"
#include "VesmonDevice.h"

#include "platform/clock.h"
#include "platform/core.h"
#include "platform/io.h"
#include "platform/newfile.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {
constexpr int CAPTURE_NAME_LENGTH = 96;
} // namespace

std::uint32_t CVesmonDevice::_dwCreateCaptureFile(TWavFile** writer, CaptureName& last,
                                                  const wchar_t* pattern, const wchar_t* extension,
                                                  const wchar_t* failure) {
    const std::uint32_t status = _dwOpenCaptureFile(writer, last, pattern, extension);
    if (status != 0) {
        _blDataLost = true;
    }
    // Once a run: a full disk fails every later block the same way. Each block end still tries again.
    if (status != 0 && !last.createReported) {
        last.createReported = true;
        PrintErrorMessage(failure, status);
    }
    return status;
}

std::uint32_t CVesmonDevice::_dwOpenCaptureFile(TWavFile** writer, CaptureName& last, const wchar_t* pattern,
                                                const wchar_t* extension) {
    plat::SystemTime now{};
    plat::get_local_time(&now);
    wchar_t stem[CAPTURE_NAME_LENGTH];
    std::swprintf(stem, CAPTURE_NAME_LENGTH, pattern, int(_dwSelectedLine), int(now.wYear), int(now.wMonth),
                  int(now.wDay), int(now.wHour), int(now.wMinute), int(now.wSecond));
    _CloseCaptureFile(writer);
    auto* file = new (std::nothrow) TWavFile();
    if (file == nullptr) {
        return plat::err::NOT_ENOUGH_MEMORY;
    }
    const unsigned from = last.stem == stem ? last.counter + 1 : 1;
    wchar_t name[CAPTURE_NAME_LENGTH + 8];
    unsigned counter = 0;
    plat::Handle created = plat::INVALID_HANDLE;
    std::uint32_t status =
        plat::create_new_file(stem, extension, from, &created, &counter, name, sizeof name / sizeof name[0]);
    if (status == 0 || status == plat::err::FILE_EXISTS) {
        last.stem = stem;
        last.counter = counter;
    }
    if (status == 0) {
        // The writer takes the file as it was made: nothing can stand at the name between.
        status = dwWavCreateOn(*file, created, WAV_FORMAT_PCM);
        if (status != 0) {
            plat::delete_file(name);
        }
    }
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
    return _dwCreateCaptureFile(&_lpOscFile, _OscName, L"Osc_ch%d-[%04d-%02d-%02d][%02d-%02d-%02d]", L".osc",
                                L"Can`t create the oscillogram file.");
}

std::uint32_t CVesmonDevice::dwCreateStreamFile() {
    return _dwCreateCaptureFile(&_lpStreamFile, _StreamName, L"L%d-[%04d-%02d-%02d][%02d-%02d-%02d]", L".vsx",
                                L"Can`t create the stream capture file.");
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
    if (status != 0) {
        _blDataLost = true;
    }
    const bool osc = writer == _lpOscFile;
    bool& reported = osc ? _OscName.writeReported : _StreamName.writeReported;
    // Once a run: every later write fails as well, to this file and to the run's next ones. The header at
    // the close still covers what each file holds.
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
