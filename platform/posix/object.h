// POSIX implementation detail: what a plat::Handle points at.
//
// Every handle the POSIX layer gives out is an Object registered in one table, so that a stale or foreign
// handle is recognised (INVALID_HANDLE error) instead of being dereferenced. Waitable objects (events,
// threads, timers, mutexes) derive from Waitable and take part in wait_one / wait_many.
#pragma once

#include "platform/core.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace plat::posix {

enum class Kind { Event, Thread, File, Device, Timer, Mutex, DeviceServer, Other };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    // Called once by close_handle before the object is released; may release OS resources early.
    virtual void on_close() {}
    const Kind kind;
};

// Registers an object and returns its handle (the layer keeps it alive until close_handle).
Handle register_object(std::shared_ptr<Object> object);
// The live object behind a handle, or nullptr (and last_error 6) for null, invalid or closed handles.
// The shared_ptr keeps the object alive for the caller even if another thread closes the handle meanwhile.
std::shared_ptr<Object> lookup(Handle h);
template <class T> std::shared_ptr<T> lookup_as(Handle h, Kind k) {
    auto o = lookup(h);
    if (!o || o->kind != k) {
        set_last_error(err::INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(o);
}

// A waitable object: signalled state plus the waiters currently blocked on it.
struct WaitBlock; // one blocked wait_one / wait_many call (thread.h)
struct Waitable : Object {
    using Object::Object;
    // Under the global wait lock: is the object signalled for this waiter; consume() takes an auto-reset
    // signal once the wait is satisfied.
    virtual bool is_signalled() const = 0;
    virtual void consume() {}
    std::vector<WaitBlock*> waiters; // guarded by wait_lock()
};

// The one lock that guards every Waitable's state and waiter list (simple and race free; waits are rare
// compared with the work between them).
std::mutex& wait_lock();
// Wakes every waiter of the object; call with wait_lock() held after the object's state changed.
void notify_waiters(Waitable& w);

} // namespace plat::posix
