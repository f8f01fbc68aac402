// Support of the tests that play audio into the audio-service stand-in:
// the stand-in as a separate process; PCM read from the WAV files it writes
// and its comparison with a reference decode (alignment by
// cross-correlation, signal-to-noise ratio) come from tests/support/Pcm.h.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"
#include "tests/support/Pcm.h"

extern char** environ;

namespace qrn { namespace test {

// The audio-service stand-in, a separate process.
class AudioServiceProcess {
public:
    AudioServiceProcess(const std::string& wav, bool realtime)
    {
        std::string tool = std::string(QRN_BINARY_DIR) + "/bin/audiosvc";
        std::vector<std::string> args = {tool, "--wav", wav};
        if (realtime)
            args.push_back("--realtime");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (::posix_spawn(&m_Pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            m_Pid = -1;
    }
    ~AudioServiceProcess() { finish(); }

    qrn::common::ipc::Object* stereoObject()
    {
        for (int tries = 0; tries < 500 && m_Pid > 0; ++tries) {
            if (auto* object = qrn::common::ipc::getNamedObject("qrn.audio.svc.stereo.user"))
                return object;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }

    bool finish()
    {
        if (m_Pid <= 0)
            return false;
        int status = 0;
        ::kill(m_Pid, SIGTERM);
        ::waitpid(m_Pid, &status, 0);
        m_Pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_Pid = -1;
};

}}
