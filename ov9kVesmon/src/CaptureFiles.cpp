// The capture files of the selected line: 16-bit PCM WAV files under the 64-byte header, named by the
// line and the local time of their creation.
#include "SessionLog.h"
#include "VesmonDevice.h"

#include "platform/clock.h"
#include "platform/core.h"
#include "platform/io.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {
constexpr int CAPTURE_NAME_LENGTH = 96;
// The counter has four digits: a block holds at least one sample and a line gives 8000 samples a second,
// so no second ends more than 8000 blocks.
constexpr unsigned MAX_NAME_COUNTER = 9999;

// A capture file never replaces another one: the first file of a second takes the plain name, a name
// already taken (a second oscillogram block in the same second, a file left by an earlier run) gets a
// counter of fixed width before the extension, "..][12-00-01]_0002.osc". '_' sorts above '.', so a plain
// byte-wise sort lists a second's files in the order they were made. Creating the name exclusively claims
// it, even against another copy of the program recording into the same folder. `from` skips the counters
// this run has used already. Every counter taken gives FILE_EXISTS with `counter` at the last one, so the
// next try in that second gives up at once.
std::uint32_t ClaimCaptureName(const std::wstring& stem, const wchar_t* extension, unsigned from,
                               unsigned& counter, std::wstring& name) {
    for (unsigned n = from; n <= MAX_NAME_COUNTER; ++n) {
        name = stem;
        if (n > 1) {
            wchar_t suffix[8];
            std::swprintf(suffix, 8, L"_%04u", n);
            name += suffix;
        }
        name += extension;
        plat::Handle h = plat::create_file(name.c_str(), plat::GENERIC_WRITE, 0, plat::CREATE_NEW,
                                           plat::FILE_ATTRIBUTE_NORMAL);
        if (plat::valid(h)) {
            plat::close_handle(h);
            counter = n;
            return 0;
        }
        const std::uint32_t status = plat::last_error();
        if (status != plat::err::FILE_EXISTS) {
            return status;
        }
    }
    counter = MAX_NAME_COUNTER;
    return plat::err::FILE_EXISTS;
}
} // namespace

std::uint32_t CVesmonDevice::_dwCreateCaptureFile(TWavFile** writer, CaptureName& last,
                                                  const wchar_t* pattern, const wchar_t* extension,
                                                  const wchar_t* failure) {
    const std::uint32_t status = _dwOpenCaptureFile(writer, last, pattern, extension);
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
    std::wstring name;
    unsigned counter = 0;
    std::uint32_t status = ClaimCaptureName(stem, extension, from, counter, name);
    if (status == 0 || status == plat::err::FILE_EXISTS) {
        last.stem = stem;
        last.counter = counter;
    }
    if (status == 0) {
        status = file->dwCreate(name.c_str(), WAV_FORMAT_PCM);
        if (status != 0) {
            plat::delete_file(name.c_str());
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
    _blOscWriteReported = false;
    return _dwCreateCaptureFile(&_lpOscFile, _OscName, L"Osc_ch%d-[%04d-%02d-%02d][%02d-%02d-%02d]", L".osc",
                                L"Can`t create the oscillogram file.");
}

std::uint32_t CVesmonDevice::dwCreateStreamFile() {
    _blStreamWriteReported = false;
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
