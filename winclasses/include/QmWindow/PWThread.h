// Worker thread, named mutex, text trimming and the library version.
#pragma once

#include "QmWindow/QmWExport.h"

#include <atomic>

class QMW_API PWThread {
public:
    PWThread();
    QMW_NO_COPY(PWThread)
    virtual ~PWThread();

    DWORD dwStart();
    void Stop();

private:
    // Static because a Win32 thread entry is a plain function; the object arrives through the void
    // pointer.
    static DWORD WINAPI _dwThreadBody(void* object);
    DWORD _dwThreadRoutine();

public:
    HANDLE hThread;
    HANDLE hWakeEvent;
    HANDLE hDoneEvent;
    DWORD dwThreadID;
    // Atomic, so that one thread can set it and another read it without a lock.
    std::atomic<DWORD> dwStop;
    DWORD dwPeriod;
    void* lpParam;
    // A plain function pointer cannot carry captured state; lpParam is the place for it.
    DWORD (*lpRoutine)(void* param);
};

class QMW_API PWMutex {
public:
    explicit PWMutex(wchar_t* name);
    QMW_NO_COPY(PWMutex)
    virtual ~PWMutex();

    DWORD dwCreate(BOOL initialOwner);
    DWORD dwOpen(DWORD access, BOOL inherit);
    DWORD dwRelease();
    DWORD dwClose();

protected:
    HANDLE hMutex;
    // Room for 255 characters and the terminator.
    wchar_t szName[256];
};

QMW_API void CleanLine(wchar_t* text);
QMW_API void CleanLine(char* text);
QMW_API DWORD dwGetQmWVersion();
