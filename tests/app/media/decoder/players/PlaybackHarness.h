// Plays decoder jobs end to end for the player tests: the audio-service
// stand-in in its own process writing what it receives into a WAV file, the
// decoder thread with the process's player table, and a test client on the
// decoder's connection driven by a script. Returns the events, tags, resume
// record and the 48 kHz stereo PCM of the play.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/demux/TrackMetadata.h"
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"

// Runs one decoder job per call against a freshly spawned service process and hands back what was
// observed as a plain record. A play waits for the service's named object, joins the decoder
// thread and the test client by a connection pair, then pumps events into the record until a stop
// or no event. Scripts share that record, so events they consume while waiting still count. Tags
// and resume data are fetched before the thread ends, and the PCM is read after the service has
// exited.
extern char** environ;

namespace qrn { namespace halden2 { namespace media { namespace decoder { namespace test {

struct PlaySession {
    std::vector<int32_t> events;
    std::vector<int16_t> pcm; // stereo pairs at 48000 Hz
    qrn::media::demux::TrackMetadata tags;
    qrn::media::decoder::ResumeInfo resume;
    bool haveResume = false;

    // Values of the recorded events of one class, in arrival order with duplicates kept. NO_EVENT
    // is tested first, so the marker is not decoded as an event.
    std::vector<uint32_t> values(uint32_t cls) const
    {
        std::vector<uint32_t> v;
        for (int32_t e : events)
            if (e != qrn::media::decoder::test::DecoderTestClient::NO_EVENT &&
                qrn::media::decoder::decoderEventClass(e) == cls)
                v.push_back(qrn::media::decoder::decoderEventValue(e));
        return v;
    }
    // Value of the last stop event, or -1 when the play ended without one.
    int32_t stopFlag() const
    {
        const auto stops = values(qrn::media::decoder::ds_Stopped);
        return stops.empty() ? -1 : static_cast<int32_t>(stops.back());
    }
};

using PlayScript = std::function<void(qrn::media::decoder::test::DecoderTestClient&, PlaySession&)>;

class PlaybackHarness {
public:
    explicit PlaybackHarness(std::string dir) : m_Dir(std::move(dir)) {}

    // Plays `file` (in the harness's folder); `script` runs after ds_Playing.
    PlaySession play(const std::string& file, const qrn::media::decoder::DecoderJob& job, const PlayScript& script,
                     bool realtime = false)
    {
        using namespace qrn::media::decoder;
        PlaySession s;
        // The counter gives each play of this harness its own output, out_1.wav first, so a later
        // play does not overwrite an earlier one's file.
        const std::string wav = m_Dir + "/out_" + std::to_string(++m_Runs) + ".wav";
        const pid_t service = startService(wav, realtime);
        qrn::common::ipc::Object* sink = nullptr;
        // Polls up to 500 times 10 ms, about 5 seconds, while the service starts; a failed spawn
        // (-1) skips the wait.
        for (int tries = 0; tries < 500 && service > 0 && sink == nullptr; ++tries) {
            sink = qrn::common::ipc::getNamedObject("qrn.audio.svc.stereo.user");
            if (sink == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (sink == nullptr) {
            ADD_FAILURE() << "no audio service";
            finishService(service);
            return s;
        }
        qrn::common::ipc::Object* decoderEnd = nullptr;
        qrn::common::ipc::Object* playerEnd = nullptr;
        EXPECT_TRUE(qrn::common::ipc::createConnectionPair(decoderEnd, playerEnd));
        {
            // The inner scope destroys the client and the thread object before the connection's
            // ends are unlinked below.
            TestDecoderThread thread(decoderEnd, sink, false, nullptr);
            thread.enableAudioOutput();
            thread.startWithStackSize(DecoderThread::STACK_SIZE);
            qrn::media::decoder::test::DecoderTestClient client(playerEnd);
            DecoderJob j = job;
            j.m_FileName = m_Dir + "/" + file;
            EXPECT_TRUE(client.play(j));
            for (;;) {
                const int32_t e = client.nextEvent();
                s.events.push_back(e);
                if (e == qrn::media::decoder::test::DecoderTestClient::NO_EVENT || decoderEventClass(e) == ds_Stopped)
                    break;
                if (decoderEventClass(e) == ds_Playing && script)
                    script(client, s);
                // A script's waitFor may already have taken and recorded the stop; without this
                // check the loop would wait for another event after it.
                if (decoderEventClass(s.events.back()) == ds_Stopped)
                    break;
            }
            // Both calls are answered over the decoder's connection, so they come before
            // stopEngine.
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
        // Waiting for the service's exit comes before reading, so the WAV file is no longer being
        // written.
        EXPECT_TRUE(finishService(service));
        s.pcm = readS16(wav, 44);
        return s;
    }

    // Collects events until one of class `cls` with at least `minValue`, or
    // the stop.
    static int32_t waitFor(qrn::media::decoder::test::DecoderTestClient& client, PlaySession& s, uint32_t cls,
                           uint32_t minValue = 0)
    {
        using namespace qrn::media::decoder;
        for (;;) {
            const int32_t e = client.nextEvent();
            s.events.push_back(e);
            // The caller may get this instead of the class it asked for, and has to check the
            // result if that matters.
            if (e == qrn::media::decoder::test::DecoderTestClient::NO_EVENT || decoderEventClass(e) == ds_Stopped)
                return e;
            if (decoderEventClass(e) == cls && decoderEventValue(e) >= minValue)
                return e;
        }
    }

    // 16-bit samples of a file from byte `skip` on.
    static std::vector<int16_t> readS16(const std::string& path, size_t skip)
    {
        std::ifstream f(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<int16_t> out;
        // Joins little-endian pairs: bytes 34 12 (hex) give 0x1234. The uint8_t casts stop a
        // negative char from sign-extending over the other byte, and an odd last byte is dropped.
        for (size_t i = skip; i + 1 < bytes.size(); i += 2)
            out.push_back(static_cast<int16_t>((static_cast<uint8_t>(bytes[i + 1]) << 8) |
                                               static_cast<uint8_t>(bytes[i])));
        return out;
    }

private:
    static pid_t startService(const std::string& wav, bool realtime)
    {
        std::string tool = std::string(QRN_BINARY_DIR) + "/bin/audiosvc";
        std::vector<std::string> args = {tool, "--wav", wav};
        if (realtime)
            args.push_back("--realtime");
        // The pointers refer into the strings of args, so args must be complete by now: growing it
        // later could move them.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        return pid;
    }

    static bool finishService(pid_t pid)
    {
        // Also protects kill, which would signal the caller's process group for 0 and every
        // process it may signal for -1.
        if (pid <= 0)
            return false;
        int status = 0;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        // True needs a normal exit with code 0 after SIGTERM; a service killed by the signal
        // itself counts as failed.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string m_Dir;
    int m_Runs = 0;
};

}}}}}
