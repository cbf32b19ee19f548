// Helpers private to the library's sources.
#pragma once

#include "QmWindow/QmWindow.h"

#include <cstdarg>
#include <type_traits>
#include <vector>

namespace qmw {

// The one way out of the library. Every call that may run user code goes through a call frame: the hooks
// and virtual handlers, the reports to a parent, and every platform call that sends a message to a window
// with a handler (a control notifies its parent from inside them). The frame names the object the call is
// made for and, while a child table is walked, the object that owns it; the destructor of every object
// clears the frames that name it. After each step the caller asks the frame whether both still live and,
// past a "gone", touches nothing of them: what it needs afterwards it takes before the step. A frame that
// found them gone runs no further step. Frames belong to the thread that runs the objects' windows.
class Call {
public:
    explicit Call(const void* object, const void* walked = nullptr) noexcept;
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Whether the object and the walked object both still live.
    explicit operator bool() const noexcept { return !objectGone_ && !walkedGone_; }
    bool blObjectLives() const noexcept { return !objectGone_; }
    bool blWalkedLives() const noexcept { return !walkedGone_; }
    // Whether a new object was made in the memory of the object after it ended: what a table holds at its
    // address is then the new one's.
    bool blObjectReplaced() const noexcept { return objectReplaced_; }

    // Runs one step: nothing, and a value-initialised result, once the frame found either object gone.
    template <typename Step> auto operator()(Step&& step) -> decltype(step()) {
        if (!*this) {
            if constexpr (std::is_void_v<decltype(step())>)
                return;
            else
                return decltype(step()){};
        }
        return step();
    }
    // The send-message step.
    LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Called by the destructor of every object: its frames and walks are cleared.
    static void Gone(const void* object) noexcept;
    // Called by the constructor of every object: a frame whose object ended there learns of the newcomer.
    static void Born(const void* object) noexcept;
    // Whether a frame still open saw the object end, and no new object was made in its memory since.
    static bool blEnded(const void* object) noexcept;
    // Whether the object's constructor is still running: its parent lets it go instead of deleting it.
    static bool blBuilding(const void* object) noexcept;

protected:
    // A walk's copy of a child table; the entries of objects that end are cleared.
    PWObject** entries_ = nullptr;
    DWORD count_ = 0;

private:
    const void* object_;
    const void* walked_;
    bool objectGone_ = false;
    bool walkedGone_ = false;
    bool objectReplaced_ = false;
    bool walkedReplaced_ = false;

protected:
    bool building_ = false;

private:
    Call* next_;
};

// The frame of a constructor that calls out once the object is listed by its parent.
class Building : public Call {
public:
    explicit Building(const void* object) noexcept : Call(object) { building_ = true; }
};

// One step out for `object` in a frame of its own, for a call that does nothing of the object afterwards.
template <typename Step> auto Out(const void* object, Step&& step) -> decltype(step()) {
    Call call(object);
    return call(static_cast<Step&&>(step));
}

// A walk over the children a table holds when it begins, each visited at most once: a child that ends or
// moves meanwhile makes no other be skipped or visited twice, and a new object that takes a deleted
// child's memory is not taken for it. The frame names the table's owner as the walked object.
class Walk : public Call {
public:
    Walk(PWObject* owner, PWObject* const* table, DWORD count) noexcept;
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    // False when the copy could not be made: the walk visits nothing.
    bool blReady() const noexcept { return ready_; }
    DWORD dwCount() const noexcept { return count_; }
    // The child at `index`, or null when it has ended since the walk began.
    PWObject* lpEntry(DWORD index) const noexcept { return entries_ ? entries_[index] : nullptr; }

private:
    PWObject* inline_[16];
    bool ready_ = true;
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

// Whether a type code is one of the dialog kinds, which have a window procedure of their own.
inline bool blDialogKind(DWORD type) {
    return type == PWT_DIALOG_MODAL || type == PWT_DIALOG_MODELESS || type == PWT_DIALOG_MODELESS_PLAIN;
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
