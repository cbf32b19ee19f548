// Events, critical sections, global memory, tick count and sleep.
#include "object.h"
#include "thread.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace plat {

namespace {

struct Event final : posix::Waitable {
    Event(bool manual_, bool signalled_)
        : Waitable(posix::Kind::Event), manual(manual_), signalled(signalled_) {}
    bool is_signalled() const override { return signalled; }
    void consume() override {
        if (!manual) {
            signalled = false;
        }
    }
    const bool manual;
    bool signalled; // guarded by wait_lock()
};

} // namespace

Handle create_event(int manualReset, int initialState) {
    std::shared_ptr<Event> event(new (std::nothrow) Event(manualReset != 0, initialState != 0));
    if (!event) {
        set_last_error(err::NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return posix::register_object(std::move(event));
}

int set_event(Handle h) {
    auto event = posix::lookup_as<Event>(h, posix::Kind::Event);
    if (!event) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(posix::wait_lock());
    event->signalled = true;
    posix::notify_waiters(*event);
    return 1;
}

int reset_event(Handle h) {
    auto event = posix::lookup_as<Event>(h, posix::Kind::Event);
    if (!event) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(posix::wait_lock());
    event->signalled = false;
    return 1;
}

// ---------------------------------------------------------------------------------------------------------

namespace {

// Re-entrant: the owner's identifier and depth beside a plain mutex, so that deleting a section the calling
// thread still holds can release that hold first instead of destroying a locked mutex.
struct Section {
    std::mutex mutex;
    std::atomic<std::uint32_t> owner{0};
    std::uint32_t depth = 0; // touched by the owner only
};
static_assert(sizeof(Section) <= sizeof(CriticalSection::storage));
static_assert(alignof(Section) <= alignof(CriticalSection));

Section* section(CriticalSection* cs) {
    return std::launder(reinterpret_cast<Section*>(cs->storage));
}

} // namespace

void initialize_critical_section(CriticalSection* cs) {
    new (cs->storage) Section;
}

void delete_critical_section(CriticalSection* cs) {
    Section* s = section(cs);
    if (s->owner.load(std::memory_order_relaxed) == current_thread_id()) {
        s->owner.store(0, std::memory_order_relaxed);
        s->depth = 0;
        s->mutex.unlock();
    }
    s->~Section();
}

void enter_critical_section(CriticalSection* cs) {
    Section* s = section(cs);
    std::uint32_t self = current_thread_id();
    if (s->owner.load(std::memory_order_relaxed) == self) {
        ++s->depth;
        return;
    }
    s->mutex.lock();
    s->owner.store(self, std::memory_order_relaxed);
    s->depth = 1;
}

void leave_critical_section(CriticalSection* cs) {
    Section* s = section(cs);
    if (s->owner.load(std::memory_order_relaxed) != current_thread_id()) {
        return; // not held by this thread: a caller error, ignored rather than unlocking another's hold
    }
    if (--s->depth == 0) {
        s->owner.store(0, std::memory_order_relaxed);
        s->mutex.unlock();
    }
}

// ---------------------------------------------------------------------------------------------------------

void* global_alloc(std::uint32_t flags, std::size_t bytes) {
    // A block of 0 bytes is still a distinct block, as on the platform.
    std::size_t n = bytes == 0 ? 1 : bytes;
    void* p = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, n) : std::malloc(n);
    if (p == nullptr) {
        set_last_error(err::NOT_ENOUGH_MEMORY);
    }
    return p;
}

void global_free(void* p) {
    std::free(p);
}

std::uint64_t tick_count64() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint32_t tick_count() {
    return static_cast<std::uint32_t>(tick_count64());
}

void sleep_ms(std::uint32_t milliseconds) {
    if (milliseconds == 0) {
        posix::cancellation_point();
        std::this_thread::yield();
        return;
    }
    posix::wait_objects(nullptr, 0, false, milliseconds);
}

} // namespace plat
