/*
 * Keeps the table from handles to shared objects, the per-thread last error and the waiting built
 * on both. A wait resolves its handles to waitables, holds references to them, then tests and
 * sleeps under one process-wide wait lock. The table has a separate mutex, held only while an
 * entry is added, found or removed. Closing a handle removes its entry first and runs the object's
 * own cleanup afterwards, outside that mutex.
 */
#include "object.h"

#include "thread.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace plat {

namespace {
thread_local std::uint32_t tls_last_error = 0;
} // namespace

std::uint32_t last_error() {
    return tls_last_error;
}
void set_last_error(std::uint32_t code) {
    tls_last_error = code;
}

namespace posix {

namespace {

// Handles are small numbers, never reused, so a stale handle is recognised rather than aliasing a new object.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects;
    // Values run 0x1000, 0x1004, 0x1008 and so on.
    std::uintptr_t next = 0x1000;
};

Registry& registry() {
    static Registry* r = new Registry; // never destroyed: handles may be closed from static destructors
    return *r;
}

} // namespace

Handle register_object(std::shared_ptr<Object> object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::uintptr_t value = r.next;
    r.next += 4;
    r.objects.emplace(value, std::move(object));
    return reinterpret_cast<Handle>(value);
}

// The reference is copied under the mutex, so a close on another thread can't destroy the object
// between finding and using it.
std::shared_ptr<Object> lookup(Handle h) {
    if (!valid(h)) {
        set_last_error(err::INVALID_HANDLE);
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.objects.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == r.objects.end()) {
        set_last_error(err::INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

std::mutex& wait_lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Call with wait_lock() held, as wait_objects edits these lists under it. Each waiter is woken to
// test its objects again; being woken doesn't mean its wait is satisfied.
void notify_waiters(Waitable& w) {
    for (WaitBlock* b : w.waiters) {
        b->cv.notify_all();
    }
}

std::uint32_t wait_objects(Waitable* const* objects, std::uint32_t count, bool waitAll,
                           std::uint32_t milliseconds) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so wake-ups that don't satisfy the wait can't prolong it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    ThreadControl* self = current_control();
    WaitBlock block;
    bool registered = false;

    std::unique_lock<std::mutex> lock(wait_lock());
    auto unregister = [&] {
        if (!registered) {
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            auto& list = objects[i]->waiters;
            list.erase(std::remove(list.begin(), list.end(), &block), list.end());
        }
        if (self != nullptr) {
            self->blocked = nullptr;
        }
        registered = false;
    };

    for (;;) {
        // The block lives on this stack, so its address must leave the waiter lists and
        // self->blocked before cancellation_point can end this call.
        if (self != nullptr && self->cancel && !self->exiting) {
            unregister();
            lock.unlock();
            cancellation_point();
        }
        if (waitAll && count > 0) {
            // All objects are tested before any is consumed; a wait for all that can't finish yet
            // takes nothing from those already signalled.
            bool all = true;
            for (std::uint32_t i = 0; i < count && all; ++i) {
                all = objects[i]->is_signalled();
            }
            if (all) {
                for (std::uint32_t i = 0; i < count; ++i) {
                    objects[i]->consume();
                }
                unregister();
                return WAIT_OBJECT_0;
            }
        } else if (!waitAll) {
            // The lowest index wins: with objects 1 and 2 signalled, only 1 is consumed and
            // WAIT_OBJECT_0 + 1 is returned.
            for (std::uint32_t i = 0; i < count; ++i) {
                if (objects[i]->is_signalled()) {
                    objects[i]->consume();
                    unregister();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        // Tested after the objects, so a timeout of 0 is a poll and a signal seen at the deadline
        // still counts.
        if (milliseconds == 0 || (milliseconds != INFINITE && Clock::now() >= deadline)) {
            unregister();
            return WAIT_TIMEOUT;
        }
        // Registering under the same lock as the failed test leaves no gap in which a notification
        // could be missed. The block stays listed across wake-ups.
        if (!registered) {
            for (std::uint32_t i = 0; i < count; ++i) {
                objects[i]->waiters.push_back(&block);
            }
            if (self != nullptr) {
                self->blocked = &block;
            }
            registered = true;
        }
        if (milliseconds == INFINITE) {
            block.cv.wait(lock);
        } else {
            block.cv.wait_until(lock, deadline);
        }
    }
}

} // namespace posix

using posix::lookup;

int close_handle(Handle h) {
    std::shared_ptr<posix::Object> object;
    {
        posix::Registry& r = posix::registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = valid(h) ? r.objects.find(reinterpret_cast<std::uintptr_t>(h)) : r.objects.end();
        if (it == r.objects.end()) {
            set_last_error(err::INVALID_HANDLE);
            return 0;
        }
        object = std::move(it->second);
        r.objects.erase(it);
    }
    // Runs after the mutex is released, so cleanup can use the handle table without deadlock.
    object->on_close();
    return 1;
}

namespace {

// Resolves handles to waitables, keeping them alive for the wait. false (last error set) on a bad handle.
bool resolve(std::uint32_t count, const Handle* handles, std::shared_ptr<posix::Waitable>* keep,
             posix::Waitable** raw) {
    for (std::uint32_t i = 0; i < count; ++i) {
        auto object = lookup(handles[i]);
        auto* w = object ? dynamic_cast<posix::Waitable*>(object.get()) : nullptr;
        if (w == nullptr) {
            set_last_error(err::INVALID_HANDLE);
            return false;
        }
        // Shares ownership with object while pointing at its Waitable part.
        keep[i] = std::shared_ptr<posix::Waitable>(object, w);
        raw[i] = w;
    }
    return true;
}

} // namespace

std::uint32_t wait_one(Handle h, std::uint32_t milliseconds) {
    std::shared_ptr<posix::Waitable> keep;
    posix::Waitable* raw = nullptr;
    if (!resolve(1, &h, &keep, &raw)) {
        return WAIT_FAILED;
    }
    return posix::wait_objects(&raw, 1, false, milliseconds);
}

std::uint32_t wait_many(std::uint32_t count, const Handle* handles, int waitAll, std::uint32_t milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        set_last_error(err::INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::shared_ptr<posix::Waitable> keep[MAXIMUM_WAIT_OBJECTS];
    posix::Waitable* raw[MAXIMUM_WAIT_OBJECTS] = {};
    if (!resolve(count, handles, keep, raw)) {
        return WAIT_FAILED;
    }
    if (waitAll) {
        // As on the platform: one object twice in a wait for all is refused.
        for (std::uint32_t i = 0; i < count; ++i) {
            for (std::uint32_t j = i + 1; j < count; ++j) {
                // Compares resolved objects; consuming one object twice could otherwise satisfy
                // the wait with a single signal.
                if (raw[i] == raw[j]) {
                    set_last_error(err::INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
    }
    return posix::wait_objects(raw, count, waitAll != 0, milliseconds);
}

} // namespace plat
