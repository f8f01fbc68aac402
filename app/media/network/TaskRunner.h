// The network task's deferred work. SyncTasks, posted from any thread, run
// one per wake-up on the network task's thread; Tasks run their start and
// finish steps there and their blocking work step on the runner's own worker
// thread, one Task at a time. Both queues are served in posting order,
// SyncTasks first. While a Task is between start and finish nothing else is
// taken from either queue: the post semaphore is not waited for, so its
// releases are counted and served afterwards, one per wake-up.
//
// The network task calls start() before its loop, offers every completed
// IPC transfer to check(), and calls stop() after its loop; postNewTask(),
// postNewCommand() and cancelWork() are the operations for other threads.
// With bounds set, each Task's work is limited in time (BoundedWork), the
// work of an interruptible Task (a walk through servers) can be cut short
// by a later command instead of making it wait, and stop() ends a running
// work before it joins the worker.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "app/media/network/BoundedWork.h"
#include "app/media/network/SyncTask.h"
#include "app/media/network/Task.h"
#include "app/media/network/TaskContext.h"
#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"
#include "common/system/Mutex.h"
#include "common/system/Semaphore.h"
#include "common/system/Thread.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class TaskRunner : private qrn::common::system::Thread {
public:
    explicit TaskRunner(const std::string& name);
    // Deletes queued tasks without running them.
    ~TaskRunner() override;

    // Any thread; the runner takes ownership.
    void postNewTask(SyncTask* task);
    void postNewTask(Task* task);

    // Any thread: a Task that a command of the application or of a control
    // point asks for. It does not wait behind a walk: an interruptible work
    // in progress is cut short (cancelWork).
    void postNewCommand(Task* task);

    // Before start(); not owned.
    void setBounds(BoundedWork* bounds) { m_Bounds = bounds; }
    // Any thread: cuts the work in progress short when its Task is
    // interruptible (its SOAP calls fail from then on; its finish step
    // still comes and learns of it through wasWorkCancelled()).
    void cancelWork();
    // Worker thread, in an interruptible Task's work: counts time that
    // earlier, cut-short runs of the same walk already took against this
    // work's time limit, so that a walk interrupted again and again is
    // still bounded in all.
    void chargeWork(uint32_t earlierMs);
    // Network task thread, in a Task's finish: its work was cut short, and
    // the time it took (with what chargeWork() added).
    bool wasWorkCancelled() const;
    uint32_t getWorkTimeMs() const;

    // Network task thread, before its loop: arms the wait for posts and
    // starts the worker.
    void start();
    // True when the transfer was one of the runner's; it is then handled.
    bool check(TaskContext& context, const qrn::common::ipc::Transfer* transfer);
    // Network task thread, after its loop: cancels a running work step,
    // joins the worker (the step ends first; its finish step never comes)
    // and withdraws the waits.
    void stop();

    using qrn::common::system::Thread::getName;

private:
    void run() override;
    void runNext(TaskContext& context);
    void finishCurrent(TaskContext& context);
    void armPostWait();
    void armDoneWait();

    qrn::common::system::Mutex m_Mutex;
    std::list<Task*> m_AsyncQueue;
    std::list<SyncTask*> m_SyncQueue;
    std::unique_ptr<Task> m_CurrentTask;
    bool m_Stop;
    qrn::common::ipc::Object* m_PostSemaphore;
    qrn::common::ipc::Transfer m_PostTransfer;
    uint8_t m_PostData[64];
    qrn::common::ipc::Object* m_DoneSemaphore;
    qrn::common::ipc::Transfer m_DoneTransfer;
    bool m_Active;
    qrn::common::system::Semaphore m_WorkerSemaphore;
    BoundedWork* m_Bounds;
    qrn::media::common::Loggable m_Log;
};

}}}}
