// What a poster of HTTP jobs sees of the HTTP client: post a job (the handler
// owns it from then on) and cancel it by its id. The file reader and the
// stack's other job makers take one so that tests can give them their own.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace upnp { namespace http {

class Job;

class JobHandler {
public:
    // Returns the job's id, never 0.
    virtual uint32_t postNewJob(Job* job) = 0;
    // Id 0 and ids of finished jobs are ignored.
    virtual void cancelJob(uint32_t jobId) = 0;
    // Makes the handler look again at its paused jobs (Job::isPaused).
    virtual void resumeJobs() {}

protected:
    ~JobHandler() {}
};

}}}}
