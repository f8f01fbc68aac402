/*
 * Runs a subclass's process step either in a worker's loop or directly in the consumer's call, and
 * passes control between the two threads. Each side sleeps on its own semaphore, and a flag set
 * under the mutex tells the other side that one signal is due. The last process state decides
 * whether production goes on: anything above ps_Idle ends the loop until resetProcessState allows
 * a new start. A job is posted with postWorker, ended with requestStop or by its own state, and
 * must have left run before the object is destroyed.
 */
#include "lib/media/decoder/BackgroundDataProvider.h"

#include <cstddef>

#include "common/dispatch/TransmissionController.h"
#include "common/errors/Assert.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/QualitySignal.h"
#include "lib/media/decoder/Worker.h"

using qrn::common::system::MutexGuard;

namespace qrn { namespace media { namespace decoder {

namespace {
const uint32_t CONSUMER_SLICE_MS = 50;
}

BackgroundDataProvider::BackgroundDataProvider()
    : Loggable("qrn.media.decoder.BackgroundDataprovider", 0),
      m_QualitySignal(nullptr),
      m_LastProcessState(ps_Idle),
      m_StopRequested(false),
      m_Running(false),
      m_RunningPaused(false),
      m_ConsumerWaiting(false),
      m_Synchronous(true)
{
}

BackgroundDataProvider::~BackgroundDataProvider()
{
    // The subclass part is already destroyed here, so a worker still in run would call virtual
    // methods that no longer exist.
    QRN_ASSERT_FATAL(!m_Running);
}

void BackgroundDataProvider::run()
{
    MutexGuard guard(m_Mutex);
    QRN_ASSERT_FATAL(!m_Synchronous);
    m_Running = true;
    while (!m_StopRequested && canContinue()) {
        // After a pause the loop starts over, because a stop, a new state or fresh room may have
        // come while the mutex was free.
        if (!canProcess()) {
            pauseWorker();
            continue;
        }
        int32_t state = process();
        m_LastProcessState = state;
        // process may release the mutex, so a stop can arrive during it; the wake-up after the
        // loop then serves the consumer.
        if (m_StopRequested) {
            continue;
        }
        if (state == ps_Produced) {
            wakeConsumer();
        } else if (state == ps_Idle) {
            pauseWorker();
        }
    }
    // Cleared before the wake-up, so that the consumer finds m_Running false and processOrWait
    // returns false.
    m_Running = false;
    m_StopRequested = false;
    wakeConsumer();
}

// With the mutex held. Never waits while the consumer waits: production
// ends with state 4 instead, so the two cannot wait for each other.
void BackgroundDataProvider::pauseWorker()
{
    if (m_ConsumerWaiting) {
        // This state makes canContinue false, so run ends without giving up the mutex in between.
        m_LastProcessState = ps_Stalled;
        wakeConsumer();
        return;
    }
    // Set before the mutex is released: a wake-up that comes before the down call is then counted
    // by the semaphore and not lost. The waking side clears the flag, so each pause gets one
    // signal.
    m_RunningPaused = true;
    m_Mutex.unlock();
    m_WorkerSemaphore.down();
    m_Mutex.lock();
}

void BackgroundDataProvider::wakeConsumer()
{
    if (m_ConsumerWaiting) {
        m_ConsumerWaiting = false;
        m_ConsumerSemaphore.up();
    }
}

void BackgroundDataProvider::wakeWorkerLocked()
{
    if (m_RunningPaused) {
        m_RunningPaused = false;
        m_WorkerSemaphore.up();
    }
}

void BackgroundDataProvider::postWorker(Decoder* decoder)
{
    MutexGuard guard(m_Mutex);
    QRN_ASSERT_FATAL(!m_Running);
    // Set already at posting, so a second post fails the assertion and a requestStop that comes
    // before run begins is kept and ends the loop at once.
    m_Running = true;
    decoder->workerPost(this);
}

void BackgroundDataProvider::postWorker(Worker* worker)
{
    MutexGuard guard(m_Mutex);
    QRN_ASSERT_FATAL(!m_Running);
    m_Running = true;
    worker->workerPost(this);
}

void BackgroundDataProvider::setSynchronousMode(bool synchronous)
{
    MutexGuard guard(m_Mutex);
    m_Synchronous = synchronous;
    QRN_ASSERT_FATAL(!m_Running || m_Synchronous);
}

void BackgroundDataProvider::setQualitySignal(QualitySignal* signal)
{
    MutexGuard guard(m_Mutex);
    m_QualitySignal = signal;
}

int32_t BackgroundDataProvider::getLastProcessState()
{
    MutexGuard guard(m_Mutex);
    QRN_ASSERT_FATAL(!m_Running);
    return m_LastProcessState;
}

void BackgroundDataProvider::resetProcessState()
{
    MutexGuard guard(m_Mutex);
    // ps_End and ps_Stalled would otherwise keep canContinue false for good.
    if (m_LastProcessState != ps_Kept) {
        m_LastProcessState = ps_Idle;
    }
}

void BackgroundDataProvider::requestStop()
{
    MutexGuard guard(m_Mutex);
    // Without a running job the flag would stay set and end the next one at its start. The call
    // only asks; it does not wait for the worker to leave run.
    if (m_Running) {
        m_StopRequested = true;
        wakeWorkerLocked();
    }
}

void BackgroundDataProvider::wakeWorker()
{
    MutexGuard guard(m_Mutex);
    wakeWorkerLocked();
}

bool BackgroundDataProvider::processOrWait()
{
    MutexGuard guard(m_Mutex);
    if (!canContinue()) {
        return false;
    }
    if (m_Synchronous) {
        if (!canProcess()) {
            return false;
        }
        if (m_QualitySignal != nullptr) {
            m_QualitySignal->noteBad();
        }
        m_LastProcessState = process();
        return m_LastProcessState == ps_Produced;
    }
    // A paused worker sends no signal by itself, so waiting for it would not end; the consumer has
    // to call wakeWorker first.
    if (!m_Running || m_RunningPaused) {
        return false;
    }
    if (m_QualitySignal != nullptr) {
        m_QualitySignal->noteBad();
    }
    waitForBackgroundThread();
    return m_Running;
}

// With the mutex held; serves the decoder thread's transmissions between
// slices so that commands are handled while it waits.
void BackgroundDataProvider::waitForBackgroundThread()
{
    QRN_ASSERT_FATAL(!m_RunningPaused);
    m_ConsumerWaiting = true;
    if (!m_Running) {
        m_ConsumerWaiting = false;
        return;
    }
    for (;;) {
        // The mutex is free during the sleep and while transmissions are served, so the worker can
        // produce and a handler can call methods that lock it, such as requestStop.
        // m_ConsumerWaiting stays set from slice to slice until wakeConsumer clears it.
        m_Mutex.unlock();
        bool woken = m_ConsumerSemaphore.down(CONSUMER_SLICE_MS);
        if (!woken) {
            qrn::common::dispatch::TransmissionController::waitForTransmission(0);
        }
        m_Mutex.lock();
        if (woken) {
            return;
        }
    }
}

bool BackgroundDataProvider::prefill(uint32_t percent)
{
    if (percent > 99) {
        return false;
    }
    while (fillLevel() < percent) {
        if (!processOrWait()) {
            break;
        }
    }
    return fillLevel() > percent;
}

uint32_t BackgroundDataProvider::fillLevel()
{
    MutexGuard guard(m_Mutex);
    return getFillLevel();
}

bool BackgroundDataProvider::isRunning()
{
    MutexGuard guard(m_Mutex);
    return m_Running;
}

bool BackgroundDataProvider::isRunningPaused()
{
    MutexGuard guard(m_Mutex);
    return m_RunningPaused;
}

bool BackgroundDataProvider::isSynchronous()
{
    MutexGuard guard(m_Mutex);
    return m_Synchronous;
}

bool BackgroundDataProvider::isConsumerWaiting()
{
    MutexGuard guard(m_Mutex);
    return m_ConsumerWaiting;
}

QualitySignal* BackgroundDataProvider::getQualitySignal()
{
    MutexGuard guard(m_Mutex);
    return m_QualitySignal;
}

}}}
