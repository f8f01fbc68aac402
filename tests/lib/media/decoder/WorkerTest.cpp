/*
 * Checks how a job travels through a worker: it is posted, run on the worker's named thread, and
 * handed back by workerCheck once the posting thread has waited for transmissions. The jobs only
 * record where and how often they ran.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "common/dispatch/TransmissionController.h"
#include "common/system/Thread.h"
#include "lib/media/decoder/Worker.h"

using qrn::common::dispatch::TransmissionController;
using qrn::media::decoder::Worker;

namespace {

class RecordingJob : public qrn::common::system::Runnable {
public:
    void run() override
    {
        // Stored before the atomic counter goes up, so a test that has seen the count change can
        // read the name without a race.
        m_Thread = qrn::common::system::Thread::currentName();
        ++m_Runs;
    }
    std::string m_Thread;
    std::atomic<int> m_Runs{0};
};

}

TEST(WorkerTest, NothingPostedGivesNothing)
{
    Worker worker("Media_Worker");
    EXPECT_EQ(nullptr, worker.workerCheck());
}

TEST(WorkerTest, JobComesBackOnceAfterItsCompletionWasDispatched)
{
    Worker worker("Media_Worker");
    // Repeated to show that the same worker accepts a new job after returning the last.
    for (int round = 0; round < 3; ++round) {
        RecordingJob job;
        worker.workerPost(&job);
        // Not back before the dispatch loop has seen the completion, even if
        // the job has finished meanwhile.
        while (job.m_Runs.load() == 0)
            qrn::common::system::Thread::sleep(1);
        EXPECT_EQ(nullptr, worker.workerCheck());
        qrn::common::system::Runnable* back = nullptr;
        // Bounded, so a lost completion fails the test instead of hanging it.
        for (int waits = 0; back == nullptr && waits < 50; ++waits) {
            TransmissionController::waitForTransmission(100);
            back = worker.workerCheck();
        }
        EXPECT_EQ(&job, back);
        EXPECT_EQ(nullptr, worker.workerCheck());
        EXPECT_EQ(1, job.m_Runs.load());
        EXPECT_EQ("Media_Worker", job.m_Thread);
    }
}
