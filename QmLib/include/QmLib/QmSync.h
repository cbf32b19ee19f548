// Critical sections, events, event sets and threads.
#pragma once

#include "QmLib/QmExport.h"

#include "platform/core.h"

#include <cstddef>
#include <cstdint>

class QMLIB_API CCriticalSection {
public:
    CCriticalSection();
    ~CCriticalSection();
    CCriticalSection& operator=(const CCriticalSection& other);

    void Enter(); // re-entry by the owning thread is allowed
    void Leave();

    plat::CriticalSection csSection;
};

class QMLIB_API CEvent {
public:
    CEvent();
    ~CEvent();
    CEvent& operator=(const CEvent& other); // member-wise: both then refer to one event

    // 1 when an event exists; else 0 or the platform error.
    std::uint32_t dwCreate(int manualReset, int initialState);
    void Close();
    void Set();
    void Reset();
    std::uint32_t dwWait(std::uint32_t milliseconds); // the platform's wait result
    plat::Handle hGetHandle();

    plat::Handle hEvent;
};

// A set of up to 64 event handles waited on together; the handles belong to the CEvent objects added.
class QMLIB_API CEventPool {
public:
    CEventPool();
    ~CEventPool();
    CEventPool& operator=(const CEventPool& other);

    void Reset();
    std::uint32_t dwAdd(CEvent* event); // 1 when the set is full
    // The platform's wait result: for any, 0 + the index of the first signalled event in the order added.
    std::uint32_t dwWait(int waitAll, std::uint32_t milliseconds);

#include "platform/names_begin.h"
    plat::Handle hEvents[plat::MAXIMUM_WAIT_OBJECTS];
#include "platform/names_end.h"
    std::uint32_t dwCount;
};

class QMLIB_API CThread {
public:
    CThread();
    ~CThread();
    CThread& operator=(const CThread& other); // member-wise: both then refer to one thread

    // 6 when a thread exists; else 0 or the platform error.
    std::uint32_t dwCreate(plat::ThreadProc routine, void* arg, std::uint32_t creationFlags);
    void Close();
    // 6 without a thread; 21 when the thread had to be terminated (exit code 1); else 0.
    std::uint32_t dwWaitForClose(std::uint32_t milliseconds);
    std::uint32_t dwIsActive();
    int Terminate(std::uint32_t exitCode);
    int PostMessageW(std::uint32_t message, std::uint32_t wParam, std::int32_t lParam);
    plat::Handle hGetHandle();
    std::uint32_t dwGetID();

    plat::Handle hThread;
    std::uint32_t dwThreadId;
};

static_assert(sizeof(CCriticalSection) == sizeof(plat::CriticalSection));
static_assert(alignof(CCriticalSection) == alignof(plat::CriticalSection));
static_assert(sizeof(CEvent) == sizeof(plat::Handle));
static_assert(offsetof(CEventPool, dwCount) == 64 * sizeof(plat::Handle));
static_assert(offsetof(CThread, dwThreadId) == sizeof(plat::Handle));
