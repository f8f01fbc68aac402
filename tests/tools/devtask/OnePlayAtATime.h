// The devtask tests play real time through qrn-cdm and audiosvc and judge
// the result by its tones and timing; several of them at once on a loaded
// machine starve each other's real-time paths. A test holds this lock (an
// flock on the tests' source folder, so across the test processes ctest runs
// at once, and without a file of its own to leave behind) for its whole run, so they take turns with each other, not with the rest.
// Under ctest the same tests carry a resource lock (qrn_tests_take_turns in
// the folder's CMakeLists.txt), so that a test waiting for its turn does not
// hold one of ctest's slots; this lock serves runs of the programs by hand.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qrn { namespace test {

class OnePlayAtATime {
public:
    OnePlayAtATime() : m_Fd(::open(QRN_SOURCE_DIR "/tests/tools/devtask", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_Fd >= 0) {
            ::flock(m_Fd, LOCK_EX);
        }
    }
    ~OnePlayAtATime()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    OnePlayAtATime(const OnePlayAtATime&) = delete;
    OnePlayAtATime& operator=(const OnePlayAtATime&) = delete;

private:
    int m_Fd;
};

}}
