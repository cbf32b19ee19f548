// Threads, termination by cancellation, and thread message queues.
#include "thread.h"
#include "errors.h"
#include "object.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <new>
#include <unordered_map>

namespace plat {

namespace posix {
namespace {

std::atomic<std::uint32_t> next_thread_id{0x100};
std::uint32_t new_thread_id() {
    return next_thread_id.fetch_add(4);
}

struct Thread;

// Holds back a thread created suspended until its suspend count drops to 0.
struct StartGate final : Waitable {
    StartGate() : Waitable(Kind::Other) {}
    bool is_signalled() const override { return suspend == 0; }
    std::uint32_t suspend = 0; // guarded by wait_lock()
};

struct Thread final : Waitable {
    Thread() : Waitable(Kind::Thread) {}
    bool is_signalled() const override { return ended; }
    ThreadProc proc = nullptr;
    void* arg = nullptr;
    std::uint32_t id = 0;
    // Guarded by wait_lock():
    bool ended = false;
    std::uint32_t exitCode = STILL_ACTIVE;
    ThreadControl control;
    StartGate gate;
};

// A thread's message queue; signalled while it holds a message.
struct MessageQueue final : Waitable {
    MessageQueue() : Waitable(Kind::Other) {}
    bool is_signalled() const override { return !messages.empty(); }
    std::deque<ThreadMessage> messages; // guarded by wait_lock()
};

// How long terminate_thread waits for the terminated thread to end.
constexpr std::uint32_t TERMINATE_WAIT_MS = 5000;

// As on the platform, a queue holds at most this many messages; posting to a full one fails.
constexpr std::size_t QUEUE_LIMIT = 10000;

struct Queues {
    std::mutex mutex; // taken before wait_lock()
    std::unordered_map<std::uint32_t, std::shared_ptr<MessageQueue>> byThread;
};
Queues& queues() {
    static Queues* q = new Queues;
    return *q;
}

void remove_queue(std::uint32_t id) {
    Queues& q = queues();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.byThread.erase(id);
}

// Per-thread state of the layer, for every thread (started by the layer or not).
struct Local {
    std::uint32_t id = 0;
    Thread* self = nullptr; // the layer's thread object, when the layer started this thread
    bool hasQueue = false;
    std::shared_ptr<MessageQueue> queue;
    ~Local() {
        if (hasQueue) {
            remove_queue(id);
        }
    }
};
thread_local Local tls;

std::uint32_t local_id() {
    if (tls.id == 0) {
        tls.id = new_thread_id();
    }
    return tls.id;
}

MessageQueue& own_queue() {
    if (!tls.hasQueue) {
        auto q = std::make_shared<MessageQueue>();
        Queues& all = queues();
        std::lock_guard<std::mutex> lock(all.mutex);
        all.byThread[local_id()] = q;
        tls.queue = std::move(q);
        tls.hasQueue = true;
    }
    return *tls.queue;
}

// Marks the thread ended (with the termination code when it was terminated) and wakes its waiters. Runs on
// a normal return and while a terminated thread unwinds.
struct EndOfThread {
    std::shared_ptr<Thread> thread;
    std::uint32_t code = 0;
    ~EndOfThread() {
        if (tls.hasQueue) {
            remove_queue(tls.id);
            tls.hasQueue = false;
            tls.queue.reset();
        }
        std::lock_guard<std::mutex> lock(wait_lock());
        thread->exitCode = thread->control.cancel ? thread->control.cancelCode : code;
        thread->ended = true;
        tls.self = nullptr;
        notify_waiters(*thread);
    }
};

void* start_routine(void* p) {
    auto* start = static_cast<std::shared_ptr<Thread>*>(p);
    EndOfThread end{std::move(*start)};
    delete start;
    tls.id = end.thread->id;
    tls.self = end.thread.get();
    Waitable* gate = &end.thread->gate;
    wait_objects(&gate, 1, false, INFINITE);
    end.code = end.thread->proc(end.thread->arg);
    return nullptr;
}

} // namespace

ThreadControl* current_control() {
    return tls.self != nullptr ? &tls.self->control : nullptr;
}

bool cancel_requested() {
    ThreadControl* c = current_control();
    if (c == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(wait_lock());
    return c->cancel && !c->exiting;
}

void cancellation_point() {
    ThreadControl* c = current_control();
    if (c == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(wait_lock());
        if (!c->cancel || c->exiting) {
            return;
        }
        c->exiting = true;
    }
    // Unwinds the thread's stack (destructors run, and may wait), then EndOfThread signals the handle.
    pthread_exit(nullptr);
}

} // namespace posix

using posix::tls;

Handle create_thread(ThreadProc proc, void* arg, std::uint32_t creationFlags, std::uint32_t* threadId) {
    if (proc == nullptr) {
        set_last_error(err::INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<posix::Thread> thread(new (std::nothrow) posix::Thread);
    auto* start = new (std::nothrow) std::shared_ptr<posix::Thread>(thread);
    if (!thread || start == nullptr) {
        delete start;
        set_last_error(err::NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    thread->proc = proc;
    thread->arg = arg;
    thread->id = posix::new_thread_id();
    thread->gate.suspend = (creationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;

    pthread_t pt;
    int rc = pthread_create(&pt, nullptr, posix::start_routine, start);
    if (rc != 0) {
        delete start;
        set_last_error(rc == EAGAIN ? err::NOT_ENOUGH_MEMORY : posix::map_errno(rc));
        return nullptr;
    }
    // Nobody joins: the thread's end is seen through its handle.
    pthread_detach(pt);
    if (threadId != nullptr) {
        *threadId = thread->id;
    }
    return posix::register_object(std::move(thread));
}

std::uint32_t resume_thread(Handle h) {
    auto thread = posix::lookup_as<posix::Thread>(h, posix::Kind::Thread);
    if (!thread) {
        return 0xFFFFFFFFu;
    }
    std::lock_guard<std::mutex> lock(posix::wait_lock());
    std::uint32_t previous = thread->gate.suspend;
    if (previous > 0 && --thread->gate.suspend == 0) {
        posix::notify_waiters(thread->gate);
    }
    return previous;
}

int terminate_thread(Handle h, std::uint32_t exitCode) {
    auto thread = posix::lookup_as<posix::Thread>(h, posix::Kind::Thread);
    if (!thread) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(posix::wait_lock());
        if (thread->ended) {
            return 1;
        }
        if (!thread->control.cancel) {
            thread->control.cancel = true;
            thread->control.cancelCode = exitCode;
        }
        if (thread->control.blocked != nullptr) {
            thread->control.blocked->cv.notify_all();
        }
    }
    if (thread.get() == tls.self) {
        thread.reset();
        posix::cancellation_point();
    }
    // As with the platform's termination, the caller should find the thread gone, not still running on
    // memory it is about to release: a thread in a wait of the layer ends at once; one busy elsewhere is
    // given a bounded time to reach its next cancellation point.
    posix::Waitable* w = thread.get();
    posix::wait_objects(&w, 1, false, posix::TERMINATE_WAIT_MS);
    return 1;
}

int get_exit_code_thread(Handle h, std::uint32_t* exitCode) {
    auto thread = posix::lookup_as<posix::Thread>(h, posix::Kind::Thread);
    if (!thread || exitCode == nullptr) {
        if (thread) {
            set_last_error(err::INVALID_PARAMETER);
        }
        return 0;
    }
    std::lock_guard<std::mutex> lock(posix::wait_lock());
    *exitCode = thread->ended ? thread->exitCode : STILL_ACTIVE;
    return 1;
}

std::uint32_t current_thread_id() {
    return posix::local_id();
}

// ---------------------------------------------------------------------------------------------------------

int post_thread_message(std::uint32_t threadId, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam) {
    posix::Queues& all = posix::queues();
    std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.byThread.find(threadId);
    if (it == all.byThread.end()) {
        set_last_error(err::INVALID_THREAD_ID);
        return 0;
    }
    posix::MessageQueue& q = *it->second;
    std::lock_guard<std::mutex> waitLock(posix::wait_lock());
    if (q.messages.size() >= posix::QUEUE_LIMIT) {
        set_last_error(err::NOT_ENOUGH_QUOTA);
        return 0;
    }
    q.messages.push_back(ThreadMessage{message, wParam, lParam});
    posix::notify_waiters(q);
    return 1;
}

int peek_thread_message(ThreadMessage* msg) {
    posix::MessageQueue& q = posix::own_queue();
    std::lock_guard<std::mutex> lock(posix::wait_lock());
    if (q.messages.empty()) {
        return 0;
    }
    if (msg != nullptr) {
        *msg = q.messages.front();
    }
    q.messages.pop_front();
    return 1;
}

int get_thread_message(ThreadMessage* msg) {
    posix::MessageQueue& q = posix::own_queue();
    posix::Waitable* w = &q;
    for (;;) {
        posix::wait_objects(&w, 1, false, INFINITE);
        std::lock_guard<std::mutex> lock(posix::wait_lock());
        if (q.messages.empty()) {
            continue;
        }
        ThreadMessage m = q.messages.front();
        q.messages.pop_front();
        if (msg != nullptr) {
            *msg = m;
        }
        return m.message == WM_QUIT ? 0 : 1;
    }
}

} // namespace plat
