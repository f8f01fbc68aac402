// The task runner driven by a wait loop on the test's thread, as the network
// task drives it: SyncTasks one per wake-up in posting order and before
// Tasks, nothing taken between a Task's start and finish, queued tasks
// deleted unrun when the runner goes, a throwing work step caught, four
// threads posting both kinds while Tasks work, and the work's bounds: cut
// short by a command, ended at its time limit and at the runner's stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/media/network/TaskRunner.h"
#include "lib/media/upnp/http/Job.h"
#include "common/ipc/Ipc.h"

namespace ipc = qrn::common::ipc;
using qrn::halden2::media::network::SyncTask;
using qrn::halden2::media::network::Task;
using qrn::halden2::media::network::TaskContext;
using qrn::halden2::media::network::TaskRunner;

namespace {

// What ran, in order, from every thread.
class Journal {
public:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back(entry);
    }
    std::vector<std::string> entries()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.clear();
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Entries;
};

class NamedSync : public SyncTask {
public:
    NamedSync(Journal& journal, std::string name, std::atomic<int>* deleted = nullptr)
        : m_Journal(journal), m_Name(std::move(name)), m_Deleted(deleted)
    {
    }
    ~NamedSync() override
    {
        if (m_Deleted != nullptr)
            ++*m_Deleted;
    }
    void run(TaskContext&) override { m_Journal.add(m_Name); }

private:
    Journal& m_Journal;
    std::string m_Name;
    std::atomic<int>* m_Deleted;
};

// A gate that a work step waits at until the test opens it.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Cond.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [&] { return m_Open; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    bool m_Open = false;
};

class NamedTask : public Task {
public:
    NamedTask(Journal& journal, std::string name, Gate* gate = nullptr, std::atomic<int>* deleted = nullptr)
        : m_Journal(journal), m_Name(std::move(name)), m_Gate(gate), m_Deleted(deleted)
    {
    }
    ~NamedTask() override
    {
        if (m_Deleted != nullptr)
            ++*m_Deleted;
    }
    void start(TaskContext&) override { m_Journal.add(m_Name + ".start"); }
    void work(TaskContext&) override
    {
        m_Journal.add(m_Name + ".work");
        if (m_Gate != nullptr)
            m_Gate->pass();
    }
    void finish(TaskContext&) override { m_Journal.add(m_Name + ".finish"); }

private:
    Journal& m_Journal;
    std::string m_Name;
    Gate* m_Gate;
    std::atomic<int>* m_Deleted;
};

class TaskRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { m_Runner.reset(new TaskRunner("test.net.Worker")); }
    void TearDown() override
    {
        if (m_Started)
            m_Runner->stop();
        m_Runner.reset();
    }

    void start()
    {
        m_Runner->start();
        m_Started = true;
    }
    // One wake-up of the task loop: true when the runner claimed it.
    bool wakeUp(uint32_t ms = 5000)
    {
        ipc::Transfer* t = ipc::wait(ms);
        return t != nullptr && m_Runner->check(m_Context, t);
    }
    bool runUntil(size_t entries, uint32_t ms = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_Journal.size() < entries) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            wakeUp(10);
        }
        return true;
    }

    TaskContext m_Context;
    Journal m_Journal;
    std::unique_ptr<TaskRunner> m_Runner;
    bool m_Started = false;
};

using Entries = std::vector<std::string>;

}

TEST_F(TaskRunnerTest, SyncTasksRunInPostingOrderOnePerWakeUp)
{
    start();
    for (const char* name : {"a", "b", "c"})
        m_Runner->postNewTask(new NamedSync(m_Journal, name));
    ASSERT_TRUE(wakeUp());
    EXPECT_EQ(Entries{"a"}, m_Journal.entries());
    ASSERT_TRUE(wakeUp());
    EXPECT_EQ((Entries{"a", "b"}), m_Journal.entries());
    ASSERT_TRUE(wakeUp());
    EXPECT_EQ((Entries{"a", "b", "c"}), m_Journal.entries());
    // A wake-up that is not the runner's is left to the next handler.
    ipc::Object* other = ipc::createCountingSemaphore(1);
    ipc::Transfer foreign;
    foreign.init(nullptr, 0);
    other->asynchronousReceive(foreign);
    ipc::Transfer* t = ipc::wait(5000);
    ASSERT_EQ(&foreign, t);
    EXPECT_FALSE(m_Runner->check(m_Context, t));
    ipc::unlinkObject(other);
}

TEST_F(TaskRunnerTest, WaitingSyncTaskGoesBeforeTaskAndAfterTheActiveTasksFinish)
{
    // Posted before the loop runs: the SyncTask goes first.
    Gate gate;
    m_Runner->postNewTask(new NamedTask(m_Journal, "t1", &gate));
    m_Runner->postNewTask(new NamedSync(m_Journal, "s1"));
    start();
    ASSERT_TRUE(runUntil(3)) << "waiting for s1, t1.start, t1.work";
    EXPECT_EQ((Entries{"s1", "t1.start", "t1.work"}), m_Journal.entries());

    // While t1 works, a SyncTask and a second Task wait their turn.
    m_Runner->postNewTask(new NamedTask(m_Journal, "t2"));
    m_Runner->postNewTask(new NamedSync(m_Journal, "s2"));
    ipc::Transfer* t = ipc::wait(100);
    EXPECT_EQ(nullptr, t) << "a wake-up came while t1 was between start and finish";
    gate.open();
    ASSERT_TRUE(runUntil(8)) << "waiting for t1's finish, s2 and t2";
    EXPECT_EQ((Entries{"s1", "t1.start", "t1.work", "t1.finish", "s2", "t2.start", "t2.work", "t2.finish"}),
              m_Journal.entries());
}

// A work step that throws, a standard exception or anything else, ends
// only its own step: the finish comes and the next task runs.
TEST_F(TaskRunnerTest, ThrowingWorkStepIsCaughtAndTheNextTaskRuns)
{
    struct Throwing : NamedTask {
        Throwing(Journal& journal, std::string name, bool standard)
            : NamedTask(journal, std::move(name)), m_Standard(standard)
        {
        }
        void work(TaskContext& context) override
        {
            NamedTask::work(context);
            if (m_Standard)
                throw std::runtime_error("broken");
            throw 42;
        }
        bool m_Standard;
    };
    start();
    m_Runner->postNewTask(new Throwing(m_Journal, "a", true));
    m_Runner->postNewTask(new Throwing(m_Journal, "b", false));
    m_Runner->postNewTask(new NamedTask(m_Journal, "c"));
    ASSERT_TRUE(runUntil(9));
    EXPECT_EQ((Entries{"a.start", "a.work", "a.finish", "b.start", "b.work", "b.finish", "c.start", "c.work",
                       "c.finish"}),
              m_Journal.entries());
}

TEST_F(TaskRunnerTest, StopLeavesQueuedTasksUnrunAndDeletesThem)
{
    std::atomic<int> deleted{0};
    Gate gate;
    start();
    m_Runner->postNewTask(new NamedTask(m_Journal, "busy", &gate, &deleted));
    ASSERT_TRUE(runUntil(2)) << "waiting for busy.start and busy.work";
    m_Runner->postNewTask(new NamedTask(m_Journal, "queued", nullptr, &deleted));
    m_Runner->postNewTask(new NamedSync(m_Journal, "sync", &deleted));
    // The work in progress completes; its finish never comes.
    std::thread opener([&] { gate.open(); });
    m_Runner->stop();
    opener.join();
    m_Started = false;
    EXPECT_EQ(0, deleted.load());
    m_Runner.reset();
    EXPECT_EQ(3, deleted.load());
    EXPECT_EQ((Entries{"busy.start", "busy.work"}), m_Journal.entries());
}

namespace {

// Counts SyncTask runs per poster and checks they come in posting order and
// never while a Task is between its start and finish (task thread only).
struct StressState {
    bool inTask = false;
    bool syncInsideTask = false;
    std::vector<int> next = std::vector<int>(4, 0);
    bool outOfOrder = false;
    int tasksFinished = 0;
};

class StressSync : public SyncTask {
public:
    StressSync(StressState& state, int poster, int seq) : m_State(state), m_Poster(poster), m_Seq(seq) {}
    void run(TaskContext&) override
    {
        m_State.syncInsideTask = m_State.syncInsideTask || m_State.inTask;
        m_State.outOfOrder = m_State.outOfOrder || m_State.next[m_Poster] != m_Seq;
        m_State.next[m_Poster] = m_Seq + 1;
    }

private:
    StressState& m_State;
    int m_Poster;
    int m_Seq;
};

class StressTask : public Task {
public:
    explicit StressTask(StressState& state) : m_State(state) {}
    void start(TaskContext&) override { m_State.inTask = true; }
    void work(TaskContext&) override { std::this_thread::yield(); }
    void finish(TaskContext&) override
    {
        m_State.inTask = false;
        ++m_State.tasksFinished;
    }

private:
    StressState& m_State;
};

}

TEST_F(TaskRunnerTest, FourThreadsPostWhileTasksWork)
{
    const int perThread = 200;
    StressState state;
    start();
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < perThread; ++i) {
                m_Runner->postNewTask(new StressSync(state, p, i));
                if (i % 10 == 0)
                    m_Runner->postNewTask(new StressTask(state));
            }
        });
    }
    const int tasks = 4 * (perThread / 10);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto done = [&] {
        for (int n : state.next)
            if (n != perThread)
                return false;
        return state.tasksFinished == tasks;
    };
    while (!done() && std::chrono::steady_clock::now() < end)
        wakeUp(10);
    for (std::thread& t : posters)
        t.join();
    EXPECT_TRUE(done()) << "runs per poster: " << state.next[0] << " " << state.next[1] << " " << state.next[2]
                        << " " << state.next[3] << ", tasks finished " << state.tasksFinished;
    EXPECT_FALSE(state.outOfOrder);
    EXPECT_FALSE(state.syncInsideTask);
    // Each ran once: nothing is left to wake the loop.
    EXPECT_EQ(nullptr, ipc::wait(50));
}

namespace {

using qrn::halden2::media::network::BoundedWork;
using qrn::media::upnp::http::Job;

// An HTTP client whose server answers a request after `answerMs`, or never
// (0): a job ends when it is answered or cancelled. It records the limit
// each job was posted with.
class SlowClient : public qrn::media::upnp::http::JobHandler {
public:
    explicit SlowClient(uint32_t answerMs) : m_AnswerMs(answerMs) {}
    uint32_t postNewJob(Job* job) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Jobs.emplace_back(job);
        m_Limits.push_back(job->getBoundedTimeLimitMs());
        return static_cast<uint32_t>(m_Jobs.size());
    }
    void cancelJob(uint32_t id) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Cancelled.push_back(id);
        m_Cond.notify_all();
    }
    // A SOAP stub's blocking call: true when answered, false when cancelled.
    bool call(BoundedWork& bounds)
    {
        const uint32_t id = bounds.postNewJob(new NoJob);
        std::unique_lock<std::mutex> lock(m_Mutex);
        auto cancelled = [&] { return std::find(m_Cancelled.begin(), m_Cancelled.end(), id) != m_Cancelled.end(); };
        if (m_AnswerMs == 0) {
            m_Cond.wait(lock, cancelled);
            return false;
        }
        return !m_Cond.wait_for(lock, std::chrono::milliseconds(m_AnswerMs), cancelled);
    }
    std::vector<uint32_t> limits()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Limits;
    }

private:
    struct NoJob : Job {
        void handleData(qrn::media::upnp::ConstCharView) override {}
        qrn::media::upnp::NetworkAddress getServerAddress() override { return {}; }
        qrn::media::upnp::ConstCharView getRequestData() override { return {}; }
        void handleResponse(const qrn::media::upnp::http::Response&) override {}
        void handleEnd() override {}
        void rewind() override {}
        void handleAbort() override {}
        void handleFailure() override {}
    };

    const uint32_t m_AnswerMs;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<std::unique_ptr<Job>> m_Jobs;
    std::vector<uint32_t> m_Limits;
    std::vector<uint32_t> m_Cancelled;
};

// A walk: calls until one fails. Its finish records how many calls were
// answered, whether its work was cut short, and the time it took.
struct WalkResult {
    int answered = -1;
    std::string end;
    uint32_t timeMs = 0;
};

class Walk : public NamedTask {
public:
    Walk(Journal& journal, std::string name, SlowClient& client, BoundedWork& bounds, TaskRunner& runner,
         bool interruptible, WalkResult& result, uint32_t earlierMs = 0)
        : NamedTask(journal, std::move(name)), m_Client(client), m_Bounds(bounds), m_Runner(runner),
          m_Interruptible(interruptible), m_Result(result), m_EarlierMs(earlierMs)
    {
    }
    bool isInterruptible() const override { return m_Interruptible; }
    void work(TaskContext& context) override
    {
        NamedTask::work(context);
        m_Runner.chargeWork(m_EarlierMs);
        while (m_Client.call(m_Bounds))
            ++m_Answered;
    }
    void finish(TaskContext& context) override
    {
        m_Result.answered = m_Answered;
        m_Result.end = m_Runner.wasWorkCancelled() ? "cut short" : "ended";
        m_Result.timeMs = m_Runner.getWorkTimeMs();
        NamedTask::finish(context);
    }

private:
    SlowClient& m_Client;
    BoundedWork& m_Bounds;
    TaskRunner& m_Runner;
    bool m_Interruptible;
    WalkResult& m_Result;
    uint32_t m_EarlierMs;
    int m_Answered = 0;
};

}

// A command cuts an interruptible walk short at once and runs after it; a
// walk that is not interruptible is left alone; past the work's time
// limit (earlier runs charged) every call fails at post, so that a walk
// against a server that never ends still ends; and stop() ends a work
// hanging on a server that never answers before it joins the worker.
TEST_F(TaskRunnerTest, BoundedWorkIsCutShortByCommandsAndEndsAtItsLimit)
{
    SlowClient never(0);
    BoundedWork bounds(never);
    m_Runner->setBounds(&bounds);
    start();
    WalkResult cut;
    m_Runner->postNewTask(new Walk(m_Journal, "walk", never, bounds, *m_Runner, true, cut));
    ASSERT_TRUE(runUntil(2));
    m_Runner->postNewCommand(new NamedTask(m_Journal, "cmd"));
    ASSERT_TRUE(runUntil(6));
    EXPECT_EQ((Entries{"walk.start", "walk.work", "walk.finish", "cmd.start", "cmd.work", "cmd.finish"}),
              m_Journal.entries());
    EXPECT_EQ("cut short", cut.end);
    m_Runner->stop();

    // Not interruptible: cancelWork leaves it. In answers of 20 ms it ends
    // at its limit of 300 ms, never cut short, each call capped below the
    // limit; with 200 ms charged it ends sooner.
    SlowClient slow(20);
    BoundedWork limited(slow);
    limited.setTimeLimitMs(300);
    m_Runner.reset(new TaskRunner("test.net.Worker2"));
    m_Runner->setBounds(&limited);
    m_Runner->start();
    WalkResult full, charged;
    for (WalkResult* result : {&full, &charged}) {
        m_Journal.clear();
        m_Runner->postNewTask(
            new Walk(m_Journal, "plain", slow, limited, *m_Runner, false, *result, result == &full ? 0 : 200));
        ASSERT_TRUE(runUntil(2));
        m_Runner->cancelWork();
        ASSERT_TRUE(runUntil(3, 20000));
    }
    EXPECT_EQ("ended", full.end);
    EXPECT_EQ("ended", charged.end);
    // About 15 answers in 300 ms, fewer on a loaded machine; the time taken
    // is the limit's (the charge included) plus the last call's refusal.
    EXPECT_GE(full.answered, 2);
    EXPECT_LE(full.answered, 15);
    EXPECT_LT(charged.answered, full.answered);
    EXPECT_GE(full.timeMs, 300u);
    EXPECT_GE(charged.timeMs, 300u);
    for (uint32_t limit : slow.limits())
        EXPECT_LE(limit, 300u);
    m_Runner->stop();

    // The end: a work that is not interruptible and waits for ever is ended.
    m_Runner.reset(new TaskRunner("test.net.Worker3"));
    BoundedWork closing(never);
    m_Runner->setBounds(&closing);
    m_Runner->start();
    m_Journal.clear();
    WalkResult hung;
    m_Runner->postNewTask(new Walk(m_Journal, "hung", never, closing, *m_Runner, false, hung));
    ASSERT_TRUE(runUntil(2));
    m_Runner->stop();
    m_Started = false;
    EXPECT_EQ((Entries{"hung.start", "hung.work"}), m_Journal.entries());
}
