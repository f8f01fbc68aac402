/*
 * Meters one work at a time against a steady clock and passes HTTP jobs on to the client, capped
 * to the time left. begin() records the calling thread as the worker, and charging, posting and
 * the stop query compare their own thread with it. One mutex guards this state, because cancelling
 * and querying may come from other threads.
 */
#include "app/media/network/BoundedWork.h"

#include "lib/media/upnp/http/Job.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::system::MutexGuard;
using qrn::media::upnp::http::Job;

BoundedWork::BoundedWork(qrn::media::upnp::http::JobHandler& client)
    : Loggable("qrn.media.upnp.BoundedWork"), m_Client(client), m_TimeLimitMs(DEFAULT_TIME_LIMIT_MS), m_InWork(false),
      m_Interruptible(false), m_Cancelled(false), m_Closed(false), m_OverLogged(false), m_LastJob(0), m_WorkTimeMs(0)
{
}

void BoundedWork::setTimeLimitMs(uint32_t ms)
{
    MutexGuard guard(m_Mutex);
    m_TimeLimitMs = ms;
}

void BoundedWork::begin(bool interruptible)
{
    MutexGuard guard(m_Mutex);
    m_InWork = true;
    m_Interruptible = interruptible;
    // After close() each new work starts out cancelled. The flag outlasts end(), so wasCancelled()
    // can still answer until the next begin().
    m_Cancelled = m_Closed;
    m_OverLogged = false;
    m_Worker = std::this_thread::get_id();
    m_Start = Clock::now();
    m_LastJob = 0;
}

void BoundedWork::end()
{
    MutexGuard guard(m_Mutex);
    m_WorkTimeMs = spentMs();
    m_InWork = false;
    m_LastJob = 0;
}

void BoundedWork::charge(uint32_t earlierMs)
{
    MutexGuard guard(m_Mutex);
    // Moving the start back makes earlier runs count: with a 30000 ms limit, charging 12000 leaves
    // at most 18000.
    if (onWorker())
        m_Start -= std::chrono::milliseconds(earlierMs);
}

bool BoundedWork::cancel()
{
    return cancelWork(false);
}

void BoundedWork::close()
{
    {
        MutexGuard guard(m_Mutex);
        // Set before the cancelling, so that a work beginning between the two steps starts
        // cancelled instead of slipping through.
        m_Closed = true;
    }
    cancelWork(true);
}

bool BoundedWork::cancelWork(bool anyWork)
{
    uint32_t running = 0;
    {
        MutexGuard guard(m_Mutex);
        if (!m_InWork || m_Cancelled || !(anyWork || m_Interruptible))
            return false;
        // Flag and job id are handled under one lock: a job posted before is cancelled below by
        // its id, a later one by postNewJob() itself.
        m_Cancelled = true;
        running = m_LastJob;
    }
    logLevel(3, "work cut short by a later command\n");
    // A job already finished is ignored by the client.
    m_Client.cancelJob(running);
    return true;
}

bool BoundedWork::onWorker() const
{
    return m_InWork && std::this_thread::get_id() == m_Worker;
}

uint32_t BoundedWork::spentMs() const
{
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_Start).count();
    return spent <= 0 ? 0 : spent >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(spent);
}

uint32_t BoundedWork::remainingMs() const
{
    const uint32_t spent = spentMs();
    // Compared first because the unsigned subtraction would wrap: 31000 ms spent of 30000 gives 0,
    // not a huge remainder.
    return spent >= m_TimeLimitMs ? 0 : m_TimeLimitMs - spent;
}

bool BoundedWork::isStopped() const
{
    MutexGuard guard(m_Mutex);
    return onWorker() && (m_Cancelled || remainingMs() == 0);
}

bool BoundedWork::wasCancelled() const
{
    MutexGuard guard(m_Mutex);
    return m_Cancelled;
}

uint32_t BoundedWork::getWorkTimeMs() const
{
    MutexGuard guard(m_Mutex);
    return m_WorkTimeMs;
}

// The job is posted in every case, so that it gets its id and its single
// final callback from the client; a stopped work's job is cancelled right
// after.
uint32_t BoundedWork::postNewJob(Job* job)
{
    MutexGuard guard(m_Mutex);
    if (!onWorker())
        return m_Client.postNewJob(job);
    const uint32_t left = m_Cancelled ? 0 : remainingMs();
    job->capTimeLimitMs(left);
    const uint32_t id = m_Client.postNewJob(job);
    m_LastJob = id;
    if (left == 0) {
        // A cancelled work has nothing left either, but only a passed limit is logged, once per
        // work.
        if (!m_Cancelled && !m_OverLogged) {
            m_OverLogged = true;
            logLevel(4, "work past its limit of %u ms: its requests are refused\n", m_TimeLimitMs);
        }
        m_Client.cancelJob(id);
    }
    return id;
}

void BoundedWork::cancelJob(uint32_t jobId)
{
    m_Client.cancelJob(jobId);
}

void BoundedWork::resumeJobs()
{
    m_Client.resumeJobs();
}

}}}}
