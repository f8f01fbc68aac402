// A gate that holds a thread of the code under test at a point until the
// test opens it: the thread calls passThrough, the test waits until it has
// entered, does what must happen while the thread is held, and opens. Both
// waits are bounded, so that a failing test ends rather than hangs. Header
// only: not every test program links the support library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qrn { namespace test {

class Gate {
public:
    static constexpr std::chrono::seconds Patience{10};

    // Called by the held thread: waits until open, at most Patience.
    void passThrough()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Entered = true;
        m_Changed.notify_all();
        m_Changed.wait_for(lock, Patience, [&] { return m_Open; });
    }
    // False when no thread entered within Patience.
    bool waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, Patience, [&] { return m_Entered; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Entered = false;
    bool m_Open = false;
};

}}
