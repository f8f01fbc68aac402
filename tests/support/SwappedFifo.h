// A FIFO where a media file was, for the tests of the readers that must not
// wait on one: opening it for reading blocks until a writer comes. A test
// runs the open under a deadline with withinDeadline(); when the deadline
// passes (the reader waits), the FIFO's writer end is opened once so that
// the blocked reader goes on and the test ends with a failure instead of
// hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace qrn { namespace test {

class SwappedFifo {
public:
    // Makes the FIFO at `path` (false from ok() when that failed).
    explicit SwappedFifo(const std::string& path) : m_Path(path) { m_Made = ::mkfifo(path.c_str(), 0644) == 0; }
    ~SwappedFifo()
    {
        letReadersGo();
        ::unlink(m_Path.c_str());
    }
    SwappedFifo(const SwappedFifo&) = delete;
    SwappedFifo& operator=(const SwappedFifo&) = delete;

    bool ok() const { return m_Made; }
    const std::string& path() const { return m_Path; }

    // Runs `work` on a thread of its own; true when it ended within
    // `seconds`. Otherwise the FIFO's writer end lets a reader blocked in
    // its open go on, the work is waited for, and false comes back.
    bool withinDeadline(const std::function<void()>& work, int seconds = 20)
    {
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        std::thread runner(std::move(task));
        const bool inTime = done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
        if (!inTime) {
            letReadersGo();
        }
        runner.join();
        return inTime;
    }

    // Opens and closes the writer end once a reader waits in its open (the
    // open without waiting fails with ENXIO while no reader is there).
    void letReadersGo()
    {
        const int fd = ::open(m_Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
    }

private:
    std::string m_Path;
    bool m_Made = false;
};

}}
