// The dispatch loop and its event sources: timers, semaphore events, object
// receivers, command receivers, worker threads.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/dispatch/CommandReceiver.h"
#include "common/dispatch/SemaphoreEvent.h"
#include "common/dispatch/SerializedObjectReceiver.h"
#include "common/dispatch/TimerEvent.h"
#include "common/dispatch/TransmissionController.h"
#include "common/dispatch/WorkerThread.h"
#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

using namespace qrn::common;
using dispatch::TransmissionController;

namespace {

// Runs the dispatch loop until nothing is left (wait of 0 ms).
int drain()
{
    int n = 0;
    // Each successful wait counts as one dispatched transmission, so callers can check how many
    // events were delivered, not just that some were.
    while (TransmissionController::waitForTransmission(0)) {
        ++n;
    }
    return n;
}

// The vectors have no lock: the tests expect callbacks to run inside waitForTransmission, on the
// thread that later reads them.
struct Listener : dispatch::ITimerListener, dispatch::IEventConsumer {
    void timerFired(int id) override { fired.push_back(id); }
    void consumeEvent(int id) override { consumed.push_back(id); }
    std::vector<int> fired, consumed;
};

// The clock is switched through static calls, so TearDown must switch it back or later tests in
// the process would inherit the manual time.
class ManualTime : public ::testing::Test {
protected:
    void SetUp() override { system::Clock::useManualTime(0); }
    void TearDown() override { system::Clock::useRealTime(); }
};

}

TEST_F(ManualTime, OneShotTimerEventFiresOnceOnTheDispatchLoop)
{
    Listener l;
    dispatch::TimerEvent timer(&l, 3, "health");
    timer.setTimer(2000, false);
    EXPECT_TRUE(timer.isRunning());
    // One millisecond short of the period nothing may fire; the next single step makes the timer
    // due.
    system::Clock::advance(1999);
    EXPECT_EQ(0, drain());
    system::Clock::advance(1);
    EXPECT_EQ(1, drain());
    EXPECT_EQ(std::vector<int>{3}, l.fired);
    EXPECT_FALSE(timer.isRunning());
    system::Clock::advance(10000);
    EXPECT_EQ(0, drain());
}

TEST_F(ManualTime, PeriodicTimerEventFiresEveryPeriodUntilKilled)
{
    Listener l;
    dispatch::TimerEvent timer(&l, 0);
    timer.setTimer(2000, true);
    for (int i = 0; i < 3; ++i) {
        system::Clock::advance(2000);
        EXPECT_EQ(1, drain());
    }
    system::Clock::advance(2000);      // fired, not dispatched yet
    timer.killTimerAlarm();            // drops it
    EXPECT_EQ(0, drain());
    // The fourth expiry was still pending when the timer was killed, so only the three from the
    // loop count.
    EXPECT_EQ(3u, l.fired.size());
}

TEST_F(ManualTime, RestartingATimerEventDropsTheOldExpiry)
{
    Listener l;
    dispatch::TimerEvent timer(&l, 1);
    timer.setTimer(100, false);
    system::Clock::advance(100);       // expired, not dispatched
    // The restart has to discard the pending expiry and count from the current time: the clock
    // stands at 100, so the timer is due at 600.
    timer.setTimer(500, false);
    EXPECT_EQ(0, drain());
    system::Clock::advance(500);
    EXPECT_EQ(1, drain());
    EXPECT_EQ(1u, l.fired.size());
}

TEST(SemaphoreEvent, OneConsumeEventPerReleaseFromAnyThread)
{
    Listener l;
    ipc::Object* sem = ipc::createCountingSemaphore(0);
    dispatch::SemaphoreEvent event(sem, 7, &l);
    event.release();                   // before start: still counts
    event.start();
    // Releases the semaphore directly rather than through the event, so the count must come from
    // the semaphore itself.
    std::thread other([sem] {
        for (int i = 0; i < 5; ++i) {
            ipc::releaseSemaphore(sem);
        }
    });
    other.join();
    // Ends at six events or at the first wait that times out, so a lost event fails the check
    // below instead of hanging the test.
    while (l.consumed.size() < 6 && TransmissionController::waitForTransmission(5000)) {
    }
    // Six copies of the id 7; braces in place of the parentheses would mean the two elements 6 and
    // 7.
    EXPECT_EQ(std::vector<int>(6, 7), l.consumed);
    EXPECT_EQ(0, drain());
    // The event still refers to the semaphore, so it is cancelled before the semaphore is
    // unlinked.
    event.cancel();
    ipc::unlinkObject(sem);
}

namespace {

struct Record {
    int32_t kind, value;
};

// Both methods must handle the fields in the same order. The receiver test provides an eight-byte
// buffer, enough for two 32-bit integers, so another field would need a larger one there.
struct RecordSerializer : dispatch::Serializer<Record> {
    void serialize(ipc::RpcBuffer& b, const Record& r) override
    {
        b.storeInt(r.kind);
        b.storeInt(r.value);
    }
    std::unique_ptr<Record> deserialize(ipc::RpcBuffer& b) override
    {
        std::unique_ptr<Record> r(new Record);
        r->kind = b.getInt();
        r->value = b.getInt();
        return r;
    }
};

struct RecordListener : dispatch::EventListener<std::unique_ptr<Record>> {
    int handleEvent(std::unique_ptr<Record> r) override
    {
        // Kind 99 throws before the value is stored, so such a record leaves no trace in got.
        if (r->kind == 99) {
            throw std::runtime_error("bad record");
        }
        got.push_back(r->value);
        return 0;
    }
    std::vector<int32_t> got;
};

// A failed ASSERT returns only from this helper, so the sender thread still goes on to its next
// record.
void sendRecord(ipc::Object* to, int32_t kind, int32_t value)
{
    RecordSerializer s;
    ipc::RpcBuffer b;
    s.serialize(b, Record{kind, value});
    ASSERT_TRUE(ipc::send(to, b, 5000));
}

}

TEST(SerializedObjectReceiver, DeliversInOrderAndSurvivesAnExceptionOfTheListener)
{
    qrn::test::ScopedLogCapture capture;
    ipc::Object *task, *app;
    ipc::createConnectionPair(task, app);
    RecordSerializer serializer;
    RecordListener listener;
    uint8_t buffer[8];
    dispatch::SerializedObjectReceiver<Record> receiver(app, &serializer, buffer, sizeof buffer);
    receiver.setListener(&listener);
    receiver.start();
    // Sending from a second thread leaves this one free to run the dispatch loop that receives the
    // records.
    std::thread sender([task] {
        sendRecord(task, 1, 10);
        sendRecord(task, 99, 0);
        sendRecord(task, 1, 11);
        sendRecord(task, 1, 12);
    });
    // Waits for three values although four records are sent, because the throwing one adds none.
    // It is second in line, so by the third value its log record has been written too.
    while (listener.got.size() < 3 && TransmissionController::waitForTransmission(5000)) {
    }
    sender.join();
    EXPECT_EQ((std::vector<int32_t>{10, 11, 12}), listener.got);
    auto lines = capture.backEnd().recordsOf("qrn.common.dispatch");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("SerializedObjectReceiver::transmissionSignaled: ignoring exception from callback", lines[0].text);
    receiver.stop();
    ipc::unlinkObject(task);
    ipc::unlinkObject(app);
}

namespace {

// Answers command 1 with its argument doubled; refuses everything else.
struct Doubler : ipc::CommandProcessor {
    bool processCommand(ipc::RpcBuffer& command, ipc::RpcBuffer& reply) override
    {
        int32_t id = command.getInt();
        int32_t arg = command.getInt();
        // Recorded before the id is checked, so refused commands show up in seen as well.
        seen.push_back(arg);
        if (id != 1) {
            return false;
        }
        reply.storeInt(arg * 2);
        return true;
    }
    std::vector<int32_t> seen;
};

ipc::RpcBuffer command(int32_t id, int32_t arg)
{
    ipc::RpcBuffer b;
    b.storeInt(id);
    b.storeInt(arg);
    return b;
}

}

TEST(CommandReceiver, AnswersCallsInPlaceAndTakesOneWaySends)
{
    ipc::Object *decoder, *player;
    ipc::createConnectionPair(decoder, player);
    uint8_t buffer[4096];
    Doubler processor;
    dispatch::CommandReceiver receiver(decoder, buffer, sizeof buffer);
    receiver.setCommandProcessor(&processor);
    receiver.start();
    std::vector<int32_t> answers;
    // A call blocks until its reply arrives, and the reply is produced by the loop on this thread,
    // so the calls need a thread of their own.
    std::thread client([&] {
        for (int32_t i = 0; i < 3; ++i) {
            ipc::RpcBuffer reply;
            EXPECT_TRUE(ipc::call(player, command(1, i), reply, 5000));
            // -1 marks an empty reply, which 0 could not, being the proper answer to argument 0.
            answers.push_back(reply.getRemaining() ? reply.getInt() : -1);
        }
        ipc::RpcBuffer reply;
        EXPECT_TRUE(ipc::call(player, command(5, 7), reply, 5000));   // refused
        // A refused command still completes the call, but with an empty reply; its size is the
        // last 0 in answers.
        answers.push_back(static_cast<int32_t>(reply.getSize()));
        EXPECT_TRUE(ipc::send(player, command(1, 100), 5000));
    });
    // Counts commands seen rather than answers, since the one-way send gives no answer.
    while (processor.seen.size() < 5 && TransmissionController::waitForTransmission(5000)) {
    }
    client.join();
    // answers is filled by the client thread without a lock and may be read only after the join.
    EXPECT_EQ((std::vector<int32_t>{0, 2, 4, 0}), answers);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 7, 100}), processor.seen);
    receiver.stop();
    ipc::unlinkObject(decoder);
    ipc::unlinkObject(player);
}

TEST(CommandReceiver, CommandWaitsWhileNoProcessorIsSet)
{
    ipc::Object *decoder, *player;
    ipc::createConnectionPair(decoder, player);
    uint8_t buffer[64];
    dispatch::CommandReceiver receiver(decoder, buffer, sizeof buffer);
    receiver.start();
    int32_t answer = 0;
    std::thread client([&] {
        ipc::RpcBuffer reply;
        EXPECT_TRUE(ipc::call(player, command(1, 21), reply, 5000));
        answer = reply.getInt();
    });
    // The command arrives and waits: no processor.
    EXPECT_TRUE(TransmissionController::waitForTransmission(5000));
    // The held command must not signal again and again, or the loop would spin until a processor
    // is set.
    EXPECT_EQ(0, drain());
    Doubler processor;
    // Setting the processor makes the held command signal once more. The next wait reports which
    // callback ran, and it must be this receiver.
    receiver.setCommandProcessor(&processor);
    dispatch::ITransmissionCallback* handled = nullptr;
    EXPECT_TRUE(TransmissionController::waitForTransmission(1000, handled));
    EXPECT_EQ(&receiver, handled);
    client.join();
    EXPECT_EQ(42, answer);
    receiver.stop();
    ipc::unlinkObject(decoder);
    ipc::unlinkObject(player);
}

namespace {

struct Job : system::Runnable {
    explicit Job(int n) : number(n) {}
    void run() override { ran = true; }
    int number;
    bool ran = false;
};

// Collects finished jobs one at a time: arm() posts a single receive, and the callback takes the
// job from the queue and arms again.
struct Results : dispatch::ITransmissionCallback {
    explicit Results(dispatch::WorkerThread::Queue& q) : queue(q), transmission(this) {}
    void arm()
    {
        transfer.init(nullptr, 0);
        queue.asynchronousReceive(transmission, transfer);
    }
    bool transmissionSignaled(ipc::Transfer&) override
    {
        system::Runnable* r = nullptr;
        if (queue.getEvent(r)) {
            // The cast holds because only Job objects are posted to the worker's input.
            done.push_back(static_cast<Job*>(r)->number);
        }
        // Without this only the first result would be received.
        arm();
        return true;
    }
    dispatch::WorkerThread::Queue& queue;
    ipc::Transfer transfer;
    dispatch::BaseAsyncTransmission transmission;
    std::vector<int> done;
};

}

TEST(WorkerThread, RunsPostedRunnablesInOrderAndHandsThemBack)
{
    dispatch::WorkerThread::Queue input, output;
    Results results(output);
    results.arm();
    dispatch::WorkerThread worker("qrn.test.Worker", input, output);
    worker.start();
    // The queues carry raw pointers and this vector owns the jobs. It is declared after the worker
    // and so destroyed before it, which makes the wait for all five results necessary.
    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 0; i < 5; ++i) {
        jobs.emplace_back(new Job(i));
        input.postEvent(jobs.back().get());
    }
    while (results.done.size() < 5 && TransmissionController::waitForTransmission(5000)) {
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), results.done);
    for (auto& j : jobs) {
        EXPECT_TRUE(j->ran);
    }
}
