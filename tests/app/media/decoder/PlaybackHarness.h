// Plays decoder jobs end to end for the playback tests: the audio-service
// stand-in in its own process writing what it receives into a WAV file, a
// real decoder thread with the process's player table, and a test client on
// the decoder's connection driven by a script. A play returns the events,
// tags, resume record and the 48 kHz stereo PCM that reached the stand-in.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/demux/TrackMetadata.h"
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"
#include "tests/app/media/decoder/mp3/PlaybackSupport.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"
#include "tests/support/ScopedMediaRoot.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder { namespace test {

using qrn::media::decoder::test::DecoderTestClient;
using qrn::test::AudioServiceProcess;
using qrn::test::bestLag;
using qrn::test::left;
using qrn::test::readPcm;
using qrn::test::snrDb;

inline void shell(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }

struct PlaySession {
    std::vector<int32_t> events;
    std::vector<int16_t> pcm; // stereo pairs at 48000 Hz
    qrn::media::demux::TrackMetadata tags;
    qrn::media::decoder::ResumeInfo resume;
    bool haveResume = false;
    // From the play command to ds_Playing.
    std::chrono::milliseconds toPlaying{-1};

    // The values of the events of class `cls`, in order.
    std::vector<uint32_t> values(uint32_t cls) const
    {
        std::vector<uint32_t> v;
        for (int32_t e : events) {
            if (e != DecoderTestClient::NO_EVENT && qrn::media::decoder::decoderEventClass(e) == cls)
                v.push_back(qrn::media::decoder::decoderEventValue(e));
        }
        return v;
    }

    // The flag of the last ds_Stopped, or -1 when the play never stopped.
    int32_t stopFlag() const
    {
        const std::vector<uint32_t> stops = values(qrn::media::decoder::ds_Stopped);
        return stops.empty() ? -1 : static_cast<int32_t>(stops.back());
    }
};

using PlayScript = std::function<void(DecoderTestClient&, PlaySession&)>;

// Collects events into the session until one of class `cls` with at least
// `minValue` arrives, or the play stops (or goes silent).
inline int32_t waitFor(DecoderTestClient& client, PlaySession& s, uint32_t cls, uint32_t minValue = 0)
{
    using namespace qrn::media::decoder;
    for (;;) {
        const int32_t e = client.nextEvent();
        s.events.push_back(e);
        if (e == DecoderTestClient::NO_EVENT || decoderEventClass(e) == ds_Stopped)
            return e;
        if (decoderEventClass(e) == cls && decoderEventValue(e) >= minValue)
            return e;
    }
}

class PlaybackHarness {
public:
    explicit PlaybackHarness(std::string dir) : m_Dir(std::move(dir)) {}

    // Plays `file` (in the harness's folder) on a fresh decoder thread;
    // `script` runs with the client once ds_Playing arrived.
    PlaySession play(const std::string& file, const qrn::media::decoder::DecoderJob& job,
                     const PlayScript& script = nullptr, bool realtime = false)
    {
        using namespace qrn::media::decoder;
        PlaySession s;
        // The harness's folder stands in for a medium.
        const qrn::test::ScopedMediaRoot root(m_Dir);
        const std::string wav = m_Dir + "/out_" + std::to_string(++m_Runs) + ".wav";
        AudioServiceProcess service(wav, realtime);
        qrn::common::ipc::Object* sink = service.stereoObject();
        EXPECT_NE(nullptr, sink) << "no audio service";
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
            j.m_FileName = m_Dir + "/" + file;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(client.play(j));
            run(client, s, script, start);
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

    const std::string& dir() const { return m_Dir; }

private:
    // Events up to the stop; the script runs at ds_Playing and may itself
    // collect events up to and including the stop.
    static void run(DecoderTestClient& client, PlaySession& s, const PlayScript& script,
                    std::chrono::steady_clock::time_point start)
    {
        using namespace qrn::media::decoder;
        for (;;) {
            const int32_t e = client.nextEvent();
            s.events.push_back(e);
            if (e == DecoderTestClient::NO_EVENT || decoderEventClass(e) == ds_Stopped)
                return;
            if (decoderEventClass(e) == ds_Playing && s.toPlaying.count() < 0)
                s.toPlaying = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
            if (decoderEventClass(e) == ds_Playing && script)
                script(client, s);
            const int32_t last = s.events.back();
            if (last == DecoderTestClient::NO_EVENT || decoderEventClass(last) == ds_Stopped)
                return;
        }
    }

    std::string m_Dir;
    int m_Runs = 0;
};

}}}}}
