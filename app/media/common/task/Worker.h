// A thread that runs one background operation (a Runnable) at a time for a
// device task and reports its end to the task's thread as a completed
// transfer of ipc::wait. The task posts only while the worker is idle and
// finishes the operation on its own thread after workerCheck accepted the
// completion. Named after the task ("qrn.halden2.media.CdTask.Worker").
#pragma once

#include <string>

#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"
#include "common/system/Runnable.h"
#include "common/system/Semaphore.h"
#include "common/system/Thread.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class Worker : public qrn::common::system::Thread {
public:
    // Starts the thread at once (default stack).
    explicit Worker(const std::string& name);
    // The worker must be idle; ends and joins the thread.
    ~Worker() override;

    void run() override;

    // Task thread: runs the item on the worker; the worker must be idle.
    void workerPost(qrn::common::system::Runnable* item);
    // Task thread: true for the worker's completion, which makes it idle.
    bool workerCheck(const qrn::common::ipc::Transfer* transfer);
    // True for the worker's completion, without taking it.
    bool isCompletion(const qrn::common::ipc::Transfer* transfer) const { return transfer == &m_Transfer; }
    bool isWorkerActive() const { return m_WorkerActive; }
    bool workerActive() const { return isWorkerActive(); }

private:
    qrn::common::system::Runnable* m_Item;
    qrn::common::system::Semaphore m_Wake;
    qrn::common::ipc::Object* m_Done;
    qrn::common::ipc::Transfer m_Transfer;
    bool m_WorkerActive;
};

}}}}
