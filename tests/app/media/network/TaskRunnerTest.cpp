// The task runner driven by a wait loop on the test's thread, as the network
// task drives it: SyncTasks one per wake-up in posting order and before
// Tasks, nothing taken between a Task's start and finish, queued tasks
// deleted unrun when the runner goes, a throwing work step caught, and
// four threads posting both kinds while Tasks work.
#include <gtest/gtest.h>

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
