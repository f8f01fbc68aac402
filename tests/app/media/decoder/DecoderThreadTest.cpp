// The decoder thread: reblocking towards the audio service, the pacing of a
// disabled output, the reader chain for local files, and the status reports
// and results of the player wrapper, with the real engine on its thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/ScopedMediaRoot.h"
#include "tests/support/SwappedFifo.h"
#include "tests/support/TempDirs.h"

using namespace qrn::halden2::media::decoder;
using namespace qrn::halden2::media::decoder::test;
using namespace qrn::media::decoder;
using qrn::halden2::system::itr::ItrMedia;
using qrn::media::decoder::test::DecoderTestClient;

namespace {

std::vector<int16_t> ramp(uint32_t pairs, int16_t start)
{
    std::vector<int16_t> v(2 * pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
        v[2 * i] = static_cast<int16_t>(start + i);
        v[2 * i + 1] = static_cast<int16_t>(-(start + static_cast<int32_t>(i)));
    }
    return v;
}

// Files only (the job opens its file), not a runtime's own pipes.
size_t openFiles()
{
    return qrn::test::openDescriptors("/").size();
}

// The job's file is closed on a helper thread that a loaded machine may run
// late, so the count is given a moment to come back; a leak never does.
bool filesSettleAt(size_t expected)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (openFiles() != expected) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        usleep(10000);
    }
    return true;
}

class DecoderThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's files lie in QRN_ROOT, the stand-in of a medium.
        m_Root.reset(new qrn::test::ScopedMediaRoot(std::getenv("QRN_ROOT")));
        ReportRecorder::instance().take();
        ASSERT_TRUE(qrn::common::ipc::createConnectionPair(m_DecoderEnd, m_PlayerEnd));
    }

    void TearDown() override
    {
        if (m_Thread) {
            if (m_Thread->isStarted()) {
                m_Thread->shutdown();
            }
            m_Thread.reset();
        }
        qrn::common::ipc::unlinkObject(m_PlayerEnd);
        qrn::common::ipc::unlinkObject(m_DecoderEnd);
    }

    void build(PlayerMaker maker = PlayerMaker(), bool reportErrorsAsEnd = false)
    {
        m_Thread.reset(new TestDecoderThread(m_DecoderEnd, m_Sink.takeSendEnd(), reportErrorsAsEnd, maker));
        m_Thread->enableAudioOutput();
    }

    void start(PlayerMaker maker = PlayerMaker(), bool reportErrorsAsEnd = false)
    {
        build(maker, reportErrorsAsEnd);
        m_Thread->startWithStackSize(DecoderThread::STACK_SIZE);
    }

    std::string existingFile()
    {
        std::string path = std::string(std::getenv("QRN_ROOT")) + "/decoderthread_test.bin";
        std::ofstream(path) << "0123456789";
        return path;
    }

    int32_t playAndWaitForStop(int32_t fileType, const std::string& name)
    {
        DecoderTestClient client(m_PlayerEnd);
        EXPECT_TRUE(client.play(DecoderJob(0, fileType, SPEED_NORMAL, name)));
        std::vector<int32_t> events = client.eventsUntilStopped();
        return events.back();
    }

    RecordingSink m_Sink;
    qrn::common::ipc::Object* m_DecoderEnd = nullptr;
    qrn::common::ipc::Object* m_PlayerEnd = nullptr;
    std::unique_ptr<TestDecoderThread> m_Thread;
    std::unique_ptr<qrn::test::ScopedMediaRoot> m_Root;
};

}

TEST_F(DecoderThreadTest, SmallBlocksAreReblockedIntoOneSendOfAtLeast1024Pairs)
{
    build();
    std::vector<int16_t> all = ramp(1500, 0);
    ASSERT_TRUE(m_Thread->postAudioData(all.data(), 500, 2));
    ASSERT_TRUE(m_Thread->postAudioData(all.data() + 1000, 500, 2));
    EXPECT_FALSE(m_Sink.waitForBlocks(1, 100));
    ASSERT_TRUE(m_Thread->postAudioData(all.data() + 2000, 500, 2));
    ASSERT_TRUE(m_Sink.waitForBlocks(1));
    EXPECT_EQ(std::vector<uint32_t>{1280}, m_Sink.blocks());

    // The 220 pairs kept go out with the flush, in order.
    m_Thread->flushAudioData();
    ASSERT_TRUE(m_Sink.waitForBlocks(2));
    EXPECT_EQ((std::vector<uint32_t>{1280, 220}), m_Sink.blocks());
    EXPECT_EQ(all, m_Sink.samples());
    m_Thread->flushAudioData();
    EXPECT_FALSE(m_Sink.waitForBlocks(3, 100));
}

TEST_F(DecoderThreadTest, LargeBlocksGoOutWholeAndDiscardEmptiesTheBuffer)
{
    build();
    std::vector<int16_t> big = ramp(5000, 7);
    ASSERT_TRUE(m_Thread->postAudioData(big.data(), 5000, 2));
    ASSERT_TRUE(m_Sink.waitForBlocks(1));
    EXPECT_EQ(std::vector<uint32_t>{5000}, m_Sink.blocks());

    // A buffer of 1000 pairs and 100 more: 1100 go out as one block.
    ASSERT_TRUE(m_Thread->postAudioData(big.data(), 1000, 2));
    ASSERT_TRUE(m_Thread->postAudioData(big.data(), 100, 2));
    ASSERT_TRUE(m_Sink.waitForBlocks(2));
    EXPECT_EQ(1100u, m_Sink.blocks()[1]);

    ASSERT_TRUE(m_Thread->postAudioData(big.data(), 300, 2));
    m_Thread->discardAudioData();
    m_Thread->flushAudioData();
    EXPECT_FALSE(m_Sink.waitForBlocks(3, 100));
}

TEST_F(DecoderThreadTest, DisabledOutputDropsAudioAndPacesInRealTime)
{
    build();
    m_Thread->disableAudioOutput();
    std::vector<int16_t> block = ramp(4800, 0);
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_Thread->postAudioData(block.data(), 4800, 2));
    auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, std::chrono::milliseconds(96));

    // What was buffered before the switch is dropped by the flush.
    m_Thread->enableAudioOutput();
    ASSERT_TRUE(m_Thread->postAudioData(block.data(), 300, 2));
    m_Thread->disableAudioOutput();
    m_Thread->flushAudioData();
    m_Thread->enableAudioOutput();
    m_Thread->flushAudioData();
    EXPECT_FALSE(m_Sink.waitForBlocks(1, 100));
}

TEST_F(DecoderThreadTest, FileTypeWithoutPlayerClosesTheFileAndReportsNothing)
{
    start();
    std::string path = existingFile();

    // A file that cannot be opened ends the same way. Playing it first also
    // lets the thread and the channel open whatever they open on first use,
    // so the count below sees only the job's own file.
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Error), playAndWaitForStop(9, path + ".missing"));
    EXPECT_TRUE(ReportRecorder::instance().take().empty());

    size_t before = openFiles();
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Error), playAndWaitForStop(8, path));
    EXPECT_TRUE(filesSettleAt(before)) << qrn::test::describe(qrn::test::openDescriptors());
    EXPECT_TRUE(ReportRecorder::instance().take().empty());
}

// A media file swapped for another kind of node after the scan: the open
// neither waits for a FIFO's writer nor reads a folder; the play ends at once
// with its error and a log line that says why, without a report.
TEST_F(DecoderThreadTest, NodesThatAreNoRegularFilesEndThePlayAtOnce)
{
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("2"));
    start();
    const std::string root = std::getenv("QRN_ROOT");
    qrn::test::SwappedFifo fifo(root + "/swapped.mp3");
    ASSERT_TRUE(fifo.ok());
    ASSERT_EQ(0, ::symlink(fifo.path().c_str(), (root + "/linked.mp3").c_str()));
    ASSERT_EQ(0, ::mkdir((root + "/folder.mp3").c_str(), 0755));
    for (const char* name : {"swapped.mp3", "linked.mp3", "folder.mp3"}) {
        SCOPED_TRACE(name);
        capture.backEnd().clear();
        // Waits 5 s at most for the stop; a reader left waiting on the FIFO
        // is let go when the FIFO is removed.
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Error), playAndWaitForStop(1, root + "/" + name));
        EXPECT_TRUE(capture.backEnd().contains("Open failed: not a regular file"));
        EXPECT_TRUE(ReportRecorder::instance().take().empty());
    }
    ::unlink((root + "/linked.mp3").c_str());
    ::rmdir((root + "/folder.mp3").c_str());
}

// A file swapped for a link out of its medium (QRN_ROOT here) after the
// scan: the decoder's own open refuses it, so nothing of the file it leads
// to is decoded; a link within the medium, there from the start, plays.
TEST_F(DecoderThreadTest, AFileThatLeadsOffItsMediumIsNeverRead)
{
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("2"));
    start([](int32_t, const PlayerResources& r) { return std::unique_ptr<FilePlayer>(new WavTestPlayer(r)); });
    const std::string root = std::getenv("QRN_ROOT");
    const qrn::test::TempDir outside;
    for (const std::string& wav : {outside.path() + "/secret.wav", root + "/own.wav"}) {
        ASSERT_EQ(0, std::system(("sox -n -r 48000 -c 2 -b 16 '" + wav + "' synth 0.1 sine 440").c_str()));
    }
    ASSERT_EQ(0, ::symlink((outside.path() + "/secret.wav").c_str(), (root + "/swapped.wav").c_str()));
    ASSERT_EQ(0, ::symlink("own.wav", (root + "/kept.wav").c_str()));

    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Error), playAndWaitForStop(9, root + "/swapped.wav"));
    EXPECT_TRUE(capture.backEnd().contains(std::string("Open failed: ") + std::strerror(EACCES)));
    EXPECT_TRUE(capture.backEnd().contains("outside its medium"));
    EXPECT_TRUE(m_Sink.samples().empty());
    EXPECT_TRUE(ReportRecorder::instance().take().empty());

    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), playAndWaitForStop(9, root + "/kept.wav"));
    EXPECT_TRUE(m_Sink.waitForPairs(4800));
}

TEST_F(DecoderThreadTest, FailedOpenIsReportedAndEndsWithItsFlag)
{
    for (bool npe : {false, true}) {
        SCOPED_TRACE(npe ? "-npe" : "plain");
        start([](int32_t, const PlayerResources&) {
            return std::unique_ptr<FilePlayer>(new FixedResultPlayer(sf_Error, sf_EndOfTrack));
        }, npe);
        int32_t stopped = playAndWaitForStop(9, existingFile());
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, npe ? sf_EndOfTrack : sf_Error), stopped);

        std::vector<ItrMedia> reports = ReportRecorder::instance().take();
        ASSERT_EQ(2u, reports.size());
        EXPECT_EQ(0, reports[0].getErrorFlag());
        EXPECT_EQ(9, reports[0].getPlayerKind());
        EXPECT_EQ(ItrMedia::VALID_ERROR_FLAG | ItrMedia::VALID_PLAYER_KIND, reports[0].getValidMask());
        EXPECT_EQ(1, reports[1].getErrorFlag());
        EXPECT_EQ(sf_Error, reports[1].getErrorCode());
        EXPECT_EQ(9, reports[1].getPlayerKind());
        EXPECT_EQ("test codec", reports[1].getDescription());
        EXPECT_EQ(128000u, reports[1].getValue());
        EXPECT_EQ(ItrMedia::VALID_ALL, reports[1].getValidMask());
        TearDown();
        SetUp();
    }
}

TEST_F(DecoderThreadTest, NormalEndSendsTheRestOfTheReblockBuffer)
{
    const uint32_t pairs = 2500;
    start([](int32_t, const PlayerResources&) {
        return std::unique_ptr<FilePlayer>(new FixedResultPlayer(0, sf_EndOfTrack, pairs));
    });
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), playAndWaitForStop(9, existingFile()));
    EXPECT_TRUE(m_Sink.waitForPairs(pairs));
    std::vector<uint32_t> blocks = m_Sink.blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(pairs, std::accumulate(blocks.begin(), blocks.end(), 0u));
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
        EXPECT_GE(blocks[i], DecoderThread::MIN_SEND_PAIRS);
    }
    EXPECT_LT(blocks.back(), DecoderThread::MIN_SEND_PAIRS);
    EXPECT_EQ(1u, ReportRecorder::instance().take().size());
}

TEST_F(DecoderThreadTest, FailedPlayDropsItsBufferedAudio)
{
    start([](int32_t, const PlayerResources&) {
        return std::unique_ptr<FilePlayer>(new FixedResultPlayer(0, sf_BadQuality, 300));
    });
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_BadQuality), playAndWaitForStop(9, existingFile()));
    EXPECT_FALSE(m_Sink.waitForBlocks(1, 100));
    std::vector<ItrMedia> reports = ReportRecorder::instance().take();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(sf_BadQuality, reports[1].getErrorCode());
}

TEST_F(DecoderThreadTest, OnlyLowerCaseHttpNamesAreNetworkLocations)
{
    start([](int32_t, const PlayerResources& r) { return std::unique_ptr<FilePlayer>(new WavTestPlayer(r)); });
    // Relative names, one of each case, in a working directory of the test's
    // own so that nothing is left beside the caller's files.
    char caller[4096];
    ASSERT_NE(nullptr, ::getcwd(caller, sizeof caller));
    ASSERT_EQ(0, ::chdir(std::getenv("QRN_ROOT")));
    struct Back {
        const char* dir;
        ~Back() { (void)::chdir(dir); }
    } back{caller};
    for (const char* name : {"HTTPtrack.wav", "httptrack.wav"}) {
        ASSERT_EQ(0, std::system((std::string("sox -n -r 48000 -c 2 -b 16 ") + name + " synth 0.1 sine 440").c_str()));
    }
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), playAndWaitForStop(9, "HTTPtrack.wav"));
    EXPECT_TRUE(m_Sink.waitForPairs(4800));
    // The same bytes under "http...": a network location that does not parse.
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Error), playAndWaitForStop(9, "httptrack.wav"));
    EXPECT_EQ(1u, ReportRecorder::instance().take().size());
}
