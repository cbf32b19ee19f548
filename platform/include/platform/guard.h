// The system layer: processor faults (bad pointers) inside a call are caught and reported instead of ending
// the process.
//
// Linux: a SIGSEGV/SIGBUS/SIGILL/SIGFPE handler returns to the guard with siglongjmp; faults outside any
// guard go on to the handler that was installed before (or the default action). Windows: a vectored
// exception handler resumes the faulting thread at the guard's recovery point. No cleanup of the guarded
// code runs after a fault, so guard only code that holds no locks and owns nothing when it may fault:
// check caller memory with the probes below before handing it to the runtime, and format into the
// guard's own memory rather than straight into a locked stream.
#pragma once

#include "platform/core.h"

namespace plat {

// Runs fn(context): 0 when it returned, 487 (INVALID_ADDRESS) when a processor fault was raised inside it.
// Guards nest; each thread has its own.
PLAT_API std::uint32_t guarded_call(void (*fn)(void* context), void* context);

// True when every byte of the range can be read (written) without a fault. Writing probes leave the
// contents unchanged. An empty range is accessible.
PLAT_API bool memory_readable(const void* p, std::size_t bytes);
PLAT_API bool memory_writable(void* p, std::size_t bytes);

} // namespace plat
