#include "platform/guard.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdint>
#include <mutex>

namespace plat {

namespace {

struct Guard {
    sigjmp_buf jump;
    Guard* previous;
};

// Static TLS, so that the signal handler reads it without allocating.
__attribute__((tls_model("initial-exec"))) thread_local Guard* t_guard = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction g_previous[NSIG];

void on_fault(int sig, siginfo_t* info, void* context) {
    if (Guard* g = t_guard) {
        siglongjmp(g->jump, 1);
    }
    // Not ours: as if we had never been installed.
    const struct sigaction& prev = g_previous[sig];
    if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
        prev.sa_sigaction(sig, info, context);
        return;
    }
    if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (info == nullptr || info->si_code <= 0) {
        raise(sig); // sent, not raised by an instruction: returning would not repeat it
    }
    // Returning repeats the faulting instruction, now with the default action.
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kSignals) {
            struct sigaction sa {};
            sa.sa_sigaction = on_fault;
            sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, &g_previous[sig]);
        }
    });
}

// Touches one byte per page. Not instrumented: the point is to meet the fault ourselves.
struct Probe {
    unsigned char* p;
    std::size_t bytes;
    bool write;
};

__attribute__((no_sanitize("address", "thread", "undefined"))) void touch(void* context) {
    auto* probe = static_cast<Probe*>(context);
    constexpr std::uintptr_t kPage = 4096;
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(probe->p);
    const std::uintptr_t last = a + (probe->bytes - 1);
    for (;;) {
        auto* byte = reinterpret_cast<volatile unsigned char*>(a);
        if (probe->write) {
            // The byte's own value written back atomically. Not an `or` with 0: clang drops that as a no-op,
            // and nothing is written.
            unsigned char value = *byte;
            __atomic_compare_exchange_n(byte, &value, value, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
        } else {
            (void)*byte;
        }
        if (a == last) {
            break;
        }
        std::uintptr_t next = (a / kPage + 1) * kPage; // the next page, then the last byte
        a = next > last ? last : next;
    }
}

bool probe(void* p, std::size_t bytes, bool write) {
    if (bytes == 0) {
        return true;
    }
    if (p == nullptr || reinterpret_cast<std::uintptr_t>(p) + bytes < reinterpret_cast<std::uintptr_t>(p)) {
        return false;
    }
    Probe pr{static_cast<unsigned char*>(p), bytes, write};
    return guarded_call(touch, &pr) == 0;
}

} // namespace

std::uint32_t guarded_call(void (*fn)(void* context), void* context) {
    install();
    Guard g;
    g.previous = t_guard;
    t_guard = &g;
    if (sigsetjmp(g.jump, 1) != 0) {
        t_guard = g.previous;
        return err::INVALID_ADDRESS;
    }
    fn(context);
    t_guard = g.previous;
    return 0;
}

bool memory_readable(const void* p, std::size_t bytes) {
    return probe(const_cast<void*>(p), bytes, false);
}
bool memory_writable(void* p, std::size_t bytes) {
    return probe(p, bytes, true);
}

} // namespace plat
