// Helpers private to the library's sources.
#pragma once

#include "QmWindow/QmWindow.h"

#include <cstdarg>
#include <vector>

namespace qmw {

// A dispatch frame: while the library calls into the handlers of an object, a frame naming it lives on the
// stack, and the object's destructor clears every frame that names it. After the call the dispatch asks its
// frame whether the object still lives, and touches a deleted one no more, even where a new object has
// taken its memory. Frames belong to the thread that runs the objects' windows.
class Alive {
public:
    explicit Alive(const void* object) noexcept;
    ~Alive();
    Alive(const Alive&) = delete;
    Alive& operator=(const Alive&) = delete;
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Called by the destructor of every object: its frames are cleared.
    static void Gone(const void* object) noexcept;

private:
    const void* object_;
    Alive* next_;
};

// Whether a window's user-data slot, the link its procedure reads, names the object. An object that is
// deleted or closed takes its link away, so a handler that ended the object shows here.
inline bool blLinked(HWND window, const void* object) {
    return window && object &&
           ::GetWindowLongPtrW(window, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(object);
}

// Takes a window's link to its object away while the slot still names that object; the window's later
// messages then take the default way.
inline void UnlinkWindow(HWND window, const void* object) {
    if (blLinked(window, object))
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

// The platform's error number of a call that failed; never 0, even where the platform left none.
inline DWORD dwLastError(DWORD fallback = ERROR_GEN_FAILURE) {
    DWORD e = ::GetLastError();
    return e != 0 ? e : fallback;
}

// A 32-bit hook result as a window-procedure result: -1 stays -1.
inline LRESULT lrResult(DWORD value) {
    return static_cast<LRESULT>(static_cast<LONG>(value));
}

// The ids of a variadic list up to its 0, as many as there are; false when they do not fit in memory.
template <typename Id> bool blReadIds(va_list args, std::vector<Id>& ids) {
    try {
        for (Id id = va_arg(args, Id); id != 0; id = va_arg(args, Id))
            ids.push_back(id);
    } catch (...) {
        // Only memory can run out here. A catch of the type itself would make the DLL export the standard
        // library's type information along with its own.
        return false;
    }
    return true;
}

// The library's own module, recorded by the entry routine.
extern HINSTANCE g_hModule;

} // namespace qmw
