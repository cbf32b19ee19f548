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
            _dwFill = 0;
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
            *value = _dwFill;
            return 0;
        default:
            return plat::err::INVALID_PARAMETER;
        }
    }

    std::uint32_t dwSetParam(std::uint32_t param, std::uint32_t value) {
        if (param != _BUFFER_PARAM_FILL_SIZE_ || value > _Memory.dwGetSize()) {
            return plat::err::INVALID_PARAMETER;
        }
        _dwFill = value;
        return 0;
    }

    unsigned char* pGetMemory() const { return static_cast<unsigned char*>(_Memory.pGetPtr()); }

private:
    mutable CMemoryBlock _Memory;
    std::uint32_t _dwFill = 0;
};

template <std::uint32_t Capacity> class CBufferPool {
public:
    static constexpr std::uint32_t kCapacity = Capacity;

    CBufferPool() {
        for (std::uint32_t i = 0; i < Capacity; ++i) {
            _States[i] = _EMPTY_BUFFER_;
            _Buffers[i] = nullptr;
        }
    }
    ~CBufferPool() { Close(); }
    CBufferPool(const CBufferPool&) = delete;
    CBufferPool& operator=(const CBufferPool&) = delete;

    std::uint32_t dwCreate(std::uint32_t count, std::uint32_t size) {
        if (_dwCount != 0) {
            return plat::err::INVALID_FUNCTION;
        }
        if (count > Capacity) {
            return plat::err::INVALID_PARAMETER;
        }
        if (count == 0) {
            return 0;
        }
        _Lock.Enter();
        _dwEmptyCursor = 0;
        _dwFilledCursor = 0;
        _dwCount = count;
        for (std::uint32_t i = 0; i < count; ++i) {
            _Buffers[i] = new CPoolBuffer();
            std::uint32_t status = _Buffers[i]->dwAlloc(size);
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
        if (state > _FILLED_BUFFER_ || index == nullptr || _dwCount == 0) {
            return nullptr;
        }
        _Lock.Enter();
        unsigned char* memory = nullptr;
        std::uint32_t& cursor = state == _EMPTY_BUFFER_ ? _dwEmptyCursor : _dwFilledCursor;
        if (_dwCount != 0 && _States[cursor] == state && _Buffers[cursor] != nullptr) {
            *index = cursor;
            memory = _Buffers[cursor]->pGetMemory();
            cursor = (cursor + 1) % _dwCount;
        }
        _Lock.Leave();
        return memory;
    }

    std::uint32_t dwSetState(std::uint32_t state, std::uint32_t index) {
        if (state > _FILLED_BUFFER_ || index >= _dwCount) {
            return plat::err::INVALID_PARAMETER;
        }
        _Lock.Enter();
        _States[index] = state; // with two states, a buffer in the other one is the only one that changes
        _Lock.Leave();
        return 0;
    }

    std::uint32_t dwSetParam(std::uint32_t index, std::uint32_t param, std::uint32_t value) {
        if (index >= _dwCount || _Buffers[index] == nullptr) {
            return plat::err::INVALID_PARAMETER;
        }
        return _Buffers[index]->dwSetParam(param, value);
    }

    std::uint32_t dwGetParam(std::uint32_t index, std::uint32_t param, std::uint32_t* value) const {
        if (index >= _dwCount || _Buffers[index] == nullptr) {
            return plat::err::INVALID_PARAMETER;
        }
        return _Buffers[index]->dwGetParam(param, value);
    }

    void Close() {
        _Lock.Enter();
        for (std::uint32_t i = 0; i < Capacity; ++i) {
            delete _Buffers[i];
            _Buffers[i] = nullptr;
            _States[i] = _EMPTY_BUFFER_;
        }
        _dwCount = 0;
        _dwEmptyCursor = 0;
        _dwFilledCursor = 0;
        _Lock.Leave();
    }

private:
    std::uint32_t _dwCount = 0;
    std::uint32_t _dwEmptyCursor = 0;
    std::uint32_t _dwFilledCursor = 0;
    std::uint32_t _States[Capacity];
    CPoolBuffer* _Buffers[Capacity];
    CCriticalSection _Lock;
};

} // namespace capture
