// A device task built from the building blocks, served by the application
// side through the dispatch loop, as the media application runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/media/common/task/CommandReceiver.h"
#include "app/media/common/task/MessageQueue.h"
#include "app/media/common/task/Timer.h"
#include "app/media/common/task/Worker.h"
#include "common/dispatch/SerializedObjectReceiver.h"
#include "common/dispatch/TransmissionController.h"
#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"
#include "common/system/Thread.h"

using namespace qrn::halden2::media::common;
namespace ipc = qrn::common::ipc;
namespace dispatch = qrn::common::dispatch;
using qrn::common::system::Clock;

namespace {

// Runs a task thread whose single ipc::wait loop offers each finished transfer to the command
// receiver, the message queue, the timer and the worker in turn. The fixture joins that task to
// the test thread by a connection pair: commands go out as an id and one argument, and results
// come back in the reply or as queued messages, which the dispatch loop hands to the collector.
// The names must be registered before the task starts, and the task ends only once a stop has come
// and its queue is empty. The last tests use timer and worker directly, without the task.
enum Command { c_Double = 1, c_Post = 2, c_Timer = 3, c_Work = 4, c_Stop = 5, c_Room = 6, c_StopTimer = 7 };
// k_Posted is an ordinary kind: the ring keeps extra room only for the track
// record and the completions, which the posting test must not use.
enum Kind { k_Posted = 11, k_TimerExpired = 50, k_WorkDone = 60 };

// Background operation: sums 1..n on the worker; the task reports the sum.
struct SumJob : qrn::common::system::Runnable {
    void run() override
    {
        // Starts from zero on each run, so one job object can be posted again with another n.
        sum = 0;
        for (int32_t i = 1; i <= n; ++i) {
            sum += i;
        }
        worker = qrn::common::system::Thread::currentName();
    }
    int32_t n = 0;
    int32_t sum = 0;
    std::string worker;
};

class TestTask : public qrn::common::system::Thread {
public:
    TestTask() : Thread("qrn.test.TestTask"), m_Worker("qrn.test.TestTask.Worker") {}

    void run() override
    {
        ipc::Object* end = ipc::getNamedObject("qrn.test.task.task");
        m_Queue.setConnection(end);
        m_Receiver.setConnection(end);
        m_Receiver.receiveNext();
        bool running = true;
        // A stop alone does not end the loop: messages still queued keep it waiting until
        // transmissionDone has seen them off.
        while (running || m_Queue.getCount() > 0) {
            ipc::Transfer* t = ipc::wait(ipc::WAIT_FOREVER);
            ipc::RpcBuffer in, out;
            if (m_Receiver.getCommand(t, in, out)) {
                // handle stands first so that a command is carried out even after the stop; once
                // false, running stays false.
                running = handle(in, out) && running;
                m_Receiver.reply(out);
            } else if (m_Queue.transmissionDone(t)) {
            } else if (m_Timer.expired(t)) {
                m_Queue.post(Message{k_TimerExpired, 0, 0, 0});
            } else if (m_Worker.workerCheck(t)) {
                // value carries the sum, and value2 is 1 if the job ran under the worker's thread
                // name, else 0. m_Job is read only here, after workerCheck has taken the
                // completion.
                m_Queue.post(Message{k_WorkDone, 0, m_Job.sum, m_Job.worker == "qrn.test.TestTask.Worker"});
            }
        }
        m_Timer.stop();
        ipc::unlinkObject(end);
    }

private:
    bool handle(ipc::RpcBuffer& in, ipc::RpcBuffer& out)
    {
        int32_t id = in.getInt();
        switch (id) {
        case c_Double:
            out.storeInt(in.getInt() * 2);
            break;
        case c_Post:
            // The task does not get back to its wait while it posts, so no completion frees a slot
            // in between: of 40 posts the first 32 are kept.
            for (int32_t i = 0, n = in.getInt(); i < n; ++i) {
                m_Queue.post(Message{k_Posted, 1, i, -i});
            }
            break;
        case c_Timer:
            m_Timer.start(static_cast<uint32_t>(in.getInt()));
            break;
        case c_StopTimer:
            m_Timer.stop();
            break;
        case c_Work:
            // A second post before the completion is taken would stop the process, so a request
            // that comes while the worker is busy is ignored.
            if (!m_Worker.isWorkerActive()) {
                m_Job.n = in.getInt();
                m_Worker.workerPost(&m_Job);
            }
            break;
        case c_Room:
            // The size counts the whole request, including the id already read: two ints, 8 bytes.
            // The capacity is taken after one int was stored and is still 4096 - 8, so it does not
            // shrink as the reply fills.
            out.storeInt(static_cast<int32_t>(in.getSize()));
            out.storeInt(static_cast<int32_t>(out.getCapacity()));
            break;
        case c_Stop:
            return false;
        }
        return true;
    }

    MessageQueue m_Queue;
    CommandReceiver m_Receiver;
    Timer m_Timer;
    // Declared before the worker and so destroyed after it: the worker never outlives the job it
    // was given.
    SumJob m_Job;
    Worker m_Worker;
};

struct MessageSerializer : dispatch::Serializer<Message> {
    void serialize(ipc::RpcBuffer& b, const Message& m) override { m.store(b); }
    std::unique_ptr<Message> deserialize(ipc::RpcBuffer& b) override
    {
        return std::unique_ptr<Message>(new Message(Message::load(b)));
    }
};

struct Collector : dispatch::EventListener<std::unique_ptr<Message>> {
    int handleEvent(std::unique_ptr<Message> m) override
    {
        messages.push_back(*m);
        return 0;
    }
    std::vector<Message> messages;
};

// The application side: the task's messages arrive through the dispatch
// loop of this (test) thread.
class TaskFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the task starts, so that its timer counts manual time, which moves only
        // with Clock::advance.
        Clock::useManualTime(0);
        ipc::Object *task, *app;
        ipc::createConnectionPair(task, app);
        ipc::registerNamedObject("qrn.test.task.task", task, ipc::rn_LocalOnly);
        ipc::registerNamedObject("qrn.test.task.app", app, ipc::rn_LocalOnly);
        // The registered names keep both ends reachable from here on; whoever fetches an end by
        // name unlinks it again when done.
        ipc::unlinkObject(task);
        ipc::unlinkObject(app);
        m_App = ipc::getNamedObject("qrn.test.task.app");
        m_Receiver.reset(new dispatch::SerializedObjectReceiver<Message>(m_App, &m_Serializer, m_Buffer, 16));
        m_Receiver->setListener(&m_Collector);
        // The listener is in place and the receiver running before the task starts, so its first
        // message already finds a taker.
        m_Receiver->start();
        m_Task.start();
    }
    void TearDown() override
    {
        send(c_Stop);
        // Dispatch what the task still sends before it ends.
        while (dispatch::TransmissionController::waitForTransmission(50)) {
        }
        // Joined only after the loop above, because the task cannot end with messages queued and
        // this thread is the one that takes them.
        m_Task.join();
        m_Receiver.reset();
        ipc::unlinkObject(m_App);
        ipc::unregisterNamedObject("qrn.test.task.task");
        ipc::unregisterNamedObject("qrn.test.task.app");
        Clock::useRealTime();
    }

    // The argument is sent even for commands that do not read it, which makes every request 8
    // bytes long. EXPECT is used since ASSERT cannot stand in a function that returns a value.
    ipc::RpcBuffer call(int32_t id, int32_t arg = 0)
    {
        ipc::RpcBuffer request, reply;
        request.storeInt(id);
        request.storeInt(arg);
        EXPECT_TRUE(ipc::call(m_App, request, reply, 3000));
        return reply;
    }
    void send(int32_t id, int32_t arg = 0)
    {
        ipc::RpcBuffer request;
        request.storeInt(id);
        request.storeInt(arg);
        EXPECT_TRUE(ipc::send(m_App, request, 3000));
    }
    // Runs the dispatch loop until `count` messages arrived.
    bool dispatchUntil(size_t count)
    {
        // Counts collected messages, not waits, as a wait may serve some other transfer. The 5000
        // ms hold for each wait, not for the whole loop.
        while (m_Collector.messages.size() < count) {
            if (!dispatch::TransmissionController::waitForTransmission(5000)) {
                return false;
            }
        }
        return true;
    }

    ipc::Object* m_App = nullptr;
    uint8_t m_Buffer[16];
    MessageSerializer m_Serializer;
    Collector m_Collector;
    std::unique_ptr<dispatch::SerializedObjectReceiver<Message>> m_Receiver;
    TestTask m_Task;
};

}

TEST_F(TaskFixture, ServesCallsAndOneWaySendsAndPostsMessagesInOrder)
{
    EXPECT_EQ(42, call(c_Double, 21).getInt());
    ipc::RpcBuffer room = call(c_Room);
    EXPECT_EQ(8, room.getInt());
    EXPECT_EQ(4096 - 8, room.getInt());   // the reply lies behind the command
    send(c_Post, 40);                      // more than the ring holds at once
    ASSERT_TRUE(dispatchUntil(32));
    // The answer also shows that a full ring does not keep the task from serving commands.
    EXPECT_EQ(6, call(c_Double, 3).getInt());
    // Records 33 to 40 found the ring full and were dropped.
    EXPECT_FALSE(dispatch::TransmissionController::waitForTransmission(20));
    ASSERT_EQ(32u, m_Collector.messages.size());
    for (int32_t i = 0; i < 32; ++i) {
        const Message& m = m_Collector.messages[i];
        EXPECT_EQ(k_Posted, m.kind);
        EXPECT_EQ(1, m.index);
        EXPECT_EQ(i, m.value);
        EXPECT_EQ(-i, m.value2);
    }
}

TEST_F(TaskFixture, TimerAndWorkerCompleteOnTheTaskThread)
{
    // Calls: they return once the task has handled them.
    call(c_Timer, 500);
    call(c_Timer, 800);        // restarts: one expiry, 800 ms after this start
    // The time is now 500, where the first start would have expired. The restart is due at 800, so
    // the work result must be the first message, and the advance by 300 below brings the expiry.
    Clock::advance(500);
    send(c_Work, 100);
    ASSERT_TRUE(dispatchUntil(1));
    EXPECT_EQ(k_WorkDone, m_Collector.messages[0].kind);
    EXPECT_EQ(5050, m_Collector.messages[0].value);
    EXPECT_EQ(1, m_Collector.messages[0].value2);   // ran on the worker thread
    Clock::advance(300);
    ASSERT_TRUE(dispatchUntil(2));
    EXPECT_EQ(k_TimerExpired, m_Collector.messages[1].kind);
    // The timer fires once per start: even 5000 ms more bring no third message.
    Clock::advance(5000);
    call(c_StopTimer);         // inactive: nothing happens
    EXPECT_FALSE(dispatch::TransmissionController::waitForTransmission(20));
    EXPECT_EQ(2u, m_Collector.messages.size());
}

TEST(TaskTimer, StopDropsAnExpiryTheTaskHasNotTaken)
{
    Clock::useManualTime(0);
    {
        Timer timer;
        timer.start(100);
        Clock::advance(100);      // expired; the task has not waited yet
        EXPECT_TRUE(timer.isActive());
        timer.stop();
        // stop has withdrawn the finished transfer, so this thread's wait finds nothing and no
        // late expiry can reach the loop.
        EXPECT_EQ(nullptr, ipc::wait(0));
        timer.stop();             // inactive: nothing
        timer.start(50);
        Clock::advance(50);
        ipc::Transfer* t = ipc::wait(0);
        ipc::Transfer other;
        // A foreign transfer is refused and changes nothing: the timer still recognises its own
        // one afterwards.
        EXPECT_FALSE(timer.expired(&other));
        EXPECT_TRUE(timer.expired(t));
        EXPECT_FALSE(timer.isActive());
    }
    Clock::useRealTime();
}

TEST(TaskWorker, IdleWorkerEndsItsThreadWhenDestroyed)
{
    // Lives outside the block so that the results can be read after the worker is gone.
    SumJob job;
    job.n = 10;
    {
        Worker worker("qrn.test.Idle.Worker");
        worker.workerPost(&job);
        EXPECT_TRUE(worker.workerActive());
        ipc::Transfer* t = ipc::wait(5000);
        ipc::Transfer other;
        EXPECT_FALSE(worker.workerCheck(&other));
        EXPECT_TRUE(worker.workerCheck(t));
        EXPECT_FALSE(worker.isWorkerActive());
    }
    EXPECT_EQ(55, job.sum);
    EXPECT_EQ("qrn.test.Idle.Worker", job.worker);
}

TEST(TaskWorkerDeathTest, SecondPostBeforeTheCheckStopsTheProcess)
{
    // The threadsafe style runs the test in a freshly executed process instead of a mere fork,
    // which matters as the worker brings a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With n at 0 the job is over almost at once, yet the second post is still fatal: the worker
    // counts as active until workerCheck takes the completion, which nobody does here.
    EXPECT_DEATH(
        {
            SumJob job;
            Worker worker("qrn.test.Twice.Worker");
            worker.workerPost(&job);
            worker.workerPost(&job);
        },
        "ASSERT_FATAL.*!m_WorkerActive");
}
