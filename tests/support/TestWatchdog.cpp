// Every test program's watchdog. ctest ends a test that exceeds its time
// limit without a word from the test; when QRN_TEST_TIMEOUT names that limit
// (the test programs' ctest entries set it), a thread prints, shortly before
// it, which test still runs and the waits it has open (WaitNote), so that the
// log of a timed-out test says what it waited for.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/WaitNote.h"

namespace qrn { namespace test {

namespace {

class Watchdog : public ::testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const ::testing::UnitTest&) override
    {
        const char* limit = std::getenv("QRN_TEST_TIMEOUT");
        int seconds = limit ? std::atoi(limit) : 0;
        if (seconds <= 0) {
            return;
        }
        // Early enough that the words are out before ctest ends the process.
        int margin = seconds / 20 < 5 ? 5 : seconds / 20;
        m_Limit = seconds;
        m_Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > margin ? seconds - margin : 1);
        m_Thread = std::thread([this] { watch(); });
    }

    void OnTestSuiteStart(const ::testing::TestSuite& suite) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Test = std::string("the set-up of ") + suite.name();
    }

    void OnTestStart(const ::testing::TestInfo& test) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Test = std::string(test.test_suite_name()) + "." + test.name();
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Done = true;
        }
        m_Changed.notify_all();
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_Changed.wait_until(lock, m_Deadline, [this] { return m_Done; })) {
            return;
        }
        std::string text = "[ WATCHDOG ] " + m_Test + " still runs close to its limit of " + std::to_string(m_Limit)
            + " s; waiting for:";
        auto notes = WaitNote::open();
        if (notes.empty()) {
            text += " nothing noted (the last lines above show where it got)\n";
        } else {
            text += "\n";
            for (const std::string& note : notes) {
                text += "[ WATCHDOG ]   " + note + "\n";
            }
        }
        std::fputs(text.c_str(), stderr);
        std::fflush(stdout);
        std::fflush(stderr);
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::thread m_Thread;
    std::string m_Test = "(before the first test)";
    std::chrono::steady_clock::time_point m_Deadline;
    int m_Limit = 0;
    bool m_Done = false;
};

const bool g_Installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
}();

}

}}
