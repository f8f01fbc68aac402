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
#include "tests/app/media/decoder/mp3/PlaybackSupport.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"

extern char** environ;

namespace qrn { namespace halden2 { namespace media { namespace decoder { namespace test {

using namespace qrn::media::decoder;
using qrn::media::decoder::test::DecoderTestClient;
using qrn::media::demux::TrackMetadata;

inline void shell(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }

using qrn::test::AudioServiceProcess;
using qrn::test::bestLag;
using qrn::test::left;
using qrn::test::readPcm;
using qrn::test::snrDb;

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
