#include "internal.h"

#include <cwchar>

HINSTANCE qmw::g_hModule = nullptr;

PWThread::PWThread()
    : hThread(nullptr), hWakeEvent(nullptr), hDoneEvent(nullptr), dwThreadID(0), dwStop(0), dwPeriod(0),
      lpParam(nullptr), lpRoutine(nullptr) {}

PWThread::~PWThread() {
    Stop();
}

DWORD PWThread::dwStart() {
    if (!lpRoutine || !lpParam)
        return ERROR_INVALID_PARAMETER;
    Stop();
    dwStop = 0;
    hThread = nullptr;
    // Events of an earlier run that ended without a worker are not leaked.
    for (HANDLE* event : {&hWakeEvent, &hDoneEvent}) {
        if (*event) {
            ::CloseHandle(*event);
            *event = nullptr;
        }
    }
    hWakeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!hWakeEvent)
        return qmw::dwLastError();
    ::ResetEvent(hWakeEvent);
    hDoneEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!hDoneEvent) {
        DWORD error = qmw::dwLastError();
        ::CloseHandle(hWakeEvent);
        hWakeEvent = nullptr;
        return error;
    }
    ::ResetEvent(hDoneEvent);
    hThread = ::CreateThread(nullptr, 0, _dwThreadBody, this, 0, &dwThreadID);
    if (!hThread) {
        DWORD error = qmw::dwLastError();
        ::CloseHandle(hWakeEvent);
        ::CloseHandle(hDoneEvent);
        hWakeEvent = hDoneEvent = nullptr;
        return error;
    }
    return 0;
}

void PWThread::Stop() {
    if (!hThread)
        return;
    dwStop = 1;
    ::SetEvent(hWakeEvent);
    if (::WaitForSingleObject(hDoneEvent, 3000) != WAIT_OBJECT_0)
        ::TerminateThread(hThread, 1);
    ::CloseHandle(hThread);
    ::CloseHandle(hWakeEvent);
    ::CloseHandle(hDoneEvent);
    hThread = hWakeEvent = hDoneEvent = nullptr;
}

DWORD WINAPI PWThread::_dwThreadBody(void* object) {
    return static_cast<PWThread*>(object)->_dwThreadRoutine();
}

DWORD PWThread::_dwThreadRoutine() {
    for (;;) {
        if (dwStop.exchange(0) != 0)
            break;
        if (dwPeriod != 0 && ::WaitForSingleObject(hWakeEvent, dwPeriod) == WAIT_OBJECT_0)
            break;
        // The routine is the caller's code: a step of its own. The owner keeps the object until its Stop has
        // seen the worker end.
        if (lpRoutine && qmw::Out(this, [&] { return lpRoutine(lpParam); }) != 0)
            break;
    }
    ::SetEvent(hDoneEvent);
    return 0;
}

namespace {

// A name that does not fit is kept empty rather than cut, so it can never name another mutex, and marked in
// the last character, which a name that fits always leaves as its terminator or after it.
constexpr wchar_t nameDidNotFit = 1;

bool blNameDidNotFit(const wchar_t (&name)[256]) {
    return name[0] == 0 && name[255] == nameDidNotFit;
}

} // namespace

PWMutex::PWMutex(wchar_t* name) : hMutex(nullptr), szName{} {
    if (name && std::wcslen(name) < 256)
        std::wcscpy(szName, name);
    else if (name)
        szName[255] = nameDidNotFit;
}

PWMutex::~PWMutex() {
    dwClose();
}

DWORD PWMutex::dwCreate(BOOL initialOwner) {
    // An empty name is the platform's to judge, like any other.
    if (blNameDidNotFit(szName))
        return ERROR_INVALID_PARAMETER;
    dwClose();
    ::SetLastError(0);
    hMutex = ::CreateMutexW(nullptr, initialOwner, szName);
    DWORD error = ::GetLastError();
    if (!hMutex && error == 0)
        error = ERROR_GEN_FAILURE;
    return error;
}

DWORD PWMutex::dwOpen(DWORD access, BOOL inherit) {
    if (blNameDidNotFit(szName))
        return ERROR_INVALID_PARAMETER;
    dwClose();
    hMutex = ::OpenMutexW(access, inherit, szName);
    return hMutex ? 0 : qmw::dwLastError();
}

DWORD PWMutex::dwRelease() {
    if (!hMutex)
        return 1;
    return ::ReleaseMutex(hMutex) == 1 ? 0 : qmw::dwLastError();
}

DWORD PWMutex::dwClose() {
    if (!hMutex)
        return 0;
    ::ReleaseMutex(hMutex);
    if (!::CloseHandle(hMutex))
        return qmw::dwLastError();
    hMutex = nullptr;
    return 0;
}

namespace {
template <typename Char> void cleanLine(Char* text) {
    if (!text || text[0] == 0)
        return;
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    for (size_t i = length; i-- > 0;) {
        Char c = text[i];
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t')
            break;
        text[i] = 0;
        --length;
    }
    size_t lead = 0;
    while (text[lead] == ' ' || text[lead] == '\t')
        ++lead;
    if (lead)
        for (size_t i = 0; i + lead <= length; ++i)
            text[i] = text[i + lead];
}
} // namespace

void CleanLine(wchar_t* text) {
    cleanLine(text);
}
void CleanLine(char* text) {
    cleanLine(text);
}
DWORD dwGetQmWVersion() {
    return 0x7431;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        qmw::g_hModule = instance;
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
        ::InitCommonControlsEx(&icc);
    }
    return TRUE;
}
