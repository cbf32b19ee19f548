// The serving side of a device on POSIX: a listening SOCK_SEQPACKET socket in the device folder.
#include "platform/devserver.h"
#include "errors.h"
#include "io_posix.h"
#include "names.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plat {
namespace posix {

namespace proto = plat::devproto;

namespace {

std::uint32_t fail(std::uint32_t code) {
    set_last_error(code);
    return code;
}

// A request received but not yet answered. length is the number of bytes a write brought, or the
// most that an answer to a read or control may carry.
struct Open {
    std::uint32_t op;
    std::uint32_t length;
};

// Serves one client at a time. One thread receives while others may answer; m guards client, open
// and fresh between them.
struct DevServer : Object {
    DevServer() : Object(Kind::DeviceServer), buffer(proto::MAX_MESSAGE) {}
    ~DevServer() override { shut(); }
    void on_close() override { shut(); }

    // Can run more than once, by on_close() and again by the destructor: each descriptor is set to
    // -1 after closing and skipped the next time.
    void shut() {
        std::lock_guard<std::mutex> lock(m);
        if (client >= 0) {
            ::close(client);
            client = -1;
        }
        if (listener >= 0) {
            // Remove the socket only while it is still the one this server made.
            struct stat st {};
            // If another server has since put its own socket at this path, the inode or device
            // differs and that socket stays.
            if (::lstat(path.c_str(), &st) == 0 && st.st_ino == inode && st.st_dev == device) {
                ::unlink(path.c_str());
            }
            ::close(listener);
            listener = -1;
        }
        if (wake >= 0) {
            ::close(wake);
            wake = -1;
        }
        open.clear();
        fresh.clear();
    }

    // Its callers hold m, so replies go out in the order decided under the lock and a pending
    // notice cannot overtake the final answer to the same id.
    bool send_reply(int fd, std::uint32_t id, std::uint32_t status, std::uint32_t info, const void* data,
                    std::uint32_t size) {
        proto::ReplyHeader h{id, status, info, 0};
        iovec iov[2] = {{&h, sizeof h}, {const_cast<void*>(data), size}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size > 0 ? 2 : 1;
        for (;;) {
            if (::sendmsg(fd, &msg, MSG_NOSIGNAL) >= 0) {
                return true;
            }
            if (errno != EINTR) {
                return false;
            }
        }
    }

    // Tells the client that the reads and writes not answered since the last receive stay pending.
    void acknowledge_fresh() {
        std::lock_guard<std::mutex> lock(m);
        for (std::uint32_t id : fresh) {
            // A cancel removes an id from open but not from fresh, so it is checked here before
            // anything is said about it.
            if (client >= 0 && open.count(id) != 0) {
                send_reply(client, id, err::IO_PENDING, 0, nullptr, 0);
            }
        }
        fresh.clear();
    }

    void drop_client() {
        std::lock_guard<std::mutex> lock(m);
        if (client >= 0) {
            ::close(client);
            client = -1;
        }
        // The next client may use the same ids again, and a late answer meant for the old client
        // must not match one of them.
        open.clear();
        fresh.clear();
    }

    std::uint32_t take_client() {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            return DEV_TIMEOUT; // gone before we took it; keep waiting
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel reports who is at the other end, so this does not depend on anything the
        // client sends.
        bool ours = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
        std::lock_guard<std::mutex> lock(m);
        // A client that is turned away still gets a hello with the reason, which open_device()
        // reports at once instead of waiting for its time limit.
        if (!ours || client >= 0) {
            send_reply(c, proto::HELLO_ID, ours ? err::SHARING_VIOLATION : err::ACCESS_DENIED, proto::VERSION,
                       nullptr, 0);
            ::close(c);
            return DEV_TIMEOUT;
        }
        int sndbuf = 4 << 20;
        ::setsockopt(c, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        // The hello goes out before client is set and under m, so no other reply can come ahead of
        // it.
        if (!send_reply(c, proto::HELLO_ID, 0, proto::VERSION, nullptr, 0)) {
            ::close(c);
            return DEV_TIMEOUT;
        }
        client = c;
        return DEV_CONNECTED;
    }

    // DEV_REQUEST with *req filled, DEV_DISCONNECTED, or DEV_TIMEOUT for a message to ignore.
    std::uint32_t take_request(DevRequest* req) {
        ssize_t n;
        do {
            // MSG_TRUNC returns the message's full length even if it did not fit, which is how an
            // oversized one is recognised below.
            n = ::recv(client, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EAGAIN) {
            return DEV_TIMEOUT;
        }
        // Zero means that the client closed its end; any remaining error is treated as the same
        // loss.
        if (n <= 0) {
            drop_client();
            return DEV_DISCONNECTED;
        }
        proto::RequestHeader h{};
        if (n < static_cast<ssize_t>(sizeof h) || static_cast<std::size_t>(n) > buffer.size()) {
            return DEV_TIMEOUT; // not a request of this protocol (MSG_TRUNC gives the real length)
        }
        std::memcpy(&h, buffer.data(), sizeof h);
        // The range test relies on the operation codes being ordered, with OP_READ the lowest and
        // OP_CANCEL the highest.
        if (h.id == proto::HELLO_ID || h.op < proto::OP_READ || h.op > proto::OP_CANCEL) {
            return DEV_TIMEOUT;
        }
        req->op = h.op;
        req->id = h.id;
        req->code = h.code;
        req->length =
            h.op == proto::OP_READ || h.op == proto::OP_IOCTL ? std::min(h.length, proto::MAX_PAYLOAD) : 0;
        req->size = static_cast<std::uint32_t>(n) - static_cast<std::uint32_t>(sizeof h);
        // Points into the server's buffer, so the data lasts only until the next message is
        // received.
        req->data = req->size > 0 ? buffer.data() + sizeof h : nullptr;
        std::lock_guard<std::mutex> lock(m);
        // The cancel is still handed to the caller, so that it can drop its work; an answer to
        // that id now fails with INVALID_FUNCTION.
        if (h.op == proto::OP_CANCEL) {
            open.erase(h.id);
        } else {
            // A write carrying 10 bytes is recorded with length 10, a read asking for 512 with
            // length 512.
            open[h.id] = Open{h.op, h.op == proto::OP_WRITE ? req->size : req->length};
            // Controls get no automatic pending notice: the client waits for their final answer in
            // any case.
            if (h.op != proto::OP_IOCTL) {
                fresh.push_back(h.id);
            }
        }
        return DEV_REQUEST;
    }

    std::uint32_t receive(DevRequest* req, std::uint32_t milliseconds) {
        // Coming back for more means the caller has answered what it could at once. Without the
        // notice an overlapped read or write would keep the client's thread waiting in submit().
        acknowledge_fresh();
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            int timeout = -1;
            if (milliseconds != INFINITE) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
                // The cap of 1 << 30 ms, about 12 days, keeps the value within poll's int. Past
                // the deadline a timeout of 0 still looks at the descriptors once.
                timeout = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
            }
            // The client comes last so that a count of 2 leaves it out when there is none.
            pollfd p[3] = {{wake, POLLIN, 0}, {listener, POLLIN, 0}, {client, POLLIN, 0}};
            int rc = ::poll(p, client >= 0 ? 3 : 2, timeout);
            if (rc < 0) {
                if (errno == EINTR) {
                    continue;
                }
                set_last_error_from_errno();
                return DEV_FAILED;
            }
            if (rc == 0) {
                return DEV_TIMEOUT;
            }
            // Looked at first, so a busy client cannot hold a wakeup back. Reading resets the
            // eventfd's counter: three wakeups before this point give a single DEV_WAKEUP.
            if ((p[0].revents & POLLIN) != 0) {
                std::uint64_t v = 0;
                if (::read(wake, &v, sizeof v) < 0) {
                    // another receive took it; still a wakeup
                }
                return DEV_WAKEUP;
            }
            // Any event counts, not just POLLIN, so a hangup also reaches recv and is noticed. The
            // client comes before the listener, so one that has left is dropped before a newcomer
            // could be refused as a second client.
            if (client >= 0 && p[2].revents != 0) {
                std::uint32_t r = take_request(req);
                // Here DEV_TIMEOUT only means that nothing worth reporting came; the wait goes on
                // towards the same deadline.
                if (r != DEV_TIMEOUT) {
                    return r;
                }
            }
            if ((p[1].revents & POLLIN) != 0) {
                std::uint32_t r = take_client();
                if (r != DEV_TIMEOUT) {
                    return r;
                }
            }
        }
    }

    // Returns 0 or an error code, which is also set as the last error. With IO_PENDING the request
    // stays open and needs another answer later.
    std::uint32_t answer(std::uint32_t id, std::uint32_t status, const void* data, std::uint32_t size) {
        std::lock_guard<std::mutex> lock(m);
        if (client < 0) {
            return fail(err::PIPE_NOT_CONNECTED);
        }
        auto it = open.find(id);
        // The id was never received, has been answered or cancelled, or belonged to a client that
        // is gone.
        if (it == open.end()) {
            return fail(err::INVALID_FUNCTION);
        }
        // Copied because the entry is erased before its fields are last used.
        const Open o = it->second;
        if (status == err::IO_PENDING) {
            // An explicit "later".
            auto f = std::find(fresh.begin(), fresh.end(), id);
            // The notice is sent once; saying "later" again, or for a control, sends nothing and
            // still succeeds.
            if (f != fresh.end()) {
                fresh.erase(f);
                send_reply(client, id, err::IO_PENDING, 0, nullptr, 0);
            }
            return 0;
        }
        // Refused before the entry is erased, so the caller can answer again. A read of 100 bytes
        // answered with 150 ends here.
        if (status == 0 && o.op != proto::OP_WRITE && (size > o.length || (data == nullptr && size > 0))) {
            return fail(err::INVALID_PARAMETER);
        }
        open.erase(it);
        auto f = std::find(fresh.begin(), fresh.end(), id);
        if (f != fresh.end()) {
            fresh.erase(f);
        }
        // For a write, size travels only in the header as the number of bytes taken, and data is
        // ignored. A failure carries neither a count nor data.
        const bool withData = status == 0 && o.op != proto::OP_WRITE;
        if (!send_reply(client, id, status, status == 0 ? size : 0, withData ? data : nullptr,
                        withData ? size : 0)) {
            return fail(err::PIPE_NOT_CONNECTED);
        }
        return 0;
    }

    std::string path;
    // With device, identifies the socket file this server made; shut() compares both before it
    // removes the path.
    ino_t inode = 0;
    dev_t device = 0;
    int listener = -1;
    int client = -1; // changed only by the receiving thread, under m
    // An eventfd that dev_server_wakeup() writes to, to end a wait in receive().
    int wake = -1;
    std::vector<unsigned char> buffer;
    std::mutex m;
    std::unordered_map<std::uint32_t, Open> open;
    // Reads and writes whose client has not yet been told anything; may still hold ids that were
    // cancelled.
    std::vector<std::uint32_t> fresh;
};

// A socket's path holds the folder, '/', the name and a NUL.
std::size_t folder_max(std::size_t nameLength) {
    const std::size_t room = sizeof(sockaddr_un::sun_path) - 2; // the '/' and the NUL
    return nameLength < room ? room - nameLength : 0;
}

// The device folder as served, made absolute: what a client in another folder must name.
std::string served_dir(bool* isDefault) {
    std::string dir = device_dir(isDefault);
    // Only a folder taken from the environment variable can be relative. If the working directory
    // cannot be read, it is returned as it is.
    if (!dir.empty() && dir[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) {
            std::string base = cwd;
            if (dir.rfind("./", 0) == 0) {
                dir.erase(0, 2);
            }
            // With /srv as working directory, "./dev" becomes "/srv/dev"; the root already ends in
            // '/' and gets no second one.
            dir = (base == "/" ? base : base + "/") + dir;
        }
    }
    return dir;
}

// The device folder: made when absent; it must be ours, and the default one closed to others.
bool prepare_dir(const std::string& dir, bool isDefault) {
    // Makes only the last folder of the path. One that already exists is accepted here and
    // examined below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        // A missing folder above it is a missing path, as the platform words it.
        if (errno == ENOENT) {
            fail(err::PATH_NOT_FOUND);
        } else {
            set_last_error_from_errno();
        }
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test below.
    if (::lstat(dir.c_str(), &st) != 0) {
        set_last_error_from_errno();
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        fail(err::ACCESS_DENIED);
        return false;
    }
    // A default folder with mode 0755 has 055 left under the mask and is set to 0700. A folder
    // chosen through the environment keeps the mode it has.
    if (isDefault && (st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        fail(err::ACCESS_DENIED);
        return false;
    }
    return true;
}

// Takes the name with or without the device prefix. The socket's identity is recorded between bind
// and listen, and the handle is registered last, once the server can be reached.
Handle listen_utf8(std::string name) {
    std::string device;
    if (split_device_name(name, device)) {
        name = device;
    }
    if (name.empty() || name.find('/') != std::string::npos) {
        fail(err::INVALID_NAME);
        return INVALID_HANDLE;
    }
    bool isDefault = false;
    std::string dir = served_dir(&isDefault);
    // Owns the descriptors opened below, so a plain return closes them through the destructor.
    auto s = std::make_shared<DevServer>();
    s->path = dir + "/" + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Checked before the folder is made, so that a folder too long to serve in is not left behind.
    if (dir.size() > folder_max(name.size())) {
        fail(err::FILENAME_EXCED_RANGE);
        return INVALID_HANDLE;
    }
    if (!prepare_dir(dir, isDefault)) {
        return INVALID_HANDLE;
    }
    // The check against folder_max() has left room for the whole path and its NUL.
    std::memcpy(addr.sun_path, s->path.c_str(), s->path.size() + 1);

    // A socket left behind by a server that died is replaced; a live one is not, and nothing else is.
    struct stat st {};
    if (::lstat(s->path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fail(err::FILE_EXISTS);
            return INVALID_HANDLE;
        }
        int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        // A connection succeeds only while some process listens; a socket file left by a dead
        // server refuses it.
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (live) {
            fail(err::ALREADY_EXISTS);
            return INVALID_HANDLE;
        }
        ::unlink(s->path.c_str());
    }
    s->listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->listener < 0 || s->wake < 0) {
        set_last_error_from_errno();
        return INVALID_HANDLE;
    }
    // Another server may have bound the path since the check above. The inode is still 0 here, so
    // the cleanup does not match that server's socket and leaves it in place.
    if (::bind(s->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::uint32_t e = errno == EADDRINUSE ? fail(err::ALREADY_EXISTS) : set_last_error_from_errno();
        (void)e;
        return INVALID_HANDLE;
    }
    if (::lstat(s->path.c_str(), &st) == 0) {
        s->inode = st.st_ino;
        s->device = st.st_dev;
    }
    ::chmod(s->path.c_str(), 0600);
    // Connecting fails until this call, so the file's mode is already narrowed when the first
    // client can arrive.
    if (::listen(s->listener, 8) != 0) {
        set_last_error_from_errno();
        s->shut();
        return INVALID_HANDLE;
    }
    Handle h = register_object(s);
    if (!valid(h)) {
        s->shut();
        return INVALID_HANDLE;
    }
    return h;
}

// The reference returned keeps the server's memory alive for the whole call, even if the handle is
// closed meanwhile.
std::shared_ptr<DevServer> server_of(Handle h) {
    return lookup_as<DevServer>(h, Kind::DeviceServer);
}

} // namespace

} // namespace posix

Handle dev_server_listen(const wchar_t* name) {
    if (name == nullptr) {
        posix::fail(err::INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    return posix::listen_utf8(posix::utf8_from_wide(name));
}

Handle dev_server_listen_a(const char* name) {
    if (name == nullptr) {
        posix::fail(err::INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    return posix::listen_utf8(posix::utf8_from_ansi(name));
}

// For one receiving thread at a time: the message buffer is shared by all calls, and req->data
// points into it until the next one.
std::uint32_t dev_server_receive(Handle server, DevRequest* req, std::uint32_t milliseconds) {
    auto s = posix::server_of(server);
    if (!s) {
        return DEV_FAILED;
    }
    if (req == nullptr) {
        posix::fail(err::INVALID_PARAMETER);
        return DEV_FAILED;
    }
    *req = DevRequest{};
    // The request was cleared first, so results other than DEV_REQUEST do not leave an earlier
    // request's fields behind.
    return s->receive(req, milliseconds);
}

std::uint32_t dev_server_answer(Handle server, std::uint32_t id, std::uint32_t status, const void* data,
                                std::uint32_t size) {
    auto s = posix::server_of(server);
    if (!s) {
        return err::INVALID_HANDLE;
    }
    return s->answer(id, status, data, size);
}

// The receiver need not be waiting yet: the eventfd keeps its count, and the next receive returns
// DEV_WAKEUP.
int dev_server_wakeup(Handle server) {
    auto s = posix::server_of(server);
    if (!s) {
        return 0;
    }
    std::uint64_t one = 1;
    return ::write(s->wake, &one, sizeof one) == static_cast<ssize_t>(sizeof one) ? 1 : 0;
}

bool dev_server_folder_a(char* out, std::size_t outSize) {
    const std::string dir = posix::served_dir(nullptr);
    // The size must include the NUL: a folder of 6 characters needs an outSize of 7.
    if (out == nullptr || dir.size() + 1 > outSize) {
        posix::fail(err::INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(out, dir.c_str(), dir.size() + 1);
    return true;
}

// The prefix is not counted, as it is not part of the socket's path. A null name counts as empty
// and gives the largest folder length.
std::size_t dev_server_folder_max_a(const char* name) {
    std::string device = name != nullptr ? name : "";
    std::string plain;
    if (posix::split_device_name(device, plain)) {
        device = plain;
    }
    return posix::folder_max(device.size());
}

// A client that has gone still counts until a receive notices it and drops it.
int dev_server_connected(Handle server) {
    auto s = posix::server_of(server);
    if (!s) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(s->m);
    return s->client >= 0 ? 1 : 0;
}

int dev_server_disconnect(Handle server) {
    auto s = posix::server_of(server);
    if (!s) {
        return 0;
    }
    // Only shuts the connection down: the receiving thread then sees its end, closes the
    // descriptor in drop_client() and returns DEV_DISCONNECTED. Closing it here could pull the
    // descriptor from under that thread's poll.
    std::lock_guard<std::mutex> lock(s->m);
    if (s->client >= 0) {
        ::shutdown(s->client, SHUT_RDWR);
    }
    return 1;
}

} // namespace plat
