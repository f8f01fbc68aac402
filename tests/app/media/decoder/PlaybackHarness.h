// The harness of the playback tests: jobs played on a real decoder thread
// into the audio-service stand-in (a separate process) that writes the PCM
// it receives to a WAV file, and the helpers that compare that PCM with a
// reference decode (alignment by cross-correlation, SNR).
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/demux/TrackMetadata.h"
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"

extern char** environ;

namespace qrn { namespace halden2 { namespace media { namespace decoder { namespace test {

using namespace qrn::media::decoder;
using qrn::media::decoder::test::DecoderTestClient;
using qrn::media::demux::TrackMetadata;

inline void shell(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }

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

// One decoder thread with its own player table and a client, playing into
// the stand-in; `script` drives the client.
struct Session {
    std::vector<int32_t> events;
    std::vector<int16_t> pcm;
    TrackMetadata tags;
    ResumeInfo resume;
    bool haveResume = false;
};

// Plays one job of `dir`/`file` on a fresh decoder thread into the stand-in,
// writing the received PCM to the run-numbered WAV; `script` runs after
// ds_Playing with the client.
inline Session playJob(const std::string& dir, int run, const std::string& file, const DecoderJob& job,
                       const std::function<void(DecoderTestClient&, Session&)>& script, bool realtime = false)
    {
        Session s;
        const std::string wav = dir + "/out_" + std::to_string(run) + ".wav";
        AudioServiceProcess service(wav, realtime);
        qrn::common::ipc::Object* sink = service.stereoObject();
        EXPECT_NE(nullptr, sink);
        if (sink == nullptr)
            return s;
        qrn::common::ipc::Object* decoderEnd = nullptr;
        qrn::common::ipc::Object* playerEnd = nullptr;
        EXPECT_TRUE(qrn::common::ipc::createConnectionPair(decoderEnd, playerEnd));
        {
            TestDecoderThread thread(decoderEnd, sink, false, nullptr);
            thread.enableAudioOutput();
            thread.startWithStackSize(DecoderThread::STACK_SIZE);
            DecoderTestClient client(playerEnd);
            DecoderJob j = job;
            j.m_FileName = dir + "/" + file;
            EXPECT_TRUE(client.play(j));
            for (;;) {
                int32_t e = client.nextEvent();
                s.events.push_back(e);
                if (e == DecoderTestClient::NO_EVENT || decoderEventClass(e) == ds_Stopped)
                    break;
                if (decoderEventClass(e) == ds_Playing && script)
                    script(client, s);
                if (!s.events.empty() && decoderEventClass(s.events.back()) == ds_Stopped)
                    break;
            }
            qrn::common::ipc::RpcBuffer tags = client.call(dc_GetTags);
            if (tags.getSize() > 0)
                s.tags.deserialize(tags);
            qrn::common::ipc::RpcBuffer resume = client.call(dc_GetResumeInfo);
            s.haveResume = s.resume.readReply(resume);
            thread.stopEngine();
            thread.join();
        }
        qrn::common::ipc::unlinkObject(playerEnd);
        qrn::common::ipc::unlinkObject(decoderEnd);
        EXPECT_TRUE(service.finish());
        s.pcm = readPcm(wav, 44);
        return s;
    }

// Collects events into the session until one of class `cls` arrives.
inline int32_t waitFor(DecoderTestClient& client, Session& s, uint32_t cls, uint32_t minValue = 0)
{
    for (;;) {
        int32_t e = client.nextEvent();
        s.events.push_back(e);
        if (e == DecoderTestClient::NO_EVENT || decoderEventClass(e) == ds_Stopped)
            return e;
        if (decoderEventClass(e) == cls && decoderEventValue(e) >= minValue)
            return e;
    }
}

inline std::vector<uint32_t> values(const Session& s, uint32_t cls)
{
    std::vector<uint32_t> v;
    for (int32_t e : s.events) {
        if (e != DecoderTestClient::NO_EVENT && decoderEventClass(e) == cls)
            v.push_back(decoderEventValue(e));
    }
    return v;
}


}}}}}
