/*
 * Runs HTTP jobs on one thread that polls non-blocking sockets and a wake-up pipe. Other threads
 * only leave jobs, cancel requests and the stop flag under m_Mutex and write to the pipe; the
 * pending jobs and the connections belong to the client thread. Each connection's worker says
 * which I/O it wants next, the loop waits for it and reports the result, and m_Changed then marks
 * that the worker must be asked again. A job goes from m_NewJobs to m_PendingJobs and on to a
 * worker, or is failed or aborted and deleted on the way.
 */
#include "lib/media/upnp/http/Client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_set>

#include "common/errors/Assert.h"
#include "common/errors/SystemException.h"
#include "common/system/Clock.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/Job.h"
#include "lib/media/upnp/http/ServerConnection.h"

namespace qrn { namespace media { namespace upnp { namespace http {

using qrn::common::logging::LogLevel;
using qrn::common::system::Clock;
using qrn::common::system::MutexGuard;

namespace {

// Upper bound of one sleep. The connect, idle and network limits are only compared when the loop
// comes round, so they can be noticed up to about this much late.
const uint32_t kPollTimeoutMs = 5000;
const uint32_t kConnectTimeoutMs = 10000;
const uint32_t kIdleTimeoutMs = 10000;
const uint32_t kNetworkTimeoutMs = 30000;
// Bytes taken from a socket in one read: large enough that a fast
// server is not held up by one poll pass per few kilobytes.
const size_t kReadSize = 64 * 1024;

void setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// A call that found nothing to do yet; the poll loop simply comes back.
bool isTransient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Both addresses name one IPv4 host, whatever their ports.
bool sameHost(const NetworkAddress& a, const NetworkAddress& b)
{
    return a.getCommonPrefix(b) == 5;    // all four octets equal
}

// Resetting the descriptor to -1 lets startConnect() and destroyConnection() both call this
// without closing a number that the system has since given to something else.
void closeSocket(ServerConnection& connection)
{
    if (connection.m_Socket >= 0) {
        close(connection.m_Socket);
        connection.m_Socket = -1;
    }
}

}

Client::Client()
    : qrn::common::system::Thread("qrn.upnp.http.Client"), m_Logger("qrn.upnp.http.Client"), m_PipeRead(-1),
      m_PipeWrite(-1), m_JobsChanged(false), m_JobsWaitForRoom(false), m_JobCounter(0), m_StopFlag(false)
{
    int fds[2];
    if (pipe(fds) != 0) {
        throw qrn::common::errors::SystemException(std::string("http::Client: pipe") + ": " + strerror(errno));
    }
    m_PipeRead = fds[0];
    m_PipeWrite = fds[1];
    // The read end must not block the loop, and the write end must not block a caller of wakeUp()
    // when the pipe is full.
    setNonBlocking(m_PipeRead);
    setNonBlocking(m_PipeWrite);
}

Client::~Client()
{
    // The thread must have ended before the pipe is closed and the lists are touched from here. If
    // run() has finished, it has already aborted its jobs and the call below finds nothing.
    stop();
    close(m_PipeRead);
    close(m_PipeWrite);
    abortEverything();
}

void Client::wakeUp()
{
    char zero = 0;
    ssize_t ignored = write(m_PipeWrite, &zero, 1);
    (void)ignored;    // a full pipe wakes the thread just as well
}

// Takes ownership of the job. The id is kept in a local variable because the client thread may
// finish and delete the job as soon as the lock is released. After stop() the job is aborted at
// once, on the caller's thread, and its id is still returned.
uint32_t Client::postNewJob(Job* job)
{
    QRN_ASSERT_FATAL(job != NULL);
    uint32_t id;
    {
        MutexGuard guard(m_Mutex);
        id = nextId(m_JobCounter);
        job->setJobId(id);
        if (!m_StopFlag) {
            m_NewJobs.push_back(job);
            job = nullptr;
        }
    }
    // A job still held here was refused. Its handler runs outside the lock, so it may call back
    // into the client without a deadlock.
    if (job != nullptr) {
        job->handleAbort();
        delete job;
        return id;
    }
    wakeUp();
    return id;
}

// Only queues the request, so the job may still complete before the client thread sees it. Id 0 is
// ignored because nextId() never gives it out.
void Client::cancelJob(uint32_t jobId)
{
    if (jobId == 0) {
        return;
    }
    {
        MutexGuard guard(m_Mutex);
        m_CancelRequests.push_back(jobId);
    }
    wakeUp();
}

// A paused job's socket is polled for no input, so without this wake-up the loop would notice the
// end of the pause only when poll() times out.
void Client::resumeJobs()
{
    wakeUp();
}

// The flag is set before the wake-up, so the thread finds it when it drains the pipe. Only the
// first call joins the thread; later ones return at once. It must not be called from a job's
// handler on the client thread, which would then wait for itself.
void Client::stop()
{
    {
        MutexGuard guard(m_Mutex);
        if (m_StopFlag) {
            return;
        }
        m_StopFlag = true;
    }
    wakeUp();
    join();
}

void Client::run()
{
    m_Logger << LogLevel::NOTABLE << "client started\n";
    uint32_t lastTick = Clock::getTickCounter();
    for (;;) {
        // Servicing comes before polling, so that the poll set is built from the workers' current
        // requests and not from ones already answered.
        serviceConnections();
        if (m_JobsChanged) {
            openConnections();
        }
        buildPollSet();
        poll(m_PollSet.data(), m_PollSet.size(), nextPollTimeout());
        uint32_t now = Clock::getTickCounter();
        // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 4 is
        // 10.
        uint32_t elapsed = now - lastTick;
        lastTick = now;

        if ((m_PollSet[0].revents & POLLIN) != 0) {
            if (!drainPipe()) {
                break;
            }
            // Jobs come before cancel requests, so that a job posted and cancelled during the same
            // sleep is found among the pending ones.
            takeNewJobs();
            processCancelRequests();
            m_JobsChanged = true;
        } else {
            m_JobsChanged = false;
        }
        // Entry i + 1 of the poll set belongs to connection i, so nothing between buildPollSet()
        // and the end of this loop may add or remove connections.
        for (size_t i = 0; i < m_Connections.size(); ++i) {
            ServerConnection& connection = *m_Connections[i];
            connection.m_Elapsed += elapsed;
            // A connection changed by a cancel request is skipped, because its poll result answers
            // a request that no longer holds.
            if (!connection.m_Changed) {
                performIo(connection, m_PollSet[i + 1].revents);
            }
        }
        // Deadlines are checked after the round's I/O, so what has already arrived is handed over
        // first.
        chargeTime(elapsed);
    }
    m_Logger << LogLevel::NOTABLE << "client terminates\n";
    abortEverything();
}

// The index moves on only when nothing was erased, since erasing shifts the next connection into
// the same place. A removed connection sets m_JobsChanged, because it may have made room or left
// jobs for its server without a connection.
void Client::serviceConnections()
{
    for (size_t i = 0; i < m_Connections.size();) {
        if (serviceConnection(*m_Connections[i])) {
            ServerConnection* connection = m_Connections[i];
            m_Connections.erase(m_Connections.begin() + static_cast<long>(i));
            destroyConnection(connection);
            m_JobsChanged = true;
        } else {
            ++i;
        }
    }
}

// Asks the worker for requests until one has to wait for the socket, and returns true when the
// caller must remove and destroy the connection. The loop repeats when a request is settled at
// once, such as an immediate connect or an idle connection that finds a pending job.
bool Client::serviceConnection(ServerConnection& connection)
{
    if (!connection.m_Changed) {
        checkTimeout(connection);
    }
    while (connection.m_Changed) {
        connection.m_Request = connection.m_Worker.getIoRequest();
        connection.m_Changed = false;
        // Each new request starts with a full allowance, so the network limit measures silence and
        // not the length of a transfer; the job's own limit in chargeTime() bounds the whole.
        connection.m_Elapsed = 0;
        if (connection.m_Request.kind == Worker::IoConnect) {
            startConnect(connection);
        } else if (connection.m_Request.kind == Worker::IoIdle) {
            takePendingJob(connection);
            // A connection without work may make room for a job that waits.
            m_JobsChanged = m_JobsChanged || (!connection.m_Changed && m_JobsWaitForRoom);
        }
    }
    if (connection.m_Request.kind == Worker::IoFailed) {
        // A failed connection takes the server's waiting jobs with it, whereas after IoClose they
        // stay pending and openConnections() can connect anew.
        failPendingJobs(connection);
        return true;
    }
    return connection.m_Request.kind == Worker::IoClose;
}

void Client::checkTimeout(ServerConnection& connection)
{
    const char* what;
    uint32_t limit;
    switch (connection.m_Request.kind) {
    case Worker::IoConnect: what = "connect"; limit = kConnectTimeoutMs; break;
    case Worker::IoIdle: what = "idle"; limit = kIdleTimeoutMs; break;
    case Worker::IoWrite:
    case Worker::IoRead: what = "network"; limit = kNetworkTimeoutMs; break;
    default: return;
    }
    // The limit itself is still allowed: an idle connection ends at 10001 ms, not at 10000.
    // Closing is left to the worker's next request.
    if (connection.m_Elapsed > limit) {
        m_Logger << LogLevel::ROUTINE << what << " timeout for " << connection.m_Address.toString() << "\n";
        connection.m_Worker.handleError();
        connection.m_Changed = true;
    }
}

// Adds the round's time to the pending jobs and to those held by workers, and ends the ones past
// their limit. A pending job is failed and deleted here; one in progress stays with its worker,
// which is told through handleDeadline().
void Client::chargeTime(uint32_t elapsed)
{
    for (auto it = m_PendingJobs.begin(); it != m_PendingJobs.end();) {
        Job* job = *it;
        // A job taken in this round waited for none of the round's time
        // (the client may have slept in poll for seconds before it came).
        if (job->isNewToCharging()) {
            ++it;
            continue;
        }
        job->addTimeSpent(elapsed);
        if (!job->isPastTimeLimit()) {
            ++it;
            continue;
        }
        m_Logger << LogLevel::WARNING << "deadline passed for " << job->getServerAddress().toString()
                 << " before the request was sent\n";
        // Taken off the list before its handler runs. A handler that posts a new job only adds to
        // m_NewJobs, so the iterator stays valid.
        it = m_PendingJobs.erase(it);
        job->handleFailure();
        delete job;
    }
    for (ServerConnection* connection : m_Connections) {
        Job* job = connection->m_Worker.getJob();
        if (job == nullptr) {
            continue;
        }
        if (job->isPaused()) {
            // While the consumer holds the job back, neither the job's limit nor the network
            // timeout may run, so both clocks restart.
            job->clearTimeSpent();
            connection->m_Elapsed = 0;
            continue;
        }
        if (job->isNewToCharging()) {
            continue;
        }
        job->addTimeSpent(elapsed);
        if (job->isPastTimeLimit()) {
            m_Logger << LogLevel::WARNING << "deadline passed for " << connection->m_Address.toString() << "\n";
            connection->m_Worker.handleDeadline();
            connection->m_Changed = true;
        }
    }
}

// Sleeps no longer than the job nearest to its limit allows. With a limit of 3000 ms and 1200
// spent, 1800 are left and poll() gets 1801; the extra millisecond lets the sleep end past the
// limit and not just on it. Paused jobs are left out, as their time is not charged.
int Client::nextPollTimeout() const
{
    uint32_t timeout = kPollTimeoutMs;
    auto consider = [&timeout](Job* job) {
        uint32_t limit = job->getBoundedTimeLimitMs();
        uint32_t left = job->getTimeSpent() < limit ? limit - job->getTimeSpent() : 0;
        timeout = std::min(timeout, left + 1);
    };
    for (Job* job : m_PendingJobs) {
        consider(job);
    }
    for (const ServerConnection* connection : m_Connections) {
        Job* job = connection->m_Worker.getJob();
        if (job != nullptr && !job->isPaused()) {
            consider(job);
        }
    }
    return static_cast<int>(timeout);
}

// The error number is passed in, because the calls that build the message could change errno
// before it is read.
void Client::logSocketError(const char* step, const ServerConnection& connection, int error)
{
    m_Logger << LogLevel::WARNING << step << "(" << connection.m_Address.toString() << "): " << strerror(error)
             << "\n";
}

// Ends in one of three ways: connected at once, failed, or in progress. In the last case m_Changed
// stays false, and ioConnect() completes the attempt when poll() reports the socket.
void Client::startConnect(ServerConnection& connection)
{
    // The worker may ask for a connect again on the same connection, and the old socket would
    // leak.
    closeSocket(connection);
    connection.m_Socket = connection.m_Address.openSocket(SOCK_STREAM);
    if (connection.m_Socket < 0) {
        logSocketError("socket", connection, errno);
        connection.m_Worker.handleError();
        connection.m_Changed = true;
        return;
    }
    setNonBlocking(connection.m_Socket);
    if (connection.m_Address.connectTo(connection.m_Socket)) {
        connection.m_Worker.handleConnected();
        connection.m_Changed = true;
    } else if (errno != EINPROGRESS) {
        logSocketError("connect", connection, errno);
        closeSocket(connection);
        connection.m_Worker.handleError();
        connection.m_Changed = true;
    }
}

// Hands over the first job for this address, so jobs for one server start in the order they were
// posted, one at a time. The worker owns the job from then on.
void Client::takePendingJob(ServerConnection& connection)
{
    for (auto it = m_PendingJobs.begin(); it != m_PendingJobs.end(); ++it) {
        if ((*it)->getServerAddress() == connection.m_Address) {
            Job* job = *it;
            m_PendingJobs.erase(it);
            connection.m_Worker.handleJob(job);
            connection.m_Changed = true;
            return;
        }
    }
}

// Fails the waiting jobs for this address together, which spares each of them its own connect
// attempt and timeout.
void Client::failPendingJobs(const ServerConnection& connection)
{
    for (auto it = m_PendingJobs.begin(); it != m_PendingJobs.end();) {
        if ((*it)->getServerAddress() == connection.m_Address) {
            Job* job = *it;
            it = m_PendingJobs.erase(it);
            job->handleFailure();
            delete job;
        } else {
            ++it;
        }
    }
}

// Sees to it that pending jobs have a connection to their server. There is one connection per
// address, so a job whose server is busy just stays pending until that connection turns idle and
// takes it.
void Client::openConnections()
{
    std::vector<ServerConnection*> woken;
    bool waiting = false;
    for (Job* job : m_PendingJobs) {
        NetworkAddress address = job->getServerAddress();
        ServerConnection* connection = findConnection(address);
        if (connection != nullptr) {
            // An idle connection only looks for work when it is woken.
            if (connection->m_Request.kind == Worker::IoIdle && !connection->m_Changed) {
                // Besides making the service loop run, this keeps closeIdleConnection() from
                // deleting the connection later in the same walk, which would leave a dangling
                // pointer in woken.
                connection->m_Changed = true;
                woken.push_back(connection);
            }
            continue;
        }
        if (!makeRoomFor(address)) {
            waiting = true;
            continue;
        }
        m_Logger << LogLevel::ROUTINE << "connecting to " << address.toString() << "\n";
        connection = new ServerConnection(address);
        m_Connections.push_back(connection);
        woken.push_back(connection);
    }
    // Set before the wake-ups, because serviceConnection() reads it when a connection stays idle.
    m_JobsWaitForRoom = waiting;
    // Servicing takes jobs from the list, so it waits until the walk is over.
    for (ServerConnection* connection : woken) {
        wakeConnection(connection);
    }
}

ServerConnection* Client::findConnection(const NetworkAddress& address) const
{
    for (ServerConnection* connection : m_Connections) {
        if (connection->m_Address == address) {
            return connection;
        }
    }
    return nullptr;
}

// The limit per host is checked first: when it is reached, only closing an idle connection to that
// same host helps, and this frees a place in the total as well.
bool Client::makeRoomFor(const NetworkAddress& address)
{
    if (countConnectionsTo(address) >= MAX_CONNECTIONS_PER_HOST) {
        return closeIdleConnection(&address);
    }
    return m_Connections.size() < MAX_CONNECTIONS || closeIdleConnection(nullptr);
}

// Ports are ignored, so several servers on one machine share the limit.
size_t Client::countConnectionsTo(const NetworkAddress& host) const
{
    size_t count = 0;
    for (const ServerConnection* connection : m_Connections) {
        count += sameHost(connection->m_Address, host) ? 1 : 0;
    }
    return count;
}

// Closes the first idle connection in the list, or the first one to the given host; null accepts
// any host. Connections with m_Changed set are passed over, since they are about to look for work.
bool Client::closeIdleConnection(const NetworkAddress* host)
{
    for (auto it = m_Connections.begin(); it != m_Connections.end(); ++it) {
        ServerConnection* connection = *it;
        if (connection->m_Request.kind != Worker::IoIdle || connection->m_Changed ||
            (host != nullptr && !sameHost(connection->m_Address, *host))) {
            continue;
        }
        m_Logger << LogLevel::ROUTINE << "closing idle connection to " << connection->m_Address.toString()
                 << " for a job that waits\n";
        m_Connections.erase(it);
        destroyConnection(connection);
        return true;
    }
    return false;
}

// Serviced at once, so the poll set built next already holds the new socket or request. The
// connection is looked up by pointer because earlier removals shift the positions.
void Client::wakeConnection(ServerConnection* connection)
{
    if (serviceConnection(*connection)) {
        m_Connections.erase(std::find(m_Connections.begin(), m_Connections.end(), connection));
        destroyConnection(connection);
    }
}

// Entry 0 is the pipe and entry i + 1 is connection i. poll() ignores a negative descriptor, and
// it reports errors and hang-ups even where no events are asked for.
void Client::buildPollSet()
{
    m_PollSet.resize(m_Connections.size() + 1);
    m_PollSet[0].fd = m_PipeRead;
    m_PollSet[0].events = POLLIN;
    // Cleared by hand, because a poll() that fails, for example when interrupted by a signal, need
    // not write the results.
    m_PollSet[0].revents = 0;
    for (size_t i = 0; i < m_Connections.size(); ++i) {
        const ServerConnection& connection = *m_Connections[i];
        pollfd& entry = m_PollSet[i + 1];
        entry.fd = connection.m_Socket;
        entry.revents = 0;
        Job* job = connection.m_Worker.getJob();
        switch (connection.m_Request.kind) {
        // Input on an idle connection tells that the server closed it or sent something unasked.
        case Worker::IoIdle: entry.events = POLLIN; break;
        // A paused job's bytes stay in the socket until its consumer has room.
        case Worker::IoRead: entry.events = job != nullptr && job->isPaused() ? 0 : POLLIN; break;
        case Worker::IoConnect:
        case Worker::IoWrite: entry.events = POLLOUT; break;
        default: entry.events = 0; break;
        }
    }
}

bool Client::drainPipe()
{
    char buffer[2048];
    // The bytes only wake the loop and carry no content. Reading them before looking at the lists
    // matters: callers change the lists first and write afterwards, so a request that comes later
    // leaves a byte for the next poll().
    ssize_t ignored = read(m_PipeRead, buffer, sizeof buffer);
    (void)ignored;
    MutexGuard guard(m_Mutex);
    return !m_StopFlag;
}

void Client::takeNewJobs()
{
    MutexGuard guard(m_Mutex);
    // Appending keeps the order of posting. Only m_NewJobs needs the lock here.
    m_PendingJobs.insert(m_PendingJobs.end(), m_NewJobs.begin(), m_NewJobs.end());
    m_NewJobs.clear();
}

void Client::processCancelRequests()
{
    std::vector<uint32_t> requests;
    {
        MutexGuard guard(m_Mutex);
        // Swapped out, so that the abort handlers below run without the lock.
        requests.swap(m_CancelRequests);
    }
    if (requests.empty()) {
        return;
    }
    // One walk over the pending jobs for the whole batch.
    std::unordered_set<uint32_t> left(requests.begin(), requests.end());
    for (auto it = m_PendingJobs.begin(); it != m_PendingJobs.end() && !left.empty();) {
        Job* job = *it;
        if (left.erase(job->getJobId()) == 0) {
            ++it;
            continue;
        }
        it = m_PendingJobs.erase(it);
        job->handleAbort();
        delete job;
    }
    // What is still in left was not pending, so a worker may hold it. For requests 7, 7, 9 with 7
    // pending, the walk above removes 7, both 7s are skipped here and only 9 is offered to the
    // workers. An id that nobody knows is dropped silently.
    for (uint32_t id : requests) {
        if (left.erase(id) == 0) {
            continue;    // pending, or asked for twice
        }
        for (ServerConnection* connection : m_Connections) {
            if (connection->m_Worker.cancel(id)) {
                connection->m_Changed = true;
                break;
            }
        }
    }
}

void Client::performIo(ServerConnection& connection, short events)
{
    // An error or hang-up ends the wait of any kind: the next call on the
    // socket reports what happened.
    bool broken = (events & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    switch (connection.m_Request.kind) {
    case Worker::IoConnect:
        if ((events & POLLOUT) != 0 || broken) {
            ioConnect(connection);
        }
        break;
    case Worker::IoIdle:
        if ((events & POLLIN) != 0 || broken) {
            ioIdle(connection);
        }
        break;
    case Worker::IoWrite:
        if ((events & POLLOUT) != 0 || broken) {
            ioWrite(connection);
        }
        break;
    case Worker::IoRead:
        if ((events & POLLIN) != 0 || broken) {
            ioRead(connection);
        }
        break;
    default:
        break;
    }
}

void Client::ioConnect(ServerConnection& connection)
{
    int error = 424242;
    socklen_t length = sizeof error;
    // A writable socket only means that the attempt is over; SO_ERROR tells whether it succeeded.
    if (getsockopt(connection.m_Socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        connection.m_Worker.handleConnected();
    } else {
        logSocketError("async connect", connection, error);
        connection.m_Worker.handleError();
    }
    connection.m_Changed = true;
}

// Nothing should arrive while idle, so apart from a transient error each outcome, end of stream
// included, is reported to the worker as an error.
void Client::ioIdle(ServerConnection& connection)
{
    char buffer[2048];
    ssize_t n = read(connection.m_Socket, buffer, sizeof buffer);
    if (n < 0 && isTransient(errno)) {
        return;
    }
    // Bytes nobody asked for would be taken for the next job's response, so
    // such a connection is given up just like a closed one.
    if (n > 0) {
        m_Logger << LogLevel::WARNING << "unexpected data from " << connection.m_Address.toString() << "\n";
    }
    connection.m_Worker.handleError();
    connection.m_Changed = true;
}

// The socket may take only part of the piece. If 600 of 1000 bytes go out, the worker is told 600
// and is then asked for its next request; handleDataSent() follows only when the piece is used up.
void Client::ioWrite(ServerConnection& connection)
{
    const ConstCharView& piece = connection.m_Request.piece;
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, where SIGPIPE would by default
    // end the process.
    ssize_t n = send(connection.m_Socket, piece.getData(), piece.getSize(), MSG_NOSIGNAL);
    if (n > 0) {
        connection.m_Worker.handleWritten(static_cast<uint32_t>(n));
        connection.m_Request.piece.advance(static_cast<uint32_t>(n));
        if (connection.m_Request.piece.isEmpty()) {
            connection.m_Worker.handleDataSent();
        }
    } else if (n < 0 && isTransient(errno)) {
        return;
    } else {
        m_Logger << LogLevel::NOTABLE << "write error, " << strerror(n < 0 ? errno : EPIPE) << "\n";
        connection.m_Worker.handleError();
    }
    connection.m_Changed = true;
}

// Reads once per round, so a fast server cannot starve the other connections; poll() reports the
// rest again. The buffer is shared by the connections and overwritten by the next read, so the
// view is good only during handleReceived().
void Client::ioRead(ServerConnection& connection)
{
    m_ReadBuffer.resize(kReadSize);
    char* buffer = m_ReadBuffer.data();
    ssize_t n = read(connection.m_Socket, buffer, kReadSize);
    if (n > 0) {
        connection.m_Worker.handleReceived(ConstCharView(buffer, static_cast<uint32_t>(n)));
    } else if (n == 0) {
        // Kept apart from errors, since closing the connection is a regular way to end an HTTP
        // response that has no length.
        connection.m_Worker.handleEndOfStream();
    } else if (isTransient(errno)) {
        return;
    } else {
        m_Logger << LogLevel::NOTABLE << "read error, " << strerror(errno) << "\n";
        connection.m_Worker.handleError();
    }
    connection.m_Changed = true;
}

// The caller has to take the connection out of m_Connections itself, before or after.
void Client::destroyConnection(ServerConnection* connection)
{
    closeSocket(*connection);
    delete connection;    // a job still held is aborted by its worker
}

// Runs on the client thread as it ends, or in the destructor after the join, so nothing else uses
// the lists. Jobs in progress are aborted through their connections first, then those posted but
// not yet taken are gathered and aborted with the pending ones.
void Client::abortEverything()
{
    while (!m_Connections.empty()) {
        ServerConnection* connection = m_Connections.back();
        m_Connections.pop_back();
        destroyConnection(connection);
    }
    takeNewJobs();
    while (!m_PendingJobs.empty()) {
        Job* job = m_PendingJobs.front();
        m_PendingJobs.pop_front();
        job->handleAbort();
        delete job;
    }
}

}}}}
