// The ring of buffers through which a read thread hands filled buffers to one consumer thread.
//
// Each side has its own cursor and looks only at the buffer under it, so buffers are consumed exactly in fill
// order and the producer never overtakes the consumer. One lock guards cursors and states; a buffer's bytes
// and fill size belong to whichever side holds it.
#pragma once

#include "QmLib/QmMemory.h"
#include "QmLib/QmSync.h"
#include "platform/core.h"

#include <cstdint>

namespace capture {

enum : std::uint32_t {
    _BUFFER_PARAM_SIZE_ = 1,
    _BUFFER_PARAM_FILL_SIZE_ = 2,
};
enum : std::uint32_t {
    _EMPTY_BUFFER_ = 0,
    _FILLED_BUFFER_ = 1,
};

class CPoolBuffer {
public:
    CPoolBuffer() = default;
    ~CPoolBuffer() { Free(); }
    CPoolBuffer(const CPoolBuffer&) = delete;
    CPoolBuffer& operator=(const CPoolBuffer&) = delete;

    std::uint32_t dwAlloc(std::uint32_t size) {
        if (_Memory.pGetPtr() != nullptr) {
            return plat::err::INVALID_FUNCTION;
        }
        if (_Memory.pAlloc(plat::GMEM_FIXED, size) == nullptr) {
            std::uint32_t e = plat::last_error();
            return e != 0 ? e : plat::err::NOT_ENOUGH_MEMORY;
        }
        return 0;
    }

    void Free() {
        if (_Memory.pGetPtr() != nullptr) {
            _Memory.Free();
            fill = 0;
        }
    }

    std::uint32_t dwGetParam(std::uint32_t param, std::uint32_t* value) const {
        if (value == nullptr) {
            return plat::err::INVALID_PARAMETER;
        }
        switch (param) {
        case _BUFFER_PARAM_SIZE_:
            *value = _Memory.dwGetSize();
            return 0;
        case _BUFFER_PARAM_FILL_SIZE_:
            *value = fill;
            return 0;
        default:
            return plat::err::INVALID_PARAMETER;
        }
    }

    std::uint32_t dwSetParam(std::uint32_t param, std::uint32_t value) {
        if (param != _BUFFER_PARAM_FILL_SIZE_ || value > _Memory.dwGetSize()) {
            return plat::err::INVALID_PARAMETER;
        }
        fill = value;
        return 0;
    }

    unsigned char* pGetMemory() const { return static_cast<unsigned char*>(_Memory.pGetPtr()); }

private:
    mutable CMemoryBlock _Memory;
    std::uint32_t fill = 0;
};

template <std::uint32_t Capacity> class CBufferPool {
public:
    static constexpr std::uint32_t kCapacity = Capacity;

    CBufferPool() {
        for (std::uint32_t i = 0; i < Capacity; ++i) {
            states[i] = _EMPTY_BUFFER_;
            buffers[i] = nullptr;
        }
    }
    ~CBufferPool() { Close(); }
    CBufferPool(const CBufferPool&) = delete;
    CBufferPool& operator=(const CBufferPool&) = delete;

    std::uint32_t dwCreate(std::uint32_t bufferCount, std::uint32_t size) {
        if (count != 0) {
            return plat::err::INVALID_FUNCTION;
        }
        if (bufferCount > Capacity) {
            return plat::err::INVALID_PARAMETER;
        }
        if (bufferCount == 0) {
            return 0;
        }
        _Lock.Enter();
        emptyCursor = 0;
        filledCursor = 0;
        count = bufferCount;
        for (std::uint32_t i = 0; i < count; ++i) {
            buffers[i] = new CPoolBuffer();
            std::uint32_t status = buffers[i]->dwAlloc(size);
            if (status != 0) {
                _Lock.Leave();
                Close();
                return status;
            }
        }
        _Lock.Leave();
        return 0;
    }

    // The memory of the buffer under the cursor of `state` when it is in that state (the cursor then moves
    // on); null otherwise, without moving the cursor.
    unsigned char* lpGetBuffer(std::uint32_t state, std::uint32_t* index) {
        if (state > _FILLED_BUFFER_ || index == nullptr || count == 0) {
            return nullptr;
        }
        _Lock.Enter();
        unsigned char* memory = nullptr;
        std::uint32_t& cursor = state == _EMPTY_BUFFER_ ? emptyCursor : filledCursor;
        if (count != 0 && states[cursor] == state && buffers[cursor] != nullptr) {
            *index = cursor;
            memory = buffers[cursor]->pGetMemory();
            cursor = (cursor + 1) % count;
        }
        _Lock.Leave();
        return memory;
    }

    std::uint32_t dwSetState(std::uint32_t state, std::uint32_t index) {
        if (state > _FILLED_BUFFER_ || index >= count) {
            return plat::err::INVALID_PARAMETER;
        }
        _Lock.Enter();
        states[index] = state; // with two states, a buffer in the other one is the only one that changes
        _Lock.Leave();
        return 0;
    }

    std::uint32_t dwSetParam(std::uint32_t index, std::uint32_t param, std::uint32_t value) {
        if (index >= count || buffers[index] == nullptr) {
            return plat::err::INVALID_PARAMETER;
        }
        return buffers[index]->dwSetParam(param, value);
    }

    std::uint32_t dwGetParam(std::uint32_t index, std::uint32_t param, std::uint32_t* value) const {
        if (index >= count || buffers[index] == nullptr) {
            return plat::err::INVALID_PARAMETER;
        }
        return buffers[index]->dwGetParam(param, value);
    }

    void Close() {
        _Lock.Enter();
        for (std::uint32_t i = 0; i < Capacity; ++i) {
            delete buffers[i];
            buffers[i] = nullptr;
            states[i] = _EMPTY_BUFFER_;
        }
        count = 0;
        emptyCursor = 0;
        filledCursor = 0;
        _Lock.Leave();
    }

private:
    std::uint32_t count = 0;
    std::uint32_t emptyCursor = 0;
    std::uint32_t filledCursor = 0;
    std::uint32_t states[Capacity];
    CPoolBuffer* buffers[Capacity];
    CCriticalSection _Lock;
};

} // namespace capture
