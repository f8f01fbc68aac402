// Support of the tests that play audio into the audio-service stand-in:
// the stand-in as a separate process, PCM read from the WAV files it
// writes, and the comparison of that output with a reference decode
// (alignment by cross-correlation, signal-to-noise ratio).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"

extern char** environ;

namespace qrn { namespace test {

// 16-bit stereo samples of a canonical WAV file (44-byte header) or of raw
// s16le data.
inline std::vector<int16_t> readPcm(const std::string& path, size_t skip)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    for (size_t i = skip; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<int16_t>((static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i])));
    return out;
}

// Left channel of interleaved pairs.
inline std::vector<double> left(const std::vector<int16_t>& pairs)
{
    std::vector<double> out;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        out.push_back(pairs[i]);
    return out;
}

// The lag (in frames, output minus reference) at which a window of the
// reference taken at `refStart` best matches the output.
inline long bestLag(const std::vector<double>& out, const std::vector<double>& ref, size_t refStart, long minLag,
             long maxLag)
{
    const size_t window = 4096;
    long best = minLag;
    double bestScore = -1e300;
    for (long lag = minLag; lag <= maxLag; ++lag) {
        double score = 0;
        for (size_t i = 0; i < window; i += 2) {
            long j = static_cast<long>(refStart + i) + lag;
            if (j < 0 || static_cast<size_t>(j) >= out.size() || refStart + i >= ref.size())
                continue;
            score += out[j] * ref[refStart + i];
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Signal-to-noise ratio in dB of the output against the reference over
// their overlap at `lag`, leaving out the edges.
inline double snrDb(const std::vector<double>& out, const std::vector<double>& ref, long lag)
{
    double signal = 0, noise = 0;
    for (size_t i = 2048; i + 2048 < ref.size(); ++i) {
        long j = static_cast<long>(i) + lag;
        if (j < 0 || static_cast<size_t>(j) >= out.size())
            continue;
        signal += ref[i] * ref[i];
        noise += (out[j] - ref[i]) * (out[j] - ref[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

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
