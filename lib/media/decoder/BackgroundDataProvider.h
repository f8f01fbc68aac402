// A producer that prepares data units for a player on the decoder's worker
// ("Media_Worker") while the player consumes them on the decoder thread, or
// produces them in the consumer's own thread in synchronous mode. The FLAC
// player's background reader and the Vorbis player's packet provider derive
// from it and say what a unit is (process), whether there is room for one
// (canProcess), how full they are and when they are done.
//
// Hand-over: the worker pauses on its semaphore when it cannot produce; the
// consumer waits on its own semaphore in 50 ms slices and serves the decoder
// thread's transmissions in between, so commands are handled while it
// waits; the worker never waits while the consumer waits (it ends with
// process state 4 instead). All state is guarded by the provider's mutex.
#pragma once

#include <cstdint>

#include "common/system/Mutex.h"
#include "common/system/Runnable.h"
#include "common/system/Semaphore.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace media { namespace decoder {

class Decoder;
class QualitySignal;
class Worker;

class BackgroundDataProvider : public qrn::common::system::Runnable, public qrn::media::common::Loggable {
public:
    // Process states.
    static constexpr int32_t ps_Produced = 0;
    static constexpr int32_t ps_Idle = 1;
    static constexpr int32_t ps_End = 2;
    static constexpr int32_t ps_Stalled = 4;
    static constexpr int32_t ps_Kept = 5;

    BackgroundDataProvider();
    ~BackgroundDataProvider() override;

    // The worker's loop (asynchronous mode only).
    void run() override;

    // Posts the provider as the worker's job; it must not be running.
    void postWorker(Decoder* decoder);
    void postWorker(Worker* worker);
    // Asynchronous mode may only be chosen while not running.
    void setSynchronousMode(bool synchronous);
    void setQualitySignal(QualitySignal* signal);
    int32_t getLastProcessState();
    // Back to "nothing produced yet", unless a subclass state 5 is kept.
    void resetProcessState();
    void requestStop();
    // Lets a paused worker go on (the consumer has made room).
    void wakeWorker();
    // The consumer's step on the decoder thread: produce one unit
    // (synchronous) or wait for the worker to produce; false when nothing
    // more will come this way. Not to be called with the mutex held.
    bool processOrWait();
    // Produces until the fill level reaches `percent`; false above 99.
    bool prefill(uint32_t percent);

    bool isRunning();
    bool isRunningPaused();
    bool isSynchronous();
    bool isConsumerWaiting();
    QualitySignal* getQualitySignal();

protected:
    virtual bool isFinished() = 0;
    // Percent.
    virtual uint32_t getFillLevel() = 0;
    virtual bool canProcess() = 0;
    // Produces one unit; called with the mutex held, which the subclass may
    // release around its reading and must hold again when it returns.
    virtual int32_t process() = 0;

    qrn::common::system::Mutex& getMutex() { return m_Mutex; }
    // Production may go on: no end state and not finished (mutex held).
    bool canContinue() { return m_LastProcessState <= ps_Idle && !isFinished(); }

private:
    uint32_t fillLevel();
    void pauseWorker();
    void wakeConsumer();
    void wakeWorkerLocked();
    void waitForBackgroundThread();

    qrn::common::system::Semaphore m_ConsumerSemaphore;
    qrn::common::system::Semaphore m_WorkerSemaphore;
    QualitySignal* m_QualitySignal;
    int32_t m_LastProcessState;
    bool m_StopRequested;
    bool m_Running;
    bool m_RunningPaused;
    bool m_ConsumerWaiting;
    bool m_Synchronous;
    qrn::common::system::Mutex m_Mutex;
};

}}}
