/*
 * Checks the life cycle of Thread: the order of its hooks, its name, the runnable, stack size,
 * repeated start and join, and destruction. RecordingThread notes each hook and reads name, stack
 * size and identity from inside the running thread. Tests look at these values after join(), which
 * makes the unlocked fields readable.
 */
#include "common/system/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "common/system/Semaphore.h"

namespace qrn { namespace common { namespace system {
namespace {

// Records what ran, on which thread, in which order.
class RecordingThread : public Thread {
public:
    explicit RecordingThread(const std::string& name, Runnable* runnable = nullptr) : Thread(name, runnable) {}
    // Must join here: once this destructor ends, the members the thread writes to are destroyed
    // and its overrides no longer apply.
    ~RecordingThread() override { join(); }

    void preExecute() override { note("pre"); }
    void run() override
    {
        note("run:" + currentName());
        char osName[32] = {0};
        pthread_getname_np(pthread_self(), osName, sizeof osName);
        m_OsName = osName;
        pthread_attr_t attr;
        // The attributes are filled from the running thread and need destroying only if the call
        // succeeded.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &m_StackSize);
            pthread_attr_destroy(&attr);
        }
        m_Self = pthread_self();
        // The base version calls the runnable; without this line it would never run.
        Thread::run();
    }
    void postExecute() override { note("post"); }

    std::vector<std::string> steps() const
    {
        // Returns a copy made under the lock, so a caller never reads the vector while note()
        // changes it.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Steps;
    }

    std::string m_OsName;
    size_t m_StackSize = 0;
    pthread_t m_Self{};

private:
    void note(const std::string& step)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Steps.push_back(step);
    }
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Steps;
};

class CountingRunnable : public Runnable {
public:
    void run() override { ++runs; }
    std::atomic<int> runs{0};
};

TEST(ThreadTest, RunsPreRunPostOnItsOwnThreadWithItsName)
{
    const std::string name = "qrn.halden2.media.CdTask";
    RecordingThread t(name);
    EXPECT_EQ(t.getName(), name);
    EXPECT_FALSE(t.isStarted());
    t.start();
    t.join();
    EXPECT_TRUE(t.isStarted());
    EXPECT_EQ(t.steps(), (std::vector<std::string>{"pre", "run:" + name, "post"}));
    // The operating system keeps a shorter name than Thread does, so just the first OS_NAME_LIMIT
    // characters are expected there.
    EXPECT_EQ(t.m_OsName, name.substr(0, Thread::OS_NAME_LIMIT));
    EXPECT_FALSE(pthread_equal(t.m_Self, pthread_self()));
}

TEST(ThreadTest, RunnableRunsUnlessRunIsOverridden)
{
    CountingRunnable work;
    {
        Thread plain("plain", &work);
        plain.start();
        plain.join();
    }
    EXPECT_EQ(work.runs.load(), 1);

    // An override that does not call the base never reaches the runnable.
    class Override : public Thread {
    public:
        explicit Override(Runnable* r) : Thread("override", r) {}
        // Joins while `ran` and the override still exist, for the same reason as in
        // RecordingThread.
        ~Override() override { join(); }
        void run() override { ran = true; }
        std::atomic<bool> ran{false};
    } own(&work);
    own.start();
    own.join();
    EXPECT_TRUE(own.ran.load());
    // Still 1 from the plain thread before: the override replaced the call to the runnable.
    EXPECT_EQ(work.runs.load(), 1);

    // With neither runnable nor override the thread has nothing to do and must simply end.
    Thread empty("empty");
    empty.start();
    empty.join();
}

TEST(ThreadTest, JoinTwiceJoinUnstartedAndStartTwice)
{
    Thread never("never");
    // Joining a thread that was never started returns at once instead of waiting for it.
    never.join();
    never.join();

    CountingRunnable work;
    Thread t("twice", &work);
    t.start();
    // The second start has no effect, so the runnable is counted once.
    t.start();
    t.join();
    t.join();
    EXPECT_EQ(work.runs.load(), 1);
}

TEST(ThreadTest, StartWithStackSizeGivesAtLeastThatStack)
{
    CountingRunnable work;
    RecordingThread t("stack", &work);
    t.startWithStackSize(32 * 1024);
    t.join();
    EXPECT_GE(t.m_StackSize, 32u * 1024u);
    EXPECT_EQ(work.runs.load(), 1);

    // A stack below the OS minimum is raised to it.
    RecordingThread tiny("tiny", &work);
    tiny.startWithStackSize(1);
    tiny.join();
    EXPECT_GE(tiny.m_StackSize, static_cast<size_t>(PTHREAD_STACK_MIN));
    // Both threads share the runnable, so the count goes on from 1.
    EXPECT_EQ(work.runs.load(), 2);
}

TEST(ThreadTest, DestructorWaitsForTheThread)
{
    Semaphore started;
    std::atomic<bool> finished{false};
    class Slow : public Runnable {
    public:
        Slow(Semaphore& s, std::atomic<bool>& f) : m_Started(s), m_Finished(f) {}
        void run() override
        {
            m_Started.up();
            // Keeps the thread busy long enough for the destructor to be reached while run() is
            // still going on.
            Thread::sleep(20);
            m_Finished = true;
        }
    private:
        Semaphore& m_Started;
        std::atomic<bool>& m_Finished;
    } slow(started, finished);
    {
        Thread t("slow", &slow);
        t.start();
        // Waits until run() has begun, so the destructor below meets a running thread and not one
        // about to start.
        started.down();
    }
    // True only if the destructor waited, as the flag is set after the sleep.
    EXPECT_TRUE(finished.load());
}

TEST(ThreadTest, CurrentNameOfAThreadNotMadeByThread)
{
    // This thread has no Thread object, so its name has to come from the operating system.
    pthread_setname_np(pthread_self(), "gtest-main");
    EXPECT_EQ(Thread::currentName(), "gtest-main");
}

}
}}}
