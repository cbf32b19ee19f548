/*
 * Owns platform synchronization objects: a critical section, an event and a thread, plus a pool
 * that gathers event handles for one common wait. Events and threads hold a null handle while
 * closed, and their create and close calls turn on that test. The pool keeps bare handles and
 * closes none of them, so each event added must stay open for as long as the pool waits on it.
 */
#include "QmLib/QmSync.h"

CCriticalSection::CCriticalSection() {
    plat::initialize_critical_section(&csSection);
}
CCriticalSection::~CCriticalSection() {
    plat::delete_critical_section(&csSection);
}
CCriticalSection& CCriticalSection::operator=(const CCriticalSection& other) = default;
void CCriticalSection::Enter() {
    plat::enter_critical_section(&csSection);
}
void CCriticalSection::Leave() {
    plat::leave_critical_section(&csSection);
}

// ---------------------------------------------------------------------------------------------------------

CEvent::CEvent() : hEvent(nullptr) {}
CEvent::~CEvent() {
    Close();
}
CEvent& CEvent::operator=(const CEvent& other) = default;

// Returns 1 when an event already exists, which is then kept unchanged; otherwise 0 or the
// platform's last error.
std::uint32_t CEvent::dwCreate(int manualReset, int initialState) {
    if (hEvent != nullptr) {
        return 1;
    }
    plat::Handle h = plat::create_event(manualReset, initialState);
    if (h == nullptr) {
        return plat::last_error();
    }
    hEvent = h;
    return 0;
}

void CEvent::Close() {
    if (hEvent != nullptr) {
        plat::close_handle(hEvent);
        hEvent = nullptr;
    }
}

void CEvent::Set() {
    plat::set_event(hEvent);
}
void CEvent::Reset() {
    plat::reset_event(hEvent);
}
std::uint32_t CEvent::dwWait(std::uint32_t milliseconds) {
    return plat::wait_one(hEvent, milliseconds);
}
plat::Handle CEvent::hGetHandle() {
    return hEvent;
}

// ---------------------------------------------------------------------------------------------------------

CEventPool::CEventPool() : hEvents{}, dwCount(0) {
    Reset();
}
CEventPool::~CEventPool() {}
CEventPool& CEventPool::operator=(const CEventPool& other) = default;
void CEventPool::Reset() {
    // Old handles stay in the array but are out of reach, since dwWait passes on only the first
    // dwCount entries.
    dwCount = 0;
}

std::uint32_t CEventPool::dwAdd(CEvent* event) {
    if (dwCount >= plat::MAXIMUM_WAIT_OBJECTS) {
        return 1;
    }
    if (event == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    // The handle is taken now, so an event must be created before it is added. The order of adding
    // gives the wait's answer: the second event added is reported as index 1.
    hEvents[dwCount++] = event->hGetHandle();
    return 0;
}

std::uint32_t CEventPool::dwWait(int waitAll, std::uint32_t milliseconds) {
    return plat::wait_many(dwCount, hEvents, waitAll, milliseconds);
}

// ---------------------------------------------------------------------------------------------------------

CThread::CThread() : hThread(nullptr), dwThreadId(0) {}
CThread::~CThread() {
    Close();
}
CThread& CThread::operator=(const CThread& other) = default;

std::uint32_t CThread::dwCreate(plat::ThreadProc routine, void* arg, std::uint32_t creationFlags) {
    if (hThread != nullptr) {
        return plat::err::INVALID_HANDLE;
    }
    std::uint32_t id = 0;
    plat::Handle h = plat::create_thread(routine, arg, creationFlags, &id);
    if (h == nullptr) {
        return plat::last_error();
    }
    hThread = h;
    dwThreadId = id;
    return 0;
}

void CThread::Close() {
    if (hThread == nullptr) {
        return;
    }
    // A thread still running gets one millisecond to end and is then terminated. Code that needs
    // it to finish its work must wait for it before Close or destruction.
    if (dwIsActive() != 0) {
        dwWaitForClose(1);
    }
    plat::close_handle(hThread);
    hThread = nullptr;
}

// More than a wait: on timeout the thread is terminated with exit code 1 and NOT_READY is
// returned. The handle stays open until Close.
std::uint32_t CThread::dwWaitForClose(std::uint32_t milliseconds) {
    if (hThread == nullptr) {
        return plat::err::INVALID_HANDLE;
    }
    if (plat::wait_one(hThread, milliseconds) == plat::WAIT_TIMEOUT) {
        plat::terminate_thread(hThread, 1);
        return plat::err::NOT_READY;
    }
    return 0;
}

std::uint32_t CThread::dwIsActive() {
    // A wait of zero milliseconds only polls; a thread's handle becomes signalled when the thread
    // ends.
    return hThread != nullptr && plat::wait_one(hThread, 0) != plat::WAIT_OBJECT_0 ? 1 : 0;
}

int CThread::Terminate(std::uint32_t exitCode) {
    return plat::terminate_thread(hThread, exitCode);
}

int CThread::PostMessageW(std::uint32_t message, std::uint32_t wParam, std::int32_t lParam) {
    return plat::post_thread_message(dwThreadId, message, wParam, lParam);
}

plat::Handle CThread::hGetHandle() {
    return hThread;
}
// Close leaves the id in place, so this still gives the last thread's id afterwards.
std::uint32_t CThread::dwGetID() {
    return dwThreadId;
}
