// The HTTP/1.1 client: one thread that runs every outgoing exchange posted to
// it as a Job. It keeps at most one connection per server address, runs the
// jobs of one server in posting order over that connection (keep-alive, no
// pipelining) and different servers in parallel, up to a bound of
// connections in all and per host, retries a request once when its
// connection breaks before the response head, and deletes every job after
// its single final callback. The network source owns one client for the
// stack; the decoder owns another for its file reads. The owner starts it
// with Thread::start and ends it with stop.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <poll.h>
#include <vector>

#include "common/logging/Logger.h"
#include "common/system/Mutex.h"
#include "common/system/Thread.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/JobHandler.h"

namespace qrn { namespace media { namespace upnp { namespace http {

struct ServerConnection;

class Client : public JobHandler, public qrn::common::system::Thread {
public:
    // Connections open at once, in all and to one host (any port); jobs
    // beyond them wait in posting order and keep their time limits. The
    // network source's client carries the control point's work (description
    // downloads, SOAP calls, browsing) and the notifier's NOTIFYs alike: a
    // host that floods or never answers holds at most a few of them, and the
    // rest serve as many other hosts as the unit's device table lists.
    static constexpr size_t MAX_CONNECTIONS = 32;
    static constexpr size_t MAX_CONNECTIONS_PER_HOST = 4;

    Client();
    ~Client() override;

    uint32_t postNewJob(Job* job) override;
    void cancelJob(uint32_t jobId) override;
    void resumeJobs() override;
    // Sets the stop flag once, wakes the thread and joins it. Not to be
    // called on the client thread.
    void stop();

    void run() override;

private:
    void wakeUp();
    void serviceConnections();
    // True when the connection is to be removed.
    bool serviceConnection(ServerConnection& connection);
    void checkTimeout(ServerConnection& connection);
    // Counts the time towards every job's limit (not while a job is
    // paused) and fails the jobs past it.
    void chargeTime(uint32_t elapsed);
    // The poll time-out: the regular one, or less when a job's limit
    // comes sooner.
    int nextPollTimeout() const;
    void startConnect(ServerConnection& connection);
    void takePendingJob(ServerConnection& connection);
    void failPendingJobs(const ServerConnection& connection);
    // One pass over the pending jobs in posting order: an idle connection of
    // a job's server is woken, a server without one gets a new connection
    // while the bounds allow it (an idle connection of another server may
    // be closed to make room); the other jobs wait.
    void openConnections();
    ServerConnection* findConnection(const NetworkAddress& address) const;
    // True when a new connection to the address fits in the bounds, if need
    // be once an idle connection was closed.
    bool makeRoomFor(const NetworkAddress& address);
    size_t countConnectionsTo(const NetworkAddress& host) const;
    // Closes an idle connection that no job was given in this pass, of the
    // host when `host` is set, else of any; false when there is none.
    bool closeIdleConnection(const NetworkAddress* host);
    // Wakes the connection and services it; removes it when it is done.
    void wakeConnection(ServerConnection* connection);
    void buildPollSet();
    // False when the stop flag was found set.
    bool drainPipe();
    void takeNewJobs();
    void processCancelRequests();
    void performIo(ServerConnection& connection, short events);
    void ioConnect(ServerConnection& connection);
    void ioIdle(ServerConnection& connection);
    void ioWrite(ServerConnection& connection);
    void ioRead(ServerConnection& connection);
    void destroyConnection(ServerConnection* connection);
    // Destroys every connection and aborts every job not yet finished.
    void abortEverything();
    void logSocketError(const char* step, const ServerConnection& connection, int error);

    qrn::common::logging::Logger m_Logger;
    int m_PipeRead;
    int m_PipeWrite;
    std::vector<ServerConnection*> m_Connections;
    std::list<Job*> m_PendingJobs;
    std::vector<pollfd> m_PollSet;
    std::vector<char> m_ReadBuffer;
    bool m_JobsChanged;
    // The last pass left jobs waiting for room under the bounds.
    bool m_JobsWaitForRoom;

    qrn::common::system::Mutex m_Mutex;
    std::deque<Job*> m_NewJobs;
    std::vector<uint32_t> m_CancelRequests;
    uint32_t m_JobCounter;
    bool m_StopFlag;
};

}}}}
