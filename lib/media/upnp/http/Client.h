// The HTTP/1.1 client: one thread that runs every outgoing exchange posted to
// it as a Job. It keeps at most one connection per server address, runs the
// jobs of one server in posting order over that connection (keep-alive, no
// pipelining) and different servers in parallel, retries a request once when
// its connection breaks before the response head, and deletes every job after
// its single final callback. The network source owns one client for the
// stack; the decoder owns another for its file reads. The owner starts it
// with Thread::start and ends it with stop.
#pragma once

#include <cstdint>
#include <deque>
#include <poll.h>
#include <vector>

#include "common/logging/Logger.h"
#include "common/system/Mutex.h"
#include "common/system/Thread.h"
#include "lib/media/upnp/http/JobHandler.h"

namespace qrn { namespace media { namespace upnp { namespace http {

struct ServerConnection;

class Client : public JobHandler, public qrn::common::system::Thread {
public:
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
    void openConnections();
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
    std::deque<Job*> m_PendingJobs;
    std::vector<pollfd> m_PollSet;
    std::vector<char> m_ReadBuffer;
    bool m_JobsChanged;

    qrn::common::system::Mutex m_Mutex;
    std::deque<Job*> m_NewJobs;
    std::vector<uint32_t> m_CancelRequests;
    uint32_t m_JobCounter;
    bool m_StopFlag;
};

}}}}
