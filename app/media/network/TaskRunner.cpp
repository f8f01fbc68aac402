/*
 * Runs queued tasks one at a time, split between the network task's thread and one worker thread.
 * Posting adds to a queue and releases the post semaphore; the network task's loop hands each
 * woken transfer to check, which starts the next item or finishes the current one. While idle only
 * the post wait is armed, and while a Task is active only the done wait, which is what keeps tasks
 * from overlapping. Posts made in the meantime stay counted in the semaphore.
 */
#include "app/media/network/TaskRunner.h"

#include <exception>

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace ipc = qrn::common::ipc;
using qrn::common::system::MutexGuard;

// m_Bounds starts out null, so each use of it has to allow for that.
TaskRunner::TaskRunner(const std::string& name)
    : Thread(name), m_Stop(false), m_PostSemaphore(ipc::createCountingSemaphore(0)), m_PostData(),
      m_DoneSemaphore(ipc::createCountingSemaphore(0)), m_Active(false), m_WorkerSemaphore(0), m_Bounds(nullptr), m_Log(name)
{
    m_PostTransfer.init(m_PostData, sizeof m_PostData);
    m_DoneTransfer.init(nullptr, 0);
}

TaskRunner::~TaskRunner()
{
    // A worker that was started and never stopped must not outlive us.
    if (isStarted()) {
        {
            // The flag must be set before the wake-up: a worker that wakes without it expects a
            // current task and would hit the fatal assert.
            MutexGuard guard(m_Mutex);
            m_Stop = true;
        }
        m_WorkerSemaphore.up();
        join();
    }
    ipc::unlinkObject(m_PostSemaphore);
    ipc::unlinkObject(m_DoneSemaphore);
    // Tasks still queued were never started; they are owned here and deleted without running.
    for (Task* task : m_AsyncQueue) {
        delete task;
    }
    for (SyncTask* task : m_SyncQueue) {
        delete task;
    }
}

void TaskRunner::postNewTask(SyncTask* task)
{
    QRN_ASSERT_FATAL(task != NULL);
    {
        // The task is queued before the semaphore is released, so the wake-up finds it. The runner
        // owns it from here on.
        MutexGuard guard(m_Mutex);
        m_SyncQueue.push_back(task);
    }
    ipc::releaseSemaphore(m_PostSemaphore);
}

void TaskRunner::postNewTask(Task* task)
{
    QRN_ASSERT_FATAL(task != NULL);
    {
        MutexGuard guard(m_Mutex);
        m_AsyncQueue.push_back(task);
    }
    ipc::releaseSemaphore(m_PostSemaphore);
}

void TaskRunner::start()
{
    // Tasks may be posted before start: the semaphore has counted them, and this first wait picks
    // them up.
    armPostWait();
    m_DoneTransfer.init(nullptr, 0);
    Thread::start();
}

bool TaskRunner::check(TaskContext& context, const ipc::Transfer* transfer)
{
    if (transfer == &m_PostTransfer) {
        // Holds because the post wait is armed only while no Task is active.
        QRN_ASSERT_FATAL(!m_Active);
        runNext(context);
        return true;
    }
    if (transfer == &m_DoneTransfer) {
        QRN_ASSERT_FATAL(m_Active);
        QRN_ASSERT_FATAL(m_CurrentTask.get() != NULL);
        finishCurrent(context);
        return true;
    }
    return false;
}

void TaskRunner::postNewCommand(Task* task)
{
    // The command is queued first, so it is already waiting when the interrupted work ends.
    postNewTask(task);
    cancelWork();
}

void TaskRunner::cancelWork()
{
    if (m_Bounds != nullptr)
        m_Bounds->cancel();
}

void TaskRunner::chargeWork(uint32_t earlierMs)
{
    if (m_Bounds != nullptr)
        m_Bounds->charge(earlierMs);
}

bool TaskRunner::wasWorkCancelled() const
{
    return m_Bounds != nullptr && m_Bounds->wasCancelled();
}

uint32_t TaskRunner::getWorkTimeMs() const
{
    return m_Bounds != nullptr ? m_Bounds->getWorkTimeMs() : 0;
}

void TaskRunner::stop()
{
    {
        // The order matters: set the flag, close the bounds, wake the worker, then join. A worker
        // still inside a work step sees the flag only at its next wake-up, so join waits for that
        // step to end. The waits are cancelled last, so the finish step of that task doesn't run.
        MutexGuard guard(m_Mutex);
        m_Stop = true;
    }
    if (m_Bounds != nullptr)
        m_Bounds->close();
    m_WorkerSemaphore.up();
    join();
    m_PostSemaphore->cancel(m_PostTransfer);
    m_DoneSemaphore->cancel(m_DoneTransfer);
}

// One item per wake-up: the oldest SyncTask, else the oldest Task.
void TaskRunner::runNext(TaskContext& context)
{
    // SyncTasks go first and run completely on this thread, without the worker. A Task is taken
    // only when none is queued.
    SyncTask* sync = nullptr;
    {
        MutexGuard guard(m_Mutex);
        if (!m_SyncQueue.empty()) {
            sync = m_SyncQueue.front();
            m_SyncQueue.pop_front();
        }
    }
    if (sync != nullptr) {
        sync->run(context);
        armPostWait();
        delete sync;
        return;
    }
    Task* task = nullptr;
    {
        MutexGuard guard(m_Mutex);
        if (!m_AsyncQueue.empty()) {
            task = m_AsyncQueue.front();
            m_AsyncQueue.pop_front();
        }
    }
    // A wake-up that finds both queues empty must still arm the wait again, or no later post would
    // be noticed.
    if (task == nullptr) {
        armPostWait();
        return;
    }
    // The current task is set and its start step completed before the worker is woken, because the
    // worker reads it without a lock.
    m_CurrentTask.reset(task);
    m_CurrentTask->start(context);
    m_Active = true;
    m_WorkerSemaphore.up();
    // The post wait stays unarmed until the task has finished, which holds back SyncTasks as well
    // as other Tasks.
    armDoneWait();
}

void TaskRunner::finishCurrent(TaskContext& context)
{
    // The finish step runs while the task is still current and active. The post wait is armed
    // last, so the next item can't begin before this one is deleted.
    m_CurrentTask->finish(context);
    m_CurrentTask.reset();
    m_Active = false;
    armPostWait();
}

void TaskRunner::armPostWait()
{
    m_PostSemaphore->asynchronousReceive(m_PostTransfer);
}

void TaskRunner::armDoneWait()
{
    m_DoneSemaphore->asynchronousReceive(m_DoneTransfer);
}

// The worker: one work step per wake-up until stopped. The current task is
// written on the network task's thread only before the wake-up and after
// the done semaphore was seen, so it is read here without the mutex.
void TaskRunner::run()
{
    TaskContext context;
    for (;;) {
        m_WorkerSemaphore.down();
        {
            MutexGuard guard(m_Mutex);
            // Tested before the current task is touched, since the wake-up from stop comes without
            // one to run.
            if (m_Stop) {
                break;
            }
        }
        QRN_ASSERT_FATAL(m_CurrentTask.get() != NULL);
        // A work step that throws ends that step only: its finish step
        // still comes and the next task runs.
        if (m_Bounds != nullptr)
            m_Bounds->begin(m_CurrentTask->isInterruptible());
        try {
            m_CurrentTask->work(context);
        } catch (const std::exception& error) {
            m_Log.logLevel(5, "exception in a task's work: %s\n", error.what());
        } catch (...) {
            m_Log.logLevel(5, "exception in a task's work\n");
        }
        // Closed before the done semaphore is released, because the finish step on the other
        // thread may then ask for the cancel state and the work time.
        if (m_Bounds != nullptr)
            m_Bounds->end();
        // Released after a failed work step too; otherwise the runner would stay active and start
        // nothing more. From here on the worker must not touch the task, which the other thread
        // may delete.
        ipc::releaseSemaphore(m_DoneSemaphore);
    }
}

}}}}
