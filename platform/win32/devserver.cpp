// The serving side of a device on Win32: one message-mode named pipe instance, so that a second client's
// open finds the pipe busy.
#include "platform/devserver.h"
#include "ansi.h"
#include "io_win32.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plat {
namespace win32 {

namespace proto = plat::devproto;

namespace {

// Sets the thread's last error and hands the same code back, so a function can report it both ways
// in one return statement.
std::uint32_t fail(std::uint32_t code) {
    SetLastError(code);
    return code;
}

// What answer() must know about a request still waiting for its final reply: op decides whether
// the reply carries data, and length bounds that data.
struct Open {
    std::uint32_t op;
    std::uint32_t length;
};

// Serves one client at a time. A receiving thread goes round in receive(): connect, greet, hand
// out requests, drop the client, listen again. Other threads may call answer() meanwhile, because
// m is let go during the wait.
struct DevServer : Emulated {
    DevServer() : Emulated(Kind::Server), buffer(proto::MAX_MESSAGE) {
        // Auto-reset, so one wait uses up one wakeup. The three I/O events are manual-reset: they
        // must stay set until the result has been fetched, and are reset by hand before each
        // operation.
        wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        connectEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~DevServer() override {
        // Comes before the events are closed, because pending operations still signal them.
        shut();
        for (HANDLE e : {wake, connectEvent, readEvent, writeEvent}) {
            if (e != nullptr) {
                CloseHandle(e);
            }
        }
    }

    void shut() override {
        std::lock_guard<std::mutex> lock(m);
        if (pipe != nullptr) {
            // Cancelling only asks. The system may write to the OVERLAPPED structures and the
            // buffer until the operation has ended, so each pending one is waited for before these
            // members can go away.
            CancelIoEx(pipe, nullptr);
            DWORD n = 0;
            if (connecting) {
                GetOverlappedResult(pipe, &connectOv, &n, TRUE);
            }
            if (reading) {
                GetOverlappedResult(pipe, &readOv, &n, TRUE);
            }
            CloseHandle(pipe);
            // Makes a second call do nothing, as when the handle was closed first and the
            // destructor runs later.
            pipe = nullptr;
        }
    }

    // Starts waiting for the next client. false when the pipe failed.
    bool listen_next() {
        connectOv = OVERLAPPED{};
        connectOv.hEvent = connectEvent;
        ResetEvent(connectEvent);
        if (ConnectNamedPipe(pipe, &connectOv)) {
            // Nothing is pending that would signal the event, so it is set here; receive() can
            // then wait on connectEvent whichever way the connection came about.
            SetEvent(connectEvent);
            connecting = false;
            return true;
        }
        DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
            connecting = true;
            return true;
        }
        // A client that opened the pipe before this call shows up as an error code although it is
        // connected.
        if (e == ERROR_PIPE_CONNECTED) {
            SetEvent(connectEvent);
            connecting = false;
            return true;
        }
        return false;
    }

    bool send_reply(std::uint32_t id, std::uint32_t status, std::uint32_t info, const void* data,
                    std::uint32_t size) {
        // Header and data go out in one write because a message-mode pipe keeps each write as one
        // message. Callers hold m, since all sends share writeEvent.
        std::vector<unsigned char> msg(sizeof(proto::ReplyHeader) + size);
        proto::ReplyHeader h{id, status, info, 0};
        std::memcpy(msg.data(), &h, sizeof h);
        if (size > 0) {
            std::memcpy(msg.data() + sizeof h, data, size);
        }
        OVERLAPPED ov{};
        ov.hEvent = writeEvent;
        ResetEvent(writeEvent);
        DWORD n = 0;
        BOOL started = WriteFile(pipe, msg.data(), static_cast<DWORD>(msg.size()), nullptr, &ov);
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        // Waits for the end of the write, because msg and ov live on this stack frame. A short
        // count is a failure too.
        return GetOverlappedResult(pipe, &ov, &n, TRUE) && n == msg.size();
    }

    // Reads and drops the rest of an oversized message; called with `m` held.
    void drain() {
        std::vector<unsigned char> rest(64 * 1024);
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = writeEvent;
            ResetEvent(writeEvent);
            DWORD k = 0;
            BOOL started = ReadFile(pipe, rest.data(), static_cast<DWORD>(rest.size()), nullptr, &ov);
            if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
                return;
            }
            // ERROR_MORE_DATA means that the message goes on, success that its last part was read.
            // With 150000 bytes left, the reads take 65536, 65536 and 18928, and the third ends
            // the loop.
            if (GetOverlappedResult(pipe, &ov, &k, TRUE) || GetLastError() != ERROR_MORE_DATA) {
                return;
            }
        }
    }

    // Runs at the start of receive(). An id still in fresh was not answered before the caller came
    // back for more, so its client is told to wait: read 7 is handed out, receive() is called
    // again, ERROR_IO_PENDING goes out for 7, and a later answer() sends the final reply.
    void acknowledge_fresh() {
        std::lock_guard<std::mutex> lock(m);
        for (std::uint32_t id : fresh) {
            if (connected && open.count(id) != 0) {
                send_reply(id, ERROR_IO_PENDING, 0, nullptr, 0);
            }
        }
        fresh.clear();
    }

    // Called by the receiving thread with `m` held.
    std::uint32_t drop_client() {
        DWORD n = 0;
        if (reading) {
            // The old read must be over before the next client's read uses readOv and buffer
            // again.
            CancelIoEx(pipe, &readOv);
            GetOverlappedResult(pipe, &readOv, &n, TRUE);
            reading = false;
        }
        // (no flush: it waits for a client that may be gone)
        DisconnectNamedPipe(pipe);
        connected = false;
        // Ids come from the client that sent them, so none carries over to the next one.
        open.clear();
        fresh.clear();
        // DEV_DISCONNECTED therefore means that the pipe is already waiting for another client.
        if (!listen_next()) {
            SetLastError(GetLastError());
            return DEV_FAILED;
        }
        return DEV_DISCONNECTED;
    }

    // Turns the n bytes in buffer into a request. DEV_TIMEOUT marks a message to ignore; receive()
    // then reads on and doesn't pass that value to its caller.
    std::uint32_t parse(DWORD n, DevRequest* req) {
        proto::RequestHeader h{};
        if (n < sizeof h) {
            return DEV_TIMEOUT;
        }
        std::memcpy(&h, buffer.data(), sizeof h);
        // HELLO_ID belongs to the greeting, so a request can't use it. The range test needs the op
        // codes to lie between OP_READ and OP_CANCEL.
        if (h.id == proto::HELLO_ID || h.op < proto::OP_READ || h.op > proto::OP_CANCEL) {
            return DEV_TIMEOUT;
        }
        req->op = h.op;
        req->id = h.id;
        req->code = h.code;
        // The most data the client will take back, capped at MAX_PAYLOAD; zero for operations that
        // return none.
        req->length =
            h.op == proto::OP_READ || h.op == proto::OP_IOCTL ? std::min(h.length, proto::MAX_PAYLOAD) : 0;
        req->size = n - static_cast<std::uint32_t>(sizeof h);
        // Points into buffer without a copy, so the data lasts only until a later receive() starts
        // the next read.
        req->data = req->size > 0 ? buffer.data() + sizeof h : nullptr;
        if (h.op == proto::OP_CANCEL) {
            // A later answer() for this id finds nothing open and fails with
            // ERROR_INVALID_FUNCTION.
            open.erase(h.id);
        } else {
            open[h.id] = Open{h.op, h.op == proto::OP_WRITE ? req->size : req->length};
            // Control requests stay out of fresh, so they get no pending notice, just the final
            // reply.
            if (h.op != proto::OP_IOCTL) {
                fresh.push_back(h.id);
            }
        }
        return DEV_REQUEST;
    }

    std::uint32_t receive(DevRequest* req, std::uint32_t milliseconds) {
        acknowledge_fresh();
        // Taken once, so that all turns of the loop share one time limit.
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m);
                // A read left running by an earlier timeout or wakeup is still good and must not
                // be started twice.
                if (connected && !reading) {
                    readOv = OVERLAPPED{};
                    readOv.hEvent = readEvent;
                    ResetEvent(readEvent);
                    if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &readOv) &&
                        GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
                        return drop_client();
                    }
                    reading = true; // the event is set when it completes, also when that was at once
                }
            }
            DWORD timeout = INFINITE;
            if (milliseconds != INFINITE) {
                ULONGLONG spent = GetTickCount64() - start;
                // With a limit of 500 and 180 spent, 320 remain. Once the limit is reached the
                // wait is 0, which still picks up an event that is already set.
                timeout = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
            }
            // The lower index wins when both are set, so a wakeup comes before a finished read;
            // that read stays recorded in reading for the next call.
            HANDLE handles[2] = {wake, connected ? readEvent : connectEvent};
            DWORD w = WaitForMultipleObjects(2, handles, FALSE, timeout);
            if (w == WAIT_TIMEOUT) {
                return DEV_TIMEOUT;
            }
            if (w == WAIT_OBJECT_0) {
                return DEV_WAKEUP;
            }
            if (w != WAIT_OBJECT_0 + 1) {
                return DEV_FAILED;
            }
            std::lock_guard<std::mutex> lock(m);
            DWORD n = 0;
            if (!connected) {
                connecting = false;
                if (!GetOverlappedResult(pipe, &connectOv, &n, FALSE) &&
                    GetLastError() != ERROR_PIPE_CONNECTED) {
                    // The pipe instance has to be disconnected before it can wait for a client
                    // again.
                    DisconnectNamedPipe(pipe);
                    if (!listen_next()) {
                        return DEV_FAILED;
                    }
                    continue;
                }
                connected = true;
                // The greeting carries the protocol version in info. As m is held since connected
                // was set, no answer() can get in ahead of it.
                if (!send_reply(proto::HELLO_ID, 0, proto::VERSION, nullptr, 0)) {
                    // The caller was not told of this client, so its loss is reported as
                    // DEV_TIMEOUT and not as DEV_DISCONNECTED.
                    return drop_client() == DEV_FAILED ? DEV_FAILED : DEV_TIMEOUT;
                }
                return DEV_CONNECTED;
            }
            BOOL ok = GetOverlappedResult(pipe, &readOv, &n, FALSE);
            if (!ok && GetLastError() == ERROR_IO_INCOMPLETE) {
                ResetEvent(readEvent);
                continue;
            }
            // No read runs once a request is returned, which keeps the data behind req->data
            // unchanged while the caller works on it.
            reading = false;
            if (!ok) {
                if (GetLastError() == ERROR_MORE_DATA) {
                    // Larger than any request may be: drop the rest of it.
                    drain();
                    continue;
                }
                return drop_client();
            }
            std::uint32_t r = parse(n, req);
            if (r == DEV_REQUEST) {
                return r;
            }
        }
    }

    std::uint32_t answer(std::uint32_t id, std::uint32_t status, const void* data, std::uint32_t size) {
        std::lock_guard<std::mutex> lock(m);
        if (!connected) {
            return fail(ERROR_PIPE_NOT_CONNECTED);
        }
        auto it = open.find(id);
        if (it == open.end()) {
            return fail(ERROR_INVALID_FUNCTION);
        }
        // A copy, because the entry is erased before the reply is built.
        const Open o = it->second;
        auto f = std::find(fresh.begin(), fresh.end(), id);
        // Only the first notice is sent. If acknowledge_fresh() has already sent it, or the
        // request is a control, this succeeds without sending; the request stays open either way.
        if (status == ERROR_IO_PENDING) {
            if (f != fresh.end()) {
                fresh.erase(f);
                send_reply(id, ERROR_IO_PENDING, 0, nullptr, 0);
            }
            return 0;
        }
        // Checked before the entry is erased, so the caller can try again. A read of 512 answered
        // with 600 bytes fails here and stays open. For a write, size is just a count and needs no
        // data.
        if (status == 0 && o.op != proto::OP_WRITE && (size > o.length || (data == nullptr && size > 0))) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        open.erase(it);
        if (f != fresh.end()) {
            fresh.erase(f);
        }
        const bool withData = status == 0 && o.op != proto::OP_WRITE;
        // A successful read or control sends size and data, a successful write the size alone, and
        // a failure zero and no data.
        if (!send_reply(id, status, status == 0 ? size : 0, withData ? data : nullptr, withData ? size : 0)) {
            return fail(ERROR_PIPE_NOT_CONNECTED);
        }
        return 0;
    }

    HANDLE pipe = nullptr;
    HANDLE wake = nullptr;
    HANDLE connectEvent = nullptr;
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
    OVERLAPPED connectOv{};
    OVERLAPPED readOv{};
    bool connecting = false;
    // True from the start of a read until its result is taken, which may span several receive()
    // calls.
    bool reading = false;
    bool connected = false;
    std::vector<unsigned char> buffer;
    std::mutex m;
    std::unordered_map<std::uint32_t, Open> open;
    // Ids of reads and writes for which no reply of either sort has been sent yet.
    std::vector<std::uint32_t> fresh;
};

std::shared_ptr<DevServer> server_of(Handle h) {
    auto e = find_emulated(static_cast<HANDLE>(h), Emulated::Kind::Server);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The cast holds because the lookup matched Kind::Server, which the DevServer constructor
    // sets. The shared pointer keeps the object alive if another thread closes the handle
    // meanwhile.
    return std::static_pointer_cast<DevServer>(e);
}

Handle listen_wide(const wchar_t* name) {
    std::wstring device;
    // Takes both \\.\Foo and plain Foo. A name such as \\.\pipe\x is not split, keeps its
    // backslashes and is refused below.
    if (!split_device_name(name, device)) {
        device = name;
    }
    if (device.empty() || device.find_first_of(L"\\/") != std::wstring::npos) {
        fail(ERROR_INVALID_NAME);
        return INVALID_HANDLE;
    }
    std::wstring pipeName = device_pipe_name(device);
    if (pipeName.empty()) {
        // The stand-in serves only while OV9K_DEVICE_DIR names it, in a name short enough to read.
        const bool set = GetEnvironmentVariableW(L"OV9K_DEVICE_DIR", nullptr, 0) > 1;
        fail(set ? ERROR_FILENAME_EXCED_RANGE : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE;
    }
    auto s = std::make_shared<DevServer>();
    HANDLE pipe = CreateNamedPipeW(
        pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 1 << 20,
        1 << 20, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // The name is taken: FILE_FLAG_FIRST_PIPE_INSTANCE makes the second creation fail, and
        // callers see one code for it.
        fail(e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY ? ERROR_ALREADY_EXISTS : e);
        return INVALID_HANDLE;
    }
    s->pipe = pipe;
    if (!s->listen_next()) {
        // Saved first, because the calls in shut() can change the last error.
        DWORD e = GetLastError();
        s->shut();
        fail(e);
        return INVALID_HANDLE;
    }
    // The pipe handle itself is the public handle; the table leads from it back to the server.
    register_emulated(pipe, s);
    return pipe;
}

} // namespace
} // namespace win32

Handle dev_server_listen(const wchar_t* name) {
    if (name == nullptr) {
        win32::fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    return win32::listen_wide(name);
}

Handle dev_server_listen_a(const char* name) {
    if (name == nullptr) {
        win32::fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    std::wstring wide;
    if (!win32::wide_from_ansi(name, wide)) {
        return INVALID_HANDLE;
    }
    return win32::listen_wide(wide.c_str());
}

bool dev_server_folder_a(char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) {
        win32::fail(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    const DWORD size = outSize > 0xFFFFu ? 0xFFFFu : static_cast<DWORD>(outSize);
    const DWORD n = GetEnvironmentVariableA("OV9K_DEVICE_DIR", out, size);
    if (n == 0) {
        out[0] = '\0';
        win32::fail(ERROR_ENVVAR_NOT_FOUND); // an empty value names no pipes either
        return false;
    }
    // On success n leaves out the terminator, otherwise it is the size needed. With size 10, a
    // value of 9 characters gives 9 and fits; one of 10 gives 11.
    if (n >= size) {
        out[0] = '\0';
        win32::fail(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    return true;
}

std::size_t dev_server_folder_max_a(const char*) {
    return win32::kDeviceDirMax;
}

std::uint32_t dev_server_receive(Handle server, DevRequest* req, std::uint32_t milliseconds) {
    auto s = win32::server_of(server);
    if (!s) {
        return DEV_FAILED;
    }
    if (req == nullptr) {
        win32::fail(ERROR_INVALID_PARAMETER);
        return DEV_FAILED;
    }
    *req = DevRequest{};
    return s->receive(req, milliseconds);
}

// Returns an error code with 0 for success, unlike the int functions below, where 1 is success.
std::uint32_t dev_server_answer(Handle server, std::uint32_t id, std::uint32_t status, const void* data,
                                std::uint32_t size) {
    auto s = win32::server_of(server);
    if (!s) {
        return ERROR_INVALID_HANDLE;
    }
    return s->answer(id, status, data, size);
}

int dev_server_wakeup(Handle server) {
    auto s = win32::server_of(server);
    // The event stays set until a receive() takes it, so several calls before that count as one.
    return s && SetEvent(s->wake) ? 1 : 0;
}

int dev_server_connected(Handle server) {
    auto s = win32::server_of(server);
    if (!s) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(s->m);
    return s->connected ? 1 : 0;
}

int dev_server_disconnect(Handle server) {
    auto s = win32::server_of(server);
    if (!s) {
        return 0;
    }
    // The receiving thread notices the broken pipe and takes the next client.
    std::lock_guard<std::mutex> lock(s->m);
    if (s->connected) {
        CancelIoEx(s->pipe, &s->readOv);
        DisconnectNamedPipe(s->pipe);
    }
    return 1;
}

} // namespace plat
