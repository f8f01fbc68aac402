// The decoder's second thread, "Media_Worker": runs one posted job at a time
// so that slow work (opening a file and its player, reading ahead) never
// stops the decoder thread from answering commands. The posting thread learns
// of the end through its dispatch loop: it keeps calling waitForTransmission,
// which dispatches the worker's completion, and then workerCheck hands the
// job back. One posting thread at a time: the engine while it opens a file,
// the player on the decoder thread while it plays.
#pragma once

#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/dispatch/ITransmissionCallback.h"
#include "common/dispatch/OSObject.h"
#include "common/ipc/Transfer.h"
#include "common/system/Runnable.h"
#include "common/system/Semaphore.h"
#include "common/system/Thread.h"

namespace qrn { namespace media { namespace decoder {

class Worker : public qrn::common::system::Thread, public qrn::common::dispatch::ITransmissionCallback {
public:
    // Starts the thread.
    explicit Worker(const char* threadName);
    // Ends and joins the thread; no job may be active.
    ~Worker() override;

    // Hands the job to the thread. Only one job at a time: the previous one
    // must have been taken back with workerCheck.
    void workerPost(qrn::common::system::Runnable* item);
    // The finished job once its completion has been dispatched on this
    // thread, exactly once; null before that and when none was posted.
    qrn::common::system::Runnable* workerCheck();

    bool transmissionSignaled(qrn::common::ipc::Transfer& transfer) override;

    void run() override;

private:
    qrn::common::system::Runnable* m_Job = nullptr;
    qrn::common::system::Semaphore m_WakeUp;
    qrn::common::dispatch::OSObject m_Done;
    qrn::common::dispatch::BaseAsyncTransmission m_Transmission;
    qrn::common::ipc::Transfer m_Transfer;
    bool m_WorkerActive = false;
};

}}}
