// One outgoing HTTP exchange as the HTTP client runs it: the job names its
// server, produces its request bytes and receives the response head, the
// body and exactly one final callback (handleEnd, handleAbort or
// handleFailure), after which the client deletes it. Every operation runs on
// the client thread. File jobs, description downloads, SOAP invocations and
// GENA messages are jobs.
#pragma once

#include <cstdint>

#include "lib/media/upnp/DataConsumer.h"
#include "lib/media/upnp/NetworkAddress.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class Response;

class Job : public DataConsumer {
public:
    Job() : m_JobId(0) {}
    ~Job() override {}

    // A piece of the response body, in order; may be empty.
    void handleData(ConstCharView data) override = 0;
    // Must stay constant: the client matches jobs with connections by it.
    virtual NetworkAddress getServerAddress() = 0;
    // The next piece of the request, valid until the next call; an empty view
    // means the request is complete. After rewind() it starts again.
    virtual ConstCharView getRequestData() = 0;
    virtual void handleResponse(const Response& response) = 0;
    virtual void handleEnd() = 0;
    virtual void rewind() = 0;
    virtual void handleAbort() = 0;
    virtual void handleFailure() = 0;
    virtual bool keepsConnection() { return true; }
    virtual bool expectsNoBody() { return false; }

    // The most body bytes the job accepts; a longer body fails the job and
    // closes the connection.
    virtual uint64_t getMaxBodySize() { return UINT64_MAX; }
    // True once the job needs no further body bytes: the client then ends it
    // at once and closes the connection instead of reading the rest.
    virtual bool isSatisfied() { return false; }

    // The longest the exchange may take, from posting to its final
    // callback, in milliseconds: past it the client fails the job and closes
    // its connection, however slowly the server still sends. Time while the
    // job is paused does not count, and pausing starts the count afresh: for
    // a job that pauses, the limit bounds the wait for what its consumer
    // asked for.
    virtual uint32_t getTimeLimitMs() { return DefaultTimeLimitMs; }
    static constexpr uint32_t DefaultTimeLimitMs = 30000;
    // A bound below the job's own limit that its poster may set before
    // posting (what is left of a larger piece of work the exchange is part
    // of); the client keeps the lower of the two.
    void capTimeLimitMs(uint32_t ms) { m_TimeCapMs = ms; }
    uint32_t getBoundedTimeLimitMs()
    {
        const uint32_t own = getTimeLimitMs();
        return own < m_TimeCapMs ? own : m_TimeCapMs;
    }
    // True while the job takes no more body bytes for now (its consumer is
    // full): the client does not read its connection until the job's poster
    // calls JobHandler::resumeJobs and the job is no longer paused.
    virtual bool isPaused() { return false; }

    uint32_t getJobId() const { return m_JobId; }
    void setJobId(uint32_t id) { m_JobId = id; }

    // The client's count of the time spent towards the limit.
    uint32_t getTimeSpent() const { return m_TimeSpent; }
    void addTimeSpent(uint32_t ms) { m_TimeSpent = ms > UINT32_MAX - m_TimeSpent ? UINT32_MAX : m_TimeSpent + ms; }
    void clearTimeSpent() { m_TimeSpent = 0; }
    bool isPastTimeLimit() { return m_TimeSpent >= getBoundedTimeLimitMs(); }
    // True once, on the client's first charge after the job was taken: the
    // interval then charged began before the job arrived.
    bool isNewToCharging()
    {
        bool fresh = !m_Charged;
        m_Charged = true;
        return fresh;
    }

private:
    uint32_t m_JobId;
    uint32_t m_TimeSpent = 0;
    uint32_t m_TimeCapMs = UINT32_MAX;
    bool m_Charged = false;
};

}}}}
