// Bounds the blocking work of the network task's Tasks in time and lets a
// later command end it. The SOAP stubs of media servers and renderers post
// their HTTP jobs through it; it passes them on to the stack's HTTP client.
// A job that the runner's worker posts while a Task's work is in progress
// is capped to what is left of the work's time limit, and once the limit
// has passed or the work was cancelled the worker's jobs are cancelled as
// soon as they are posted: every further SOAP call of that work fails at
// once (fault 9001), so that the walk in progress ends without a track
// however many requests it still meant to send. Jobs of other threads and
// jobs outside a Task's work pass unchanged.
//
// The task runner marks the work's begin and end on its worker; cancel()
// comes from any thread (a later command) and ends only an interruptible
// work (a walk); close() at the task's end ends any. The failure reporter
// asks whether the work was stopped, so that a fault the unit caused
// itself is not counted against a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "common/system/Mutex.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/upnp/http/JobHandler.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class BoundedWork : public qrn::media::upnp::http::JobHandler, private qrn::media::common::Loggable {
public:
    // What one Task's work may take in all.
    static constexpr uint32_t DEFAULT_TIME_LIMIT_MS = 30000;

    explicit BoundedWork(qrn::media::upnp::http::JobHandler& client);

    // Before the work starts.
    void setTimeLimitMs(uint32_t ms);

    // Worker thread, around each work step.
    void begin(bool interruptible);
    void end();
    // Worker thread, inside a work: the work has already taken this long
    // in earlier runs; it counts against the limit.
    void charge(uint32_t earlierMs);
    // Any thread: ends the interruptible work in progress, if any. True
    // when there was one.
    bool cancel();
    // Any thread, at the end: ends the work in progress, whatever it is,
    // and every later work from its start.
    void close();
    // True while the calling thread is the worker inside a work that was
    // cancelled or has passed its time limit.
    bool isStopped() const;
    // After end(): the last work was cancelled, and what it took in all
    // (charged time included).
    bool wasCancelled() const;
    uint32_t getWorkTimeMs() const;

    uint32_t postNewJob(qrn::media::upnp::http::Job* job) override;
    void cancelJob(uint32_t jobId) override;
    void resumeJobs() override;

private:
    using Clock = std::chrono::steady_clock;

    bool onWorker() const;
    bool cancelWork(bool anyWork);
    // Milliseconds since the work's start (charged time included).
    uint32_t spentMs() const;
    // Milliseconds left of the work's limit, 0 once it has passed (mutex held).
    uint32_t remainingMs() const;

    qrn::media::upnp::http::JobHandler& m_Client;
    mutable qrn::common::system::Mutex m_Mutex;
    uint32_t m_TimeLimitMs;
    bool m_InWork;
    bool m_Interruptible;
    bool m_Cancelled;
    bool m_Closed;
    bool m_OverLogged;
    std::thread::id m_Worker;
    Clock::time_point m_Start;
    // The worker's SOAP calls run one at a time: its last job is the one
    // that can be running.
    uint32_t m_LastJob;
    uint32_t m_WorkTimeMs;
};

}}}}
