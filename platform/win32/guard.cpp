#include "platform/guard.h"

#include <windows.h>

#include <cstdint>
#include <mutex>

#if defined(_M_IX86) || defined(__i386__)
#include <intrin.h>
#endif

namespace plat {

namespace {

// The guard's recovery point: GCC's own setjmp buffer (no unwinding on the way back, which the stack
// between the fault and the guard could not support after a resumed exception).
struct Guard {
    void* jump[5];
    Guard* previous;
#if defined(_M_IX86) || defined(__i386__)
    DWORD sehChain; // fs:[0] at the guard, put back after a fault
#endif
};

DWORD g_tls = TLS_OUT_OF_INDEXES;

Guard* current() {
    return static_cast<Guard*>(TlsGetValue(g_tls));
}

[[noreturn]] void recover() {
    Guard* g = current();
#if defined(_M_IX86) || defined(__i386__)
    __writefsdword(0, g->sehChain);
#endif
    __builtin_longjmp(g->jump, 1);
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
    switch (info->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        break;
    default:
        return EXCEPTION_CONTINUE_SEARCH;
    }
    DWORD saved = GetLastError();
    Guard* g = g_tls == TLS_OUT_OF_INDEXES ? nullptr : current();
    SetLastError(saved);
    if (g == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // Resume the thread in recover(), on its own stack well below the faulting frame, as if called.
    CONTEXT* c = info->ContextRecord;
#if defined(_WIN64)
    std::uintptr_t sp = (static_cast<std::uintptr_t>(c->Rsp) - 1024) & ~std::uintptr_t(15);
    c->Rsp = sp - 8;
    c->Rip = reinterpret_cast<DWORD64>(&recover);
#else
    std::uintptr_t sp = (static_cast<std::uintptr_t>(c->Esp) - 1024) & ~std::uintptr_t(15);
    c->Esp = static_cast<DWORD>(sp - 4);
    c->Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&recover));
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_tls = TlsAlloc();
        AddVectoredExceptionHandler(1, on_exception);
    });
}

struct Probe {
    unsigned char* p;
    std::size_t bytes;
    bool write;
};

void touch(void* context) {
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
        std::uintptr_t next = (a / kPage + 1) * kPage;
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
    if (g_tls == TLS_OUT_OF_INDEXES) {
        fn(context); // no guard could be made; run as is
        return 0;
    }
    DWORD saved = GetLastError();
    Guard g;
    g.previous = current();
#if defined(_M_IX86) || defined(__i386__)
    g.sehChain = __readfsdword(0);
#endif
    TlsSetValue(g_tls, &g);
    SetLastError(saved);
    if (__builtin_setjmp(g.jump) != 0) {
        TlsSetValue(g_tls, g.previous);
        return err::INVALID_ADDRESS;
    }
    fn(context);
    saved = GetLastError();
    TlsSetValue(g_tls, g.previous);
    SetLastError(saved);
    return 0;
}

bool memory_readable(const void* p, std::size_t bytes) {
    return probe(const_cast<void*>(p), bytes, false);
}
bool memory_writable(void* p, std::size_t bytes) {
    return probe(p, bytes, true);
}

} // namespace plat
