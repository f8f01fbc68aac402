// Jobs played end to end (WAV, MPEG audio, FLAC, Ogg Vorbis and WMA): a test client on the decoder's connection, the
// real decoder thread with its reader chain, codec factory, audio output and
// reblocking, and the audio-service stand-in as a separate process writing
// the PCM it receives into a WAV file, which soxi then checks.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/media/decoder/PlayerTable.h"
#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"
#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/ScopedMediaRoot.h"

using namespace qrn::halden2::media::decoder;
using namespace qrn::halden2::media::decoder::test;
using namespace qrn::media::decoder;
using qrn::media::decoder::test::DecoderTestClient;

namespace {

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// The audio-service stand-in in a child process.
class AudioService {
public:
    explicit AudioService(const std::string& wavPath)
    {
        std::string tool = std::string(QRN_BINARY_DIR) + "/bin/audiosvc";
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::execl(tool.c_str(), tool.c_str(), "--wav", wavPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~AudioService() { stop(); }

    // A handle on the service's PCM object once it is published.
    qrn::common::ipc::Object* waitForStereoObject()
    {
        for (int i = 0; i < 500; ++i) {
            qrn::common::ipc::Object* object = qrn::common::ipc::getNamedObject("qrn.audio.svc.stereo.user");
            if (object != nullptr) {
                return object;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }

    int stop(int signal = SIGTERM)
    {
        int status = -1;
        if (m_Pid > 0) {
            ::kill(m_Pid, signal);
            ::waitpid(m_Pid, &status, 0);
            m_Pid = -1;
        }
        return status;
    }

private:
    pid_t m_Pid = -1;
};

struct Case {
    const char* name;
    int32_t fileType;
    const char* extension;
    // Makes the source file: %s stands for its path.
    const char* command;
    double seconds;
    // Samples the decoded length may differ by (encoder delay and padding
    // of compressed formats).
    long tolerance;
};

// Plays the job on a real decoder thread into a stand-in service that
// writes `output`; returns the events up to the stop.
std::vector<int32_t> playThroughService(int32_t fileType, const std::string& location, const std::string& output)
{
    std::vector<int32_t> events;
    // The test's files lie in QRN_ROOT, the stand-in of a medium.
    const qrn::test::ScopedMediaRoot root(std::getenv("QRN_ROOT"));
    AudioService service(output);
    qrn::common::ipc::Object* sink = service.waitForStereoObject();
    EXPECT_NE(nullptr, sink);
    if (sink == nullptr)
        return events;

    qrn::common::ipc::Object* decoderEnd = nullptr;
    qrn::common::ipc::Object* playerEnd = nullptr;
    EXPECT_TRUE(qrn::common::ipc::createConnectionPair(decoderEnd, playerEnd));
    {
        // WAV through the test player on the thread's codec factory, the
        // other types through the thread's own players.
        TestDecoderThread thread(decoderEnd, sink, false, [](int32_t type, const PlayerResources& r) {
            return type == DecoderJob::ft_Wav ? std::unique_ptr<FilePlayer>(new WavTestPlayer(r))
                                              : createPlayerForType(type, r);
        });
        thread.enableAudioOutput();
        thread.startWithStackSize(DecoderThread::STACK_SIZE);
        DecoderTestClient client(playerEnd);
        EXPECT_TRUE(client.play(DecoderJob(0, fileType, SPEED_NORMAL, location)));
        events = client.eventsUntilStopped();
        thread.shutdown();
    }
    qrn::common::ipc::unlinkObject(playerEnd);
    qrn::common::ipc::unlinkObject(decoderEnd);
    int status = service.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return events;
}

const int32_t END_OF_TRACK = makeDecoderEvent(ds_Stopped, sf_EndOfTrack);

class EndToEndTest : public ::testing::TestWithParam<Case> {};

}

TEST_P(EndToEndTest, JobReachesTheAudioServiceAs48kStereo)
{
    const Case& c = GetParam();
    // QRN_ROOT is this run's own temporary root (see the test environment).
    std::string dir = std::string(std::getenv("QRN_ROOT")) + "/";
    std::string source = dir + "e2e_" + c.name + c.extension;
    std::string output = dir + "e2e_" + c.name + "_out.wav";
    char command[512];
    // Every %s of the command stands for the source path.
    std::snprintf(command, sizeof command, c.command, source.c_str(), source.c_str(), source.c_str());
    ASSERT_EQ(0, std::system(command)) << command;

    EXPECT_EQ(END_OF_TRACK, playThroughService(c.fileType, source, output).back());

    EXPECT_EQ("48000", run("soxi -r " + output));
    EXPECT_EQ("2", run("soxi -c " + output));
    EXPECT_EQ("16", run("soxi -b " + output));
    long expected = static_cast<long>(c.seconds * 48000);
    long samples = std::atol(run("soxi -s " + output).c_str());
    EXPECT_NEAR(expected, samples, c.tolerance);
    // A sine at half scale, not silence or noise: its RMS is about 0.35.
    double rms = std::atof(run("sox " + output + " -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}'").c_str());
    EXPECT_NEAR(0.354, rms, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Formats, EndToEndTest,
                         ::testing::Values(
                             Case{"stereo44k", DecoderJob::ft_Wav, ".wav",
                                  "sox -n -r 44100 -c 2 -b 16 %s synth 2 sine 440 vol 0.5", 2.0, 64},
                             Case{"stereo48k", DecoderJob::ft_Wav, ".wav",
                                  "sox -n -r 48000 -c 2 -b 16 %s synth 1.5 sine 440 vol 0.5", 1.5, 64},
                             Case{"mono22k8bit", DecoderJob::ft_Wav, ".wav",
                                  "sox -n -r 22050 -c 1 -b 8 -e unsigned-integer %s synth 1 sine 440 vol 0.5", 1.0, 64},
                             Case{"mp3stereo44k", DecoderJob::ft_MpegAudio, ".mp3",
                                  "sox -n -r 44100 -c 2 -C 192 %s synth 3 sine 440 vol 0.5", 3.0, 4000},
                             Case{"flac44k24bit", DecoderJob::ft_Flac, ".flac",
                                  "sox -n -r 44100 -c 2 -b 24 %s synth 2 sine 440 vol 0.5", 2.0, 64},
                             Case{"vorbisstereo44k", DecoderJob::ft_OggVorbis, ".ogg",
                                  "sox -n -r 44100 -c 2 -b 16 %s.wav synth 3 sine 440 vol 0.5 && "
                                  "oggenc -Q -o %s %s.wav", 3.0, 2000},
                             Case{"wmastereo44k", DecoderJob::ft_Wma, ".wma",
                                  "sox -n -r 44100 -c 2 -b 16 %s.wav synth 3 sine 440 vol 0.5 && "
                                  "ffmpeg -v error -y -i %s.wav -c:a wmav2 -b:a 128k %s", 3.0, 4000}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(EndToEndNetwork, NetworkLocationPlaysThroughTheHttpReader)
{
    std::string dir = std::string(std::getenv("QRN_ROOT")) + "/http";
    ASSERT_EQ(0, std::system(("mkdir -p " + dir + " && sox -n -r 44100 -c 2 -C 128 " + dir +
                              "/net.mp3 synth 4 sine 440 vol 0.5").c_str()));
    qrn::media::upnp::test::RangeServer server(dir, dir);
    ASSERT_TRUE(server.isUp());
    std::string output = dir + "/net_out.wav";
    EXPECT_EQ(END_OF_TRACK, playThroughService(DecoderJob::ft_MpegAudio,
                                               "http://127.0.0.1:" + std::to_string(server.getPort()) + "/net.mp3",
                                               output)
                                .back());
    EXPECT_EQ("48000", run("soxi -r " + output));
    EXPECT_EQ("2", run("soxi -c " + output));
    EXPECT_NEAR(4 * 48000, std::atol(run("soxi -s " + output).c_str()), 4000);
    // The first answer holds the whole file: the tags at its end and then the
    // audio before them are read from it, without asking again.
    EXPECT_EQ(1u, server.countRequests());
}

TEST(EndToEndNetwork, LocationsThatCannotBeReadFailWithoutPlaying)
{
    // A missing file on a server (404), a port nobody listens on, an empty
    // local file: one sf_Error and nothing before it, no ds_Playing.
    std::string dir = std::string(std::getenv("QRN_ROOT")) + "/unreadable";
    ASSERT_EQ(0, std::system(("mkdir -p " + dir + " && : > " + dir + "/empty.mp3").c_str()));
    qrn::media::upnp::test::RangeServer server(dir, dir);
    ASSERT_TRUE(server.isUp());
    const std::string locations[] = {
        "http://127.0.0.1:" + std::to_string(server.getPort()) + "/missing.mp3",
        "http://127.0.0.1:" + std::to_string(qrn::media::upnp::test::freeLoopbackPort()) + "/refused.mp3",
        dir + "/empty.mp3",
    };
    for (const std::string& location : locations) {
        SCOPED_TRACE(location);
        const std::vector<int32_t> events =
            playThroughService(DecoderJob::ft_MpegAudio, location, dir + "/out.wav");
        EXPECT_EQ(std::vector<int32_t>{makeDecoderEvent(ds_Stopped, sf_Error)}, events);
    }
}

TEST(AudioServiceStandIn, ControlObjectTakesSendsAndAnswersCalls)
{
    std::string output = std::string(std::getenv("QRN_ROOT")) + "/control_out.wav";
    AudioService service(output);
    qrn::common::ipc::Object* stereo = service.waitForStereoObject();
    ASSERT_NE(nullptr, stereo);
    qrn::common::ipc::unlinkObject(stereo);
    qrn::common::ipc::Object* control = qrn::common::ipc::getNamedObject("qrn.audio.svc.control.user");
    ASSERT_NE(nullptr, control);
    qrn::common::ipc::RpcBuffer started;
    started.storeInt(16);
    started.storeInt(0);
    EXPECT_TRUE(qrn::common::ipc::send(control, started, 3000));
    qrn::common::ipc::RpcBuffer cancel;
    cancel.storeInt(3);
    cancel.storeInt(8);
    qrn::common::ipc::RpcBuffer reply;
    EXPECT_TRUE(qrn::common::ipc::call(control, cancel, reply, 3000));
    EXPECT_EQ(0, reply.getInt());
    qrn::common::ipc::unlinkObject(control);
    EXPECT_EQ(0, service.stop());
    EXPECT_EQ("0", run("soxi -s " + output));
}

TEST(AudioServiceStandIn, TheWavHeaderIsWrittenAtTheStartAndAtTheEnd)
{
    const std::string root = std::getenv("QRN_ROOT");
    const std::vector<int16_t> block(2 * 1000, 1234);  // 1000 stereo pairs
    const uint32_t blockBytes = static_cast<uint32_t>(block.size() * sizeof(int16_t));
    auto fileSize = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1L;
    };
    // SIGTERM: the header counts every pair. SIGKILL: the file stays a
    // valid WAV of what its first header says, no samples, with the samples
    // written behind it.
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        const std::string output = root + "/header_" + std::to_string(signal) + ".wav";
        AudioService service(output);
        qrn::common::ipc::Object* stereo = service.waitForStereoObject();
        ASSERT_NE(nullptr, stereo);
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(qrn::common::ipc::send(stereo, block.data(), blockBytes, 3000));
        }
        for (int i = 0; i < 500 && fileSize(output) != 44 + 5 * static_cast<long>(blockBytes); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(44 + 5 * static_cast<long>(blockBytes), fileSize(output));
        qrn::common::ipc::unlinkObject(stereo);
        const int status = service.stop(signal);
        if (signal == SIGTERM) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ("5000", run("soxi -s " + output));
        } else {
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ("0", run("soxi -s " + output));
        }
        EXPECT_EQ("48000", run("soxi -r " + output));
    }
}
