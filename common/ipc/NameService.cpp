/*
 * Serves this process's named IPC objects to other processes over Unix-domain sockets, and
 * connects to names served elsewhere. publish() takes the name's lock file, binds the socket and
 * records both descriptors under m_Mutex; its first success also starts the acceptor thread. That
 * thread polls a copy of the listener set, looks up the object behind each new connection and
 * starts a ServerSession with a handle on it. publish() and withdraw() write to the m_Wake pipe so
 * that the thread rebuilds its copy.
 */
#include "common/ipc/NameService.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "common/ipc/Kernel.h"
#include "common/ipc/Registry.h"
#include "common/ipc/RemoteCore.h"
#include "common/ipc/ServerSession.h"
#include "common/ipc/TimerService.h"
#include "common/ipc/Wire.h"
#include "common/utils/Paths.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

namespace {
std::string pathOf(const std::string& name)
{
    return NameService::directory() + "/" + name;
}

// The lock that makes the name at `path` this process's, or -1 when another
// process holds it.
int lockName(const std::string& path)
{
    // Close-on-exec matters here: a program started from this process would otherwise inherit the
    // descriptor and keep the name locked after withdraw().
    int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        Kernel::logger() << logging::LogLevel::ERROR << "IPC: cannot open " << path << ".lock: " << std::strerror(errno);
        return -1;
    }
    // The lock lasts until the last descriptor of this open file is closed, so a crash releases it
    // too. LOCK_NB makes a second server fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        Kernel::logger() << logging::LogLevel::ERROR << "IPC: " << path << " is served by another process";
        return -1;
    }
    return fd;
}

// A listening socket at `path`, replacing one that nobody serves (the
// caller holds the name's lock).
int listenAt(const std::string& path)
{
    sockaddr_un addr{};
    // The terminating null must fit as well: with the 108 bytes Linux gives sun_path, a path of
    // 107 characters passes and one of 108 is refused.
    if (path.size() >= sizeof addr.sun_path) {
        Kernel::logger() << logging::LogLevel::ERROR << "IPC: socket path too long: " << path;
        return -1;
    }
    ::unlink(path.c_str());
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking: a client may be gone again before it is accepted.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        Kernel::logger() << logging::LogLevel::ERROR << "IPC: cannot listen at " << path << ": "
                         << std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}
}

NameService& NameService::instance()
{
    // Never deleted, because the detached acceptor thread goes on using the object until the
    // process ends.
    static NameService* s = new NameService;
    return *s;
}

NameService::NameService()
{
    if (::pipe2(m_Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_Wake[0] = m_Wake[1] = -1;
    }
}

std::string NameService::directory()
{
    const char* dir = std::getenv("QRN_IPC_DIR");
    // An empty variable counts as unset. The variable is read at each call, so it must not change
    // between publish() and withdraw(), which computes the path to unlink anew.
    if (dir && *dir) {
        return dir;
    }
    return utils::Paths::resolve(utils::Paths::IPC);
}

void NameService::forkChild()
{
    NameService& s = instance();
    // The mutex may have been held by a thread that does not exist here.
    new (&s.m_Mutex) std::mutex;
    // Only the child's copies are closed. The socket files are not unlinked, since the parent
    // still listens on them.
    for (auto& l : s.m_Listeners) {
        ::close(l.second);
    }
    s.m_Listeners.clear();
    // The locks stay with the parent, which shares them with this copy.
    for (auto& l : s.m_Locks) {
        ::close(l.second);
    }
    s.m_Locks.clear();
    s.m_Closing.clear();
    // The acceptor thread was not copied by the fork, so the child's next publish() has to start
    // its own.
    s.m_Started = false;
    Registry::instance().forgetAll();
    TimerService::instance().forgetThread();
    ServerSession::forgetAll();
    RemoteCore::forgetAll();
}

bool NameService::publish(const std::string& name)
{
    std::string dir = directory();
    if (!utils::Paths::makeDirectories(dir)) {
        Kernel::logger() << logging::LogLevel::ERROR << "IPC: cannot make the directory " << dir;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Listeners.count(name)) {
        return true;   // served already
    }
    // Stays -1 when the lock was held before this call, so the failure path below closes only a
    // lock taken here.
    int lockFd = -1;
    if (!m_Locks.count(name)) {
        lockFd = lockName(pathOf(name));
        if (lockFd < 0) {
            return false;
        }
    }
    int fd = listenAt(pathOf(name));
    if (fd < 0) {
        if (lockFd >= 0) {
            ::close(lockFd);
        }
        return false;
    }
    if (lockFd >= 0) {
        m_Locks[name] = lockFd;
    }
    m_Listeners[name] = fd;
    if (!m_Started) {
        m_Started = true;
        std::thread([this] { run(); }).detach();
    }
    wake();
    return true;
}

void NameService::withdraw(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Listeners.find(name);
    if (it == m_Listeners.end()) {
        return;
    }
    ::unlink(pathOf(name).c_str());
    // The acceptor may be inside poll() with this descriptor. Closing it here would free its
    // number for reuse, and the thread could then accept on an unrelated socket.
    m_Closing.push_back(it->second);
    m_Listeners.erase(it);
    // The lock goes after the unlink: in the opposite order another process could bind its own
    // socket at the path and have it removed.
    auto held = m_Locks.find(name);
    if (held != m_Locks.end()) {
        ::close(held->second);
        m_Locks.erase(held);
    }
    wake();
}

Object* NameService::open(const std::string& name)
{
    return RemoteCore::open(pathOf(name));
}

void NameService::wake()
{
    char c = 1;
    // A write that fails because the pipe is full does no harm, as the bytes already in it wake
    // the acceptor.
    if (m_Wake[1] >= 0) {
        (void)!::write(m_Wake[1], &c, 1);
    }
}

namespace {
// The pause after a failed accept (no descriptors or memory left): the
// pending connection stays, so trying again at once would only spin.
const int kAcceptBackOffMs = 200;
}

void NameService::run()
{
    bool backOff = false;
    uint32_t failures = 0;   // accept failures in a row
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::string> names;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (int fd : m_Closing) {
                ::close(fd);
            }
            m_Closing.clear();
            fds.push_back(pollfd{m_Wake[0], POLLIN, 0});
            for (auto& l : m_Listeners) {
                // During a back-off the listeners ask for no events; their pending connections
                // would otherwise end the poll at once.
                fds.push_back(pollfd{l.second, static_cast<short>(backOff ? 0 : POLLIN), 0});
                names.push_back(l.first);
            }
        }
        if (::poll(fds.data(), fds.size(), backOff ? kAcceptBackOffMs : -1) < 0) {
            continue;
        }
        if (backOff) {
            backOff = false;
            if (!fds[0].revents) {
                continue;   // ask the listeners again
            }
        }
        if (fds[0].revents) {
            char buffer[64];
            // Emptied until the non-blocking read fails, as a leftover byte would end the next
            // poll at once. The listeners are copied again after this, so a change made meanwhile
            // is not missed.
            while (::read(m_Wake[0], buffer, sizeof buffer) > 0) {
            }
            continue;   // the set of listeners changed
        }
        // Entry 0 is the wake pipe, so fds[i] belongs to names[i - 1].
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) {
                continue;
            }
            int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // These errors mean that the client has gone or the call was interrupted, so the
                // next poll may follow without a pause.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                    // Only the first failure of a run is logged: five failures and a success give
                    // one error line and one "after 5 failed tries".
                    if (failures++ == 0) {
                        Kernel::logger() << logging::LogLevel::ERROR << "IPC: accept failed: " << std::strerror(errno)
                                         << "; trying again every " << kAcceptBackOffMs << " ms";
                    }
                    backOff = true;
                }
                continue;
            }
            if (failures > 0) {
                Kernel::logger() << logging::LogLevel::NOTABLE << "IPC: accepting again after " << failures
                                 << " failed tries";
                failures = 0;
            }
            Object* handle = nullptr;
            {
                // One Guard covers both lookup and handle creation, so nothing that needs the
                // kernel lock comes between them. A name no longer registered leaves the handle
                // null, and the client's connection is closed.
                Kernel::Guard guard;
                if (Core* core = Registry::instance().find(names[i - 1])) {
                    handle = Kernel::newHandle(core);
                }
            }
            if (handle) {
                ServerSession::start(client, handle);
            } else {
                ::close(client);
            }
        }
    }
}

}}}}
