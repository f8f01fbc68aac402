/*
 * Runs an HTTP server on one thread that polls a wake pipe, the listening sockets and the client
 * connections. Each pass of run first brings the connections up to date and drops those past a
 * limit, then polls, moves bytes for each connection, and last accepts peers and opens or removes
 * interfaces. Other threads change only the interface list and the stop flag, under m_Mutex, and
 * then write to the pipe to end the poll; m_Connections is used by the passes without a lock.
 * Request handlers run inside the pass, so a slow one delays every connection.
 */
#include "lib/media/upnp/http/Server.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/errors/Assert.h"
#include "common/errors/SystemException.h"
#include "common/system/Clock.h"

namespace qrn { namespace media { namespace upnp { namespace http {

using qrn::common::errors::SystemException;
using qrn::common::logging::LogLevel;
using qrn::common::system::MutexGuard;

namespace {
void setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads errno, so it must be called before any other call that could change it.
std::string errorText(const char* what)
{
    return std::string("http::Server: ") + what + ": " + std::strerror(errno);
}
}

Server::Interface::Interface(uint32_t number, const NetworkAddress& address)
    : m_Socket(-1), m_Number(number), m_Remove(false), m_Address(address)
{
}

Server::Interface::~Interface()
{
    if (m_Socket >= 0) {
        close(m_Socket);
    }
}

// Opens the listening socket. It is called from passInterfaces on the server thread, once per
// interface, and on failure it throws with m_Socket back at -1, so that the destructor closes
// nothing twice.
void Server::Interface::setup()
{
    QRN_ASSERT_FATAL(m_Socket == -1);
    m_Socket = m_Address.openSocket(SOCK_STREAM);
    if (m_Socket < 0) {
        throw SystemException(errorText("socket"));
    }
    if (!m_Address.bindTo(m_Socket)) {
        // The text is built before close, which may overwrite the errno of the failed bind.
        std::string text = errorText("bind");
        close(m_Socket);
        m_Socket = -1;
        throw SystemException(text);
    }
    setNonBlocking(m_Socket);
    // Room for a crowd of peers connecting at once (a control point opening
    // its connections together, or a flood of half-sent requests): the
    // thread accepts ACCEPTS_PER_PASS per pass, and a peer that finds the
    // backlog full has its connection dropped and retried a second later.
    listen(m_Socket, LISTEN_BACKLOG);
}

// Takes over the socket, which the destructor closes. m_Changed starts true so that the first
// upkeepConnections asks the stream what to wait for, and both the head and the wait are timed
// from the accept.
Server::Connection::Connection(int socket, RequestInstanceFactory& factory, const std::string& peer, uint32_t now)
    : m_Socket(socket), m_Peer(peer), m_Changed(true), m_IoState(RequestStream::Read), m_Stream(factory, peer),
      m_IdleMs(0), m_BusyMs(0), m_HeadStart(now), m_WaitStart(now)
{
}

// With m_Changed set the stream may hold an answer that has not been fetched yet, so such a
// connection does not count as waiting.
bool Server::Connection::isWaitingForPeer() const
{
    return !m_Lingering && m_IoState == RequestStream::Read && !m_Changed && m_Stream.isWaitingForPeer();
}

Server::Connection::~Connection()
{
    close(m_Socket);
}

// Called when the last queued answer has been written. FIONREAD gives the number of received bytes
// not yet read: if there are some, the peer has already sent more, and the write and busy totals
// run on, so that a peer that keeps requests coming cannot renew its time with each answer.
void Server::Connection::endAnswers(uint32_t now)
{
    m_WaitStart = now;
    int sent = 0;
    if (ioctl(m_Socket, FIONREAD, &sent) != 0 || sent == 0) {
        m_WriteMs = 0;
        m_BusyMs = 0;
    }
    // A head begun by requests read ahead is timed from now.
    if (m_Stream.isReadingHead()) {
        m_HeadTimed = true;
        m_HeadStart = now;
    }
}

Server::Server()
    : qrn::common::system::Thread("qrn.upnp.http.Server"), m_Logger("qrn.upnp.http.Server"), m_Counter(0), m_Stop(false)
{
    if (pipe(m_Pipe) != 0) {
        throw SystemException(errorText("pipe"));
    }
    // Both ends are non-blocking: wake must not stall its caller on a full pipe, nor the server
    // thread on an empty one.
    setNonBlocking(m_Pipe[0]);
    setNonBlocking(m_Pipe[1]);
}

Server::~Server()
{
    close(m_Pipe[0]);
    close(m_Pipe[1]);
}

// The result of the write can be ignored: when the pipe is full, the bytes already in it end the
// poll just as well.
void Server::wake()
{
    char zero = 0;
    ssize_t ignored = write(m_Pipe[1], &zero, 1);
    (void)ignored;
}

// Only records the interface. The server thread opens its socket in passInterfaces, so a failure
// to bind shows up in the log and not here; the returned number is what removeInterface takes.
uint32_t Server::addInterface(const NetworkAddress& local)
{
    uint32_t number;
    {
        MutexGuard guard(m_Mutex);
        number = ++m_Counter;
        m_Interfaces.emplace_back(new Interface(number, local));
    }
    m_Logger << LogLevel::NOTABLE << "adding interface #" << number << ": " << local.toString();
    wake();
    return number;
}

// Only marks the interface, because the server thread may be polling its socket and pairs
// interfaces with poll results by index. An unknown number does nothing.
void Server::removeInterface(uint32_t number)
{
    bool found = false;
    {
        MutexGuard guard(m_Mutex);
        for (auto& interface : m_Interfaces) {
            if (interface->m_Number == number) {
                interface->m_Remove = true;
                found = true;
            }
        }
    }
    if (found) {
        wake();
    }
}

void Server::addRequestHandler(RequestHandler* handler)
{
    m_Processor.addRequestHandler(handler);
}

void Server::stop()
{
    {
        MutexGuard guard(m_Mutex);
        // Set before the wake, so that the pass that drains the pipe finds the flag; join then
        // waits until run has returned.
        m_Stop = true;
    }
    wake();
    join();
}

RequestInstance* Server::createInstance(std::unique_ptr<Request>& request)
{
    m_Logger << LogLevel::NOTE << "request: " << request->getMethod() << " " << request->getPath() << " from "
             << request->getPeerAddress();
    return m_Processor.createInstance(request);
}

void Server::guarded(Connection& c, const std::function<void()>& work)
{
    // The handlers run on this thread: one that throws must cost its own
    // connection only, not the server (and with it the process).
    try {
        work();
    } catch (const std::exception& e) {
        m_Logger << LogLevel::NOTABLE << "closing a connection: a request handler failed: " << e.what();
        c.m_IoState = RequestStream::Close;
    } catch (...) {
        m_Logger << LogLevel::NOTABLE << "closing a connection: a request handler failed";
        c.m_IoState = RequestStream::Close;
    }
}

// Asks each changed stream for its next step, then applies the time limits. It runs before the
// poll set is built, so that the events asked for match the new state and erased connections are
// not polled.
void Server::upkeepConnections(uint32_t now)
{
    for (auto it = m_Connections.begin(); it != m_Connections.end();) {
        Connection& c = **it;
        if (c.m_Lingering) {
            // A lingering connection has sent its last answer and is judged by its own limit
            // alone; the other limits below do not apply to it.
            if (c.m_LingerDone || c.m_LingerMs > LINGER_LIMIT_MS) {
                it = m_Connections.erase(it);
            } else {
                ++it;
            }
            continue;
        }
        // The stream is asked again only after new bytes were handled or the pending output was
        // written to its end; until then m_Pending still points at unsent output.
        if (c.m_Changed && c.m_IoState != RequestStream::Close) {
            RequestStream::IoState before = c.m_IoState;
            guarded(c, [&c] { c.m_Stream.getNextOutput(c.m_IoState, c.m_Pending); });
            c.m_Changed = false;
            // Leaving Write means that all queued answers are out: the peer's wait starts now, and
            // a connection that is to close lingers first instead of being erased.
            if (before == RequestStream::Write && c.m_IoState != RequestStream::Write) {
                c.endAnswers(now);
                if (c.m_IoState == RequestStream::Close) {
                    lingerAfterAnswer(c);
                    ++it;
                    continue;
                }
            }
        }
        // The unsigned difference stays right when the tick counter wraps: a start at 4294967290
        // and a now of 10 give 16 ms.
        if (c.m_HeadTimed && c.m_IoState == RequestStream::Read &&
            static_cast<uint32_t>(now - c.m_HeadStart) > m_HeadLimitMs) {
            m_Logger << LogLevel::NOTABLE << "closing the connection from " << c.m_Peer
                     << ": its request head did not come whole within " << m_HeadLimitMs << " ms";
            it = m_Connections.erase(it);
        } else if (c.m_IdleMs > m_IdleLimitMs) {
            m_Logger << LogLevel::ROUTINE << "closing idle connection";
            it = m_Connections.erase(it);
        } else if (c.m_WriteMs > m_WriteLimitMs) {
            m_Logger << LogLevel::NOTABLE << "closing the connection from " << c.m_Peer
                     << ": its peer did not take its answers within " << m_WriteLimitMs << " ms";
            it = m_Connections.erase(it);
        } else if (c.m_BusyMs > m_BusyLimitMs) {
            m_Logger << LogLevel::NOTABLE << "closing slow connection";
            it = m_Connections.erase(it);
        } else if (c.m_IoState == RequestStream::Close) {
            it = m_Connections.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::lingerAfterAnswer(Connection& c)
{
    // Ends our side after the queued bytes, while serviceConnection goes on reading and
    // discarding. Closing at once with unread input would make TCP send a reset, which can cost
    // the peer the end of the answer.
    shutdown(c.m_Socket, SHUT_WR);
    c.m_Lingering = true;
}

// Does at most one read or one send per pass, so that no single connection holds up the others.
// Afterwards it adds the elapsed time to the totals that upkeepConnections checks.
void Server::serviceConnection(Connection& c, short revents, uint32_t elapsed, uint32_t now)
{
    if (c.m_Lingering) {
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            char drop[16384];
            ssize_t n = read(c.m_Socket, drop, sizeof drop);
            // End of input or a lasting error means that the peer is done. Otherwise the linger
            // time runs on even while bytes arrive, so the peer cannot extend it by sending.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                c.m_LingerDone = true;
            }
        }
        c.m_LingerMs += elapsed;
        return;
    }
    if (c.m_IoState == RequestStream::Read) {
        // A hangup or error is read as well, because the read is what reports the end or the
        // failure.
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[2048];
            ssize_t n = read(c.m_Socket, buffer, sizeof buffer);
            if (n < 0) {
                m_Logger << LogLevel::NOTABLE << "read error, " << std::strerror(errno);
                c.m_IoState = RequestStream::Close;
            } else if (n == 0) {
                c.m_IoState = RequestStream::Close;
            } else {
                // The view points into a buffer on this stack and is valid only during the call.
                guarded(c, [&c, &buffer, n] { c.m_Stream.handleData(ConstCharView(buffer, static_cast<uint32_t>(n))); });
                c.m_Changed = true;
                // A head is timed from the connection's accept, or from its
                // first byte on a persistent connection.
                if (!c.m_Stream.isReadingHead()) {
                    c.m_HeadTimed = false;
                } else if (!c.m_HeadTimed) {
                    c.m_HeadTimed = true;
                    c.m_HeadStart = now;
                }
            }
            c.m_IdleMs = 0;
        } else {
            c.m_IdleMs += elapsed;
        }
    } else if (c.m_IoState == RequestStream::Write) {
        if (revents & (POLLOUT | POLLHUP | POLLERR)) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would by default end the process.
            ssize_t n = send(c.m_Socket, c.m_Pending.getData(), c.m_Pending.getSize(), MSG_NOSIGNAL);
            if (n > 0) {
                uint32_t done = static_cast<uint32_t>(n) < c.m_Pending.getSize() ? static_cast<uint32_t>(n)
                                                                                   : c.m_Pending.getSize();
                c.m_Pending.advance(done);
                // A partial send only advances the view: of 10000 bytes with 4000 taken, 6000 wait
                // for the next POLLOUT. The stream is asked for more once nothing is left.
                if (c.m_Pending.isEmpty()) {
                    c.m_Changed = true;
                }
            } else {
                m_Logger << LogLevel::NOTABLE << "write error, " << std::strerror(errno);
                c.m_IoState = RequestStream::Close;
            }
            c.m_IdleMs = 0;
        } else {
            c.m_IdleMs += elapsed;
        }
        // Counted even when bytes went out, unlike m_IdleMs, so a peer that takes an answer in
        // tiny steps still reaches the write limit.
        c.m_WriteMs += elapsed;
    }
    // Time spent on an unfinished request or answer, whatever the peer sends.
    c.m_BusyMs += elapsed;
}

// A connection in Close stays in the list until the next upkeepConnections, but its place can
// already be given away.
bool Server::Connection::givesPlace(uint32_t now) const
{
    return m_Lingering || m_IoState == RequestStream::Close || hasWaitedLong(now);
}

bool Server::Connection::hasWaitedLong(uint32_t now) const
{
    return isWaitingForPeer() && now - m_WaitStart >= YIELD_AFTER_MS;
}

bool Server::Connection::peerHasLeft() const
{
    if (m_IoState == RequestStream::Close) {
        return !m_Lingering;
    }
    // Accepted in the same pass as the peer's next connection (and so not
    // yet past its first turn), its close has not been read yet.
    if (m_Lingering || m_IoState != RequestStream::Read || !m_Stream.isWaitingForPeer()) {
        return false;
    }
    char byte;
    // Peeks, so that a byte of a real request stays in the socket for serviceConnection. A result
    // of 0 is the peer's orderly close; EAGAIN only means that nothing has come yet.
    ssize_t n = recv(m_Socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// m_Peer holds the address without its port, so all connections of one host compare equal.
size_t Server::countOf(const std::string& host) const
{
    size_t n = 0;
    for (const auto& c : m_Connections) {
        n += c->m_Peer == host;
    }
    return n;
}

std::pair<std::string, size_t> Server::busiestHost() const
{
    std::map<std::string, size_t> counts;
    std::pair<std::string, size_t> busiest("", 0);
    for (const auto& c : m_Connections) {
        size_t n = ++counts[c->m_Peer];
        // On a tie the host that reached the count first stays, since only a larger count replaces
        // it.
        if (n > busiest.second) {
            busiest = {c->m_Peer, n};
        }
    }
    return busiest;
}

// Tells whether accepting a peer can succeed at all, before its host is known; admit then decides
// for that host. While this is false the listening sockets are not polled for input, which would
// otherwise end every poll at once.
bool Server::hasRoom() const
{
    if (m_Connections.size() < MAX_CONNECTIONS) {
        return true;
    }
    const uint32_t now = qrn::common::system::Clock::getTickCounter();
    for (const auto& c : m_Connections) {
        if (c->givesPlace(now)) {
            return true;
        }
    }
    // A host that holds more than one can give way to one that holds none.
    return busiestHost().second > 1;
}

// Decides whether a new peer's connection is taken, closing another one if needed. A host at its
// own limit can only replace one of its own connections; below that limit a free place or a
// waiting connection of any host will do.
bool Server::admit(const std::string& host)
{
    const size_t held = countOf(host);
    if (held >= MAX_CONNECTIONS_PER_HOST) {
        return makeRoom(&host);
    }
    if (m_Connections.size() < MAX_CONNECTIONS || makeRoom()) {
        return true;
    }
    // Every connection is busy: the host that holds the most gives way when
    // it holds more than the new peer's host will.
    const std::pair<std::string, size_t> busiest = busiestHost();
    // The new peer's host will hold held + 1. With held 0, a busiest host with 2 gives one up, but
    // one with 1 does not, so hosts with equal shares do not push each other out.
    if (busiest.second <= held + 1) {
        return false;
    }
    auto longest = m_Connections.end();
    for (auto it = m_Connections.begin(); it != m_Connections.end(); ++it) {
        if ((*it)->m_Peer == busiest.first &&
            (longest == m_Connections.end() || (*it)->m_BusyMs > (*longest)->m_BusyMs)) {
            longest = it;
        }
    }
    m_Logger << LogLevel::NOTABLE << "closing a connection from " << busiest.first << ", which holds "
             << busiest.second << ": a new peer came from " << host;
    // Erasing shifts the later connections, which is fine here: admit runs from passInterfaces,
    // after the loop in run that pairs connections with poll results by index.
    m_Connections.erase(longest);
    return true;
}

// Closes one connection that can be spared, of the given host or, with null, of any host, and
// returns false when there is none. A finished or abandoned one ends the search; otherwise the
// longest waiting one past YIELD_AFTER_MS goes.
bool Server::makeRoom(const std::string* host)
{
    const uint32_t now = qrn::common::system::Clock::getTickCounter();
    auto oldest = m_Connections.end();
    const char* why = "that waited longest for its request";
    for (auto it = m_Connections.begin(); it != m_Connections.end(); ++it) {
        if (host != nullptr && (*it)->m_Peer != *host) {
            continue;
        }
        // One whose answer is out or whose peer is gone goes first.
        if ((*it)->m_Lingering || (*it)->peerHasLeft()) {
            oldest = it;
            why = (*it)->m_Lingering ? "whose answer is out" : "that its peer closed";
            break;
        }
        // The signed difference orders the starts across a wrap of the tick counter: 4294967290
        // against 5 gives -11, so the first is the older.
        if ((*it)->hasWaitedLong(now) &&
            (oldest == m_Connections.end() ||
             static_cast<int32_t>((*it)->m_WaitStart - (*oldest)->m_WaitStart) < 0)) {
            oldest = it;
        }
    }
    if (oldest == m_Connections.end()) {
        return false;
    }
    m_Logger << LogLevel::ROUTINE << "closing the connection from " << (*oldest)->m_Peer << " " << why
             << ": a new peer came";
    m_Connections.erase(oldest);
    return true;
}

// Gives the time until the nearest deadline, at most m_PollTimeoutMs. With a head limit of 5000 ms
// and 4990 spent, poll waits 11 ms.
int Server::pollTimeout(uint32_t now) const
{
    uint32_t timeout = m_PollTimeoutMs;
    for (const auto& c : m_Connections) {
        if (c->m_HeadTimed && c->m_IoState == RequestStream::Read) {
            uint32_t spent = now - c->m_HeadStart;
            // One millisecond past the limit, so that the next pass sees it passed.
            uint32_t left = spent > m_HeadLimitMs ? 0 : m_HeadLimitMs - spent + 1;
            timeout = left < timeout ? left : timeout;
        }
        // At the limit, wake when a waiting connection comes to give its
        // place (one that already does lets the listening socket be polled).
        uint32_t waited = now - c->m_WaitStart;
        if (m_Connections.size() >= MAX_CONNECTIONS && c->isWaitingForPeer() && waited < YIELD_AFTER_MS) {
            uint32_t left = YIELD_AFTER_MS - waited + 1;
            timeout = left < timeout ? left : timeout;
        }
    }
    return static_cast<int>(timeout);
}

// Handles the interfaces whose sockets were in the last poll, the first listening entries, then
// opens those added since. On return listening counts the interfaces with an open socket, all at
// the front of the list. The whole call holds m_Mutex.
void Server::passInterfaces(size_t& listening, const std::vector<short>& listenEvents)
{
    MutexGuard guard(m_Mutex);
    size_t kept = 0;
    for (size_t i = 0; i < listening; ++i) {
        // i follows the poll results and kept the shrinking list: if the second of three is
        // removed, result 2 belongs to the entry now at 1.
        std::unique_ptr<Interface>& interface = m_Interfaces[kept];
        if (interface->m_Remove) {
            m_Logger << LogLevel::NOTABLE << "removing interface #" << interface->m_Number;
            m_Interfaces.erase(m_Interfaces.begin() + static_cast<long>(kept));
            continue;
        }
        // Several peers per pass, so that a crowd of connections (half-sent
        // requests, say) does not keep a new peer in the backlog for long.
        uint32_t now = qrn::common::system::Clock::getTickCounter();
        for (uint32_t n = 0; i < listenEvents.size() && (listenEvents[i] & POLLIN) && n < ACCEPTS_PER_PASS; ++n) {
            // Asked before each accept, since the peer just taken may have filled the last place.
            if (!hasRoom()) {
                break;
            }
            NetworkAddress peer;
            int socket = peer.acceptOn(interface->m_Socket);
            if (socket < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    m_Logger << LogLevel::NOTABLE << "accept error, " << std::strerror(errno);
                }
                break;
            }
            std::string address = peer.toString();
            size_t colon = address.rfind(':');
            // Cuts at the last colon, so that only the port goes and a host text with colons of
            // its own keeps them.
            std::string host = colon == std::string::npos ? address : address.substr(0, colon);
            if (!admit(host)) {
                m_Logger << LogLevel::ROUTINE << "refusing the connection from " << address << ": its host holds "
                         << countOf(host) << " of " << m_Connections.size() << " connections";
                // No Connection owns the socket yet, so it is closed here. A refused peer still
                // counts towards ACCEPTS_PER_PASS.
                close(socket);
                continue;
            }
            m_Logger << LogLevel::ROUTINE << "connection from " << address;
            setNonBlocking(socket);
            // Answers leave in pieces (head, then body): without this the
            // body waits for the peer's delayed acknowledgement of the
            // head, some 40 ms per answer on a persistent connection.
            int one = 1;
            setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_Connections.emplace_back(new Connection(socket, *this, host, now));
        }
        ++kept;
    }
    for (size_t i = kept; i < m_Interfaces.size();) {
        Interface& interface = *m_Interfaces[i];
        if (!interface.m_Remove) {
            try {
                interface.setup();
            } catch (const std::exception& e) {
                m_Logger << LogLevel::NOTABLE << "unable to initialize interface #" << interface.m_Number << ": "
                         << e.what();
                // An interface that cannot be opened is dropped at once and not tried again.
                interface.m_Remove = true;
            }
        }
        if (interface.m_Remove) {
            m_Logger << LogLevel::NOTABLE << "removing interface #" << interface.m_Number << " (mint condition)";
            m_Interfaces.erase(m_Interfaces.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    listening = m_Interfaces.size();
}

void Server::run()
{
    m_Logger << LogLevel::NOTABLE << "server started";
    uint32_t last = qrn::common::system::Clock::getTickCounter();
    size_t listening = 0;
    std::vector<pollfd> fds;
    std::vector<short> listenEvents;
    for (;;) {
        upkeepConnections(qrn::common::system::Clock::getTickCounter());
        fds.clear();
        // The order of the poll set is fixed: the pipe at 0, then the listening interfaces, then
        // the connections. The loops after the poll rely on it to find their results.
        fds.push_back(pollfd{m_Pipe[0], POLLIN, 0});
        {
            MutexGuard guard(m_Mutex);
            // At the connection limit further peers wait in the listen
            // backlog, unless a connection waiting for its request can give
            // its place.
            short listenFor = hasRoom() ? POLLIN : 0;
            // The first listening entries are still the same ones, because addInterface appends
            // and only passInterfaces erases.
            for (size_t i = 0; i < listening; ++i) {
                fds.push_back(pollfd{m_Interfaces[i]->m_Socket, listenFor, 0});
            }
        }
        for (auto& c : m_Connections) {
            bool reading = c->m_Lingering || c->m_IoState == RequestStream::Read;
            fds.push_back(pollfd{c->m_Socket, static_cast<short>(reading ? POLLIN : POLLOUT), 0});
        }
        poll(fds.data(), fds.size(), pollTimeout(qrn::common::system::Clock::getTickCounter()));
        uint32_t now = qrn::common::system::Clock::getTickCounter();
        // Measured from one return of poll to the next, so time spent in handlers counts towards
        // the limits too.
        uint32_t elapsed = now - last;
        if (fds[0].revents & POLLIN) {
            char drain[2048];
            // One read takes the bytes of many wakes; a rest beyond the buffer ends the next poll
            // again.
            ssize_t ignored = read(m_Pipe[0], drain, sizeof drain);
            (void)ignored;
            MutexGuard guard(m_Mutex);
            if (m_Stop) {
                m_Logger << LogLevel::NOTABLE << "server stopped";
                return;
            }
        }
        size_t firstConnection = 1 + listening;
        // No connection is added or erased between building the set and this loop, so index i
        // means the same connection in both.
        for (size_t i = 0; i < m_Connections.size() && firstConnection + i < fds.size(); ++i) {
            serviceConnection(*m_Connections[i], fds[firstConnection + i].revents, elapsed, now);
        }
        listenEvents.clear();
        for (size_t i = 0; i < listening; ++i) {
            listenEvents.push_back(fds[1 + i].revents);
        }
        passInterfaces(listening, listenEvents);
        last = now;
    }
}

}}}}
