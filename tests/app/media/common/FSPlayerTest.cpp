// The file-system player end to end on a folder tree made at test time
// with lame, ffmpeg and sox (with a zero-byte file, a text file named .mp3,
// a truncated file, an empty folder and a folder made unreadable): the
// stand-in of the device task and the application around it, the real
// decoder thread, and the audio-service stand-in as its own process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <thread>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/media/common/FSDirectory.h"
#include "common/ipc/Ipc.h"
#include "common/logging/LoggingManager.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/playlist/File.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/decoder/mp3/PlaybackSupport.h"
#include "tests/lib/media/upnp/http/ScriptedServer.h"
#include "tests/support/MediaCache.h"
#include "tests/support/ScopedMediaRoot.h"
#include "tools/fsplay/FSPlayerHarness.h"

using namespace qrn::halden2::media::common;
using qrn::common::ipc::RpcBuffer;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

namespace {

// Commands of the application.
enum : int32_t {
    c_Play = 2, c_Stop = 3, c_AdvanceTrack = 4, c_SetMode = 5, c_SetRange = 6, c_FastForward = 7, c_FastRewind = 8,
    c_PlayLeftMost = 15, c_Background = 23, c_ResetMode = 24, c_QueryCurrentEntry = 100, c_QueryPosition = 105,
    c_QueryModes = 106, c_QueryState = 107, c_EnumListPath = 200,
    c_EnumGetPosition = 250, c_EnumIdToIndex = 251, c_EnumGetEntry = 252, c_EnumPlayEntry = 253,
    c_EnumCheckEntry = 254, c_EnumQueryCurrentPath = 255, c_EnumGetAlphabeticalIndex = 256,
};

// A file that cannot be decoded may still report that audio started; it
// fails within this time.
const uint32_t SETTLE_MS = 400;

std::string s_Dir;
std::string s_Medium;

void shell(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }

class FSPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qrn::hmi::i18n::test::setUpI18nData();
        s_Dir = qrn::hmi::i18n::test::makeTempDir("qrn-fsplayer");
        s_Medium = s_Dir + "/medium";
        // Sweeps at 48000 Hz: every stretch looks different, and nothing is
        // resampled on the way to the audio service.
        // The locked folder is made after the copy: cp cannot read it.
        ASSERT_TRUE(qrn::test::makeCachedMedia(s_Dir, std::string("mkdir -p medium/a medium/b medium/c medium/empty") +
              " && sox -n -r 48000 -c 2 -b 16 one.wav synth 2 sine 300-2000 vol 0.4" +
              " && sox -n -r 48000 -c 2 -b 16 two.wav synth 2 sine 2500-600 vol 0.4" +
              " && lame --quiet -V 2 one.wav medium/a/01.mp3" +
              " && eyeD3 -Q --v2 -t 'Tone A' -a 'Test Artist' medium/a/01.mp3 >/dev/null" +
              " && ffmpeg -v error -y -i two.wav -c:a libmp3lame -b:a 192k medium/a/02.mp3" +
              " && lame --quiet -b 128 one.wav medium/b/03.mp3" +
              " && : > medium/b/04.mp3" +
              " && yes 'not audio at all' | head -c 20000 > medium/b/05.mp3" +
              " && head -c 20000 medium/a/02.mp3 > medium/b/06.mp3" +
              " && ffmpeg -v error -y -i one.wav -c:a libmp3lame medium/c/07.mp3"));
        shell("cd " + s_Dir + " && mkdir medium/locked && cp medium/c/07.mp3 medium/locked/08.mp3" +
              " && chmod 000 medium/locked");
    }
    static void TearDownTestSuite() { std::system(("chmod 755 " + s_Medium + "/locked; rm -rf " + s_Dir).c_str()); }

    void SetUp() override
    {
        m_Service.reset(new qrn::test::AudioServiceProcess(s_Dir + "/" + testName() + ".wav", true));
        qrn::common::ipc::Object* sink = m_Service->stereoObject();
        ASSERT_NE(nullptr, sink);
        h.reset(new FSPlayerHarness("test.usb", sink));
        h->setLanguage("en_GB");
    }
    void TearDown() override
    {
        h.reset();
        m_Service->finish();
    }
    static std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    static bool asRoot() { return ::geteuid() == 0; }

    FSPartitionContext& partition() { return *h->player().getPartition(0); }
    // The current track, relative to the medium.
    std::string current()
    {
        Item* item = partition().getCurrentItem();
        return item == nullptr ? std::string() : item->getPath().substr(s_Medium.size() + 1);
    }
    int32_t first(RpcBuffer reply)
    {
        reply.setPos(0);
        return reply.getInt();
    }

    // Runs a command that starts a track; waits until audio started (or no
    // track could play). The tracks tried on the way and those reported
    // unplayable.
    struct Play {
        std::vector<std::string> tried;
        int failures = 0;
    };
    Play start(int32_t id, const std::vector<int64_t>& args, const std::vector<bool>& wide = {})
    {
        const size_t from = h->messages().size();
        h->command(id, args, wide);
        Play p;
        // Done when audio started after the last track sent and that track
        // did not fail right after, or when no track could play.
        const auto done = [&] {
            bool sent = false;
            bool started = false;
            for (size_t i = from; i < h->messages().size(); ++i) {
                const int32_t kind = h->messages()[i].kind;
                if (kind == FSPlayer::msg_NoPlayableTrack)
                    return true;
                if (kind == FSPlayer::msg_Track || kind == 17) {
                    sent = kind == FSPlayer::msg_Track;
                    started = false;
                }
                if (kind == FSPlayer::msg_AudioStarted && sent)
                    started = true;
            }
            return started;
        };
        for (int round = 0; round < 20; ++round) {
            h->runUntil(done);
            h->runFor(SETTLE_MS);
            if (done())
                break;
        }
        for (size_t i = from; i < h->messages().size(); ++i) {
            if (h->messages()[i].kind == FSPlayer::msg_Track)
                p.tried.push_back("#");
            if (h->messages()[i].kind == 17)
                ++p.failures;
        }
        return p;
    }
    std::string advance(int32_t n) { start(c_AdvanceTrack, {0, n}); return current(); }

    // A medium of empty-file folders f<seq> with `files` files each, named
    // by the shell word `fileName` ($f the number); inserted and uncorked.
    void insertWideTree(const std::string& name, const std::string& seq, int files, const std::string& fileName)
    {
        const std::string root = s_Dir + "/" + name;
        shell("mkdir -p " + root + " && cd " + root + " && for d in $(seq " + seq + "); do mkdir -p f$d;" +
              " for f in $(seq 1 " + std::to_string(files) + "); do : > f$d/" + fileName + "; done; done");
        h->insert(root);
        h->uncork();
    }

    std::unique_ptr<qrn::test::AudioServiceProcess> m_Service;
    std::unique_ptr<FSPlayerHarness> h;
};

// Entry id of the root's child folder with that name.
int64_t folderId(FSPlayerHarness& h, const std::string& name)
{
    Group* root = h.player().getPartition(0)->getRoot();
    for (uint32_t i = 0; i < root->getNumItems(); ++i) {
        if (root->getChild(i)->getName() == name)
            return static_cast<int64_t>(root->getChild(i)->getId()) * 4 + 2;
    }
    return 0;
}

}

TEST_F(FSPlayerTest, PlaysAndAdvancesInEveryMode)
{
    h->uncork();
    h->insert(s_Medium);
    ASSERT_TRUE(h->player().isAnyPartitionReady());
    EXPECT_EQ(0xD001D, first(h->command(c_QueryModes)));
    start(c_PlayLeftMost, {0});
    EXPECT_EQ("a/01.mp3", current());

    // Repeat medium: across folders; the zero-byte and the text file fail,
    // are reported and skipped forward (the zero-byte one without a try of
    // the decoder); backwards they are skipped without another try.
    EXPECT_EQ("a/02.mp3", advance(1));
    EXPECT_EQ("b/03.mp3", advance(1));
    Play p = start(c_AdvanceTrack, {0, 1});
    EXPECT_EQ("b/06.mp3", current());
    EXPECT_EQ(2, p.failures);
    EXPECT_EQ(2u, p.tried.size());
    p = start(c_AdvanceTrack, {0, -1});
    EXPECT_EQ("b/03.mp3", current());
    EXPECT_EQ(0, p.failures);
    EXPECT_EQ(1u, p.tried.size());
    EXPECT_EQ("b/06.mp3", advance(1));
    EXPECT_EQ("c/07.mp3", advance(1));
    // The unreadable folder reads as empty (not for root, who reads it).
    EXPECT_EQ(asRoot() ? "locked/08.mp3" : "a/01.mp3", advance(1));
    // Two tracks in one request.
    start(c_PlayLeftMost, {0});
    EXPECT_EQ("b/03.mp3", advance(2));

    // Repeat folder wraps within the folder; repeat track keeps the track.
    start(c_PlayLeftMost, {0});
    h->command(c_SetMode, {0, 2});
    EXPECT_EQ("a/02.mp3", advance(1));
    EXPECT_EQ("a/01.mp3", advance(1));
    EXPECT_EQ("a/02.mp3", advance(-1));
    h->command(c_SetMode, {0, 4});
    EXPECT_EQ("a/02.mp3", advance(1));
    h->command(c_SetMode, {0, 3});
    EXPECT_EQ("b/03.mp3", advance(1));

    // Mix modes: every playable track of the scope comes up, and no track
    // known to fail is sent again.
    const std::set<std::string> playable = asRoot()
        ? std::set<std::string>{"a/01.mp3", "a/02.mp3", "b/03.mp3", "b/06.mp3", "c/07.mp3", "locked/08.mp3"}
        : std::set<std::string>{"a/01.mp3", "a/02.mp3", "b/03.mp3", "b/06.mp3", "c/07.mp3"};
    for (int32_t mode : {16, 19}) {
        SCOPED_TRACE(mode);
        h->command(c_SetMode, {0, 0});
        start(c_PlayLeftMost, {0});
        h->command(c_SetMode, {0, mode});
        // The scope's folders are registered in the background.
        ASSERT_TRUE(h->runUntil([&] {
            return h->player().getCurrentOperation() == 0 && !h->player().getWorker().workerActive() &&
                   partition().getShuffle() != nullptr && !partition().getShuffle()->m_IndexingCursor;
        }));
        std::set<std::string> seen = {current()};
        for (size_t i = 0; i < 3 * playable.size() && seen != playable; ++i) {
            Play p = start(c_AdvanceTrack, {0, 1});
            EXPECT_EQ(0, p.failures);
            EXPECT_EQ(1u, playable.count(current())) << current();
            seen.insert(current());
        }
        EXPECT_EQ(playable, seen);
    }
    // Mix folder over the folder the browser shows.
    h->command(c_SetMode, {0, 0});
    EXPECT_EQ(0, first(h->command(c_EnumListPath, {0, 0, 1, folderId(*h, "a")}, {false, false, false, true})));
    h->command(c_SetRange, {0, folderId(*h, "a")}, {false, true});
    h->command(c_SetMode, {0, 18});
    std::set<std::string> seen = {advance(1), advance(1)};
    EXPECT_EQ((std::set<std::string>{"a/01.mp3", "a/02.mp3"}), seen);
}

TEST_F(FSPlayerTest, IndexesInTheBackgroundAndSurvivesEject)
{
    h->insert(s_Medium);
    Group* root = partition().getRoot();
    ASSERT_EQ(5u, root->getNumItems());
    // Corked: only the folder of the first track is read (by the track
    // changer, which finds it).
    h->runFor(300);
    EXPECT_TRUE(root->getChild(0)->isRead());
    for (uint32_t i = 1; i < root->getNumItems(); ++i)
        EXPECT_EQ(Item::Unread, root->getChild(i)->getStatus()) << root->getChild(i)->getName();
    h->uncork();
    ASSERT_TRUE(h->waitForIdleWorker());
    for (uint32_t i = 0; i < root->getNumItems(); ++i)
        EXPECT_TRUE(root->getChild(i)->isRead()) << root->getChild(i)->getName();

    // Eject while playing: the eject mute comes before the stop.
    start(c_PlayLeftMost, {0});
    const size_t from = h->messages().size();
    h->eject();
    h->runFor(100);
    EXPECT_EQ(0, h->player().getPartitionState(0));
    EXPECT_FALSE(h->player().isActive());
    bool ejectMute = false;
    for (size_t i = from; i < h->messages().size(); ++i)
        ejectMute = ejectMute || (h->messages()[i].kind == 60 && h->messages()[i].index == 1 &&
                                  h->messages()[i].value == 1);
    EXPECT_TRUE(ejectMute);

    // Re-inserted: indexed whole again and playing.
    h->insert(s_Medium);
    ASSERT_TRUE(h->waitForIdleWorker());
    root = partition().getRoot();
    for (uint32_t i = 0; i < root->getNumItems(); ++i)
        EXPECT_TRUE(root->getChild(i)->isRead()) << root->getChild(i)->getName();
    start(c_PlayLeftMost, {0});
    EXPECT_EQ("a/01.mp3", current());
}

TEST_F(FSPlayerTest, BrowsesFolders)
{
    h->insert(s_Medium);
    // The root is read: answered at once.
    EXPECT_EQ(0, first(h->command(c_EnumListPath, {0, 0, 0})));
    EXPECT_EQ(5, first(h->command(c_EnumGetPosition, {0})));
    RpcBuffer entry = h->command(c_EnumGetEntry, {0, 1});
    entry.setPos(0);
    EXPECT_EQ(0x804, entry.getInt());
    const int64_t idB = entry.getInt64();
    EXPECT_EQ(folderId(*h, "b"), idB);
    EXPECT_EQ("b", entry.getString());
    RpcBuffer index = h->command(c_EnumIdToIndex, {0, idB}, {false, true});
    index.setPos(0);
    EXPECT_EQ(0, index.getInt());
    EXPECT_EQ(1, index.getInt());

    // An unread folder: "not yet", then Message 30.
    size_t from = h->messages().size();
    EXPECT_EQ(1, first(h->command(c_EnumListPath, {0, 1, 1, idB}, {false, false, false, true})));
    EXPECT_EQ(0u, h->command(c_EnumGetPosition, {1}).getSize());
    const int at = h->waitForMessage(30, from);
    ASSERT_GE(at, 0);
    EXPECT_EQ(1, h->messages()[at].index);
    EXPECT_EQ(4, first(h->command(c_EnumGetPosition, {1})));
    RpcBuffer letters = h->command(c_EnumGetAlphabeticalIndex, {1, 1});
    letters.setPos(0);
    EXPECT_EQ(1, letters.getInt());
    EXPECT_EQ('0', letters.getInt());
    EXPECT_EQ(0, letters.getInt());
    EXPECT_EQ(0, first(h->command(c_EnumGetAlphabeticalIndex, {1, 0})));
    RpcBuffer path = h->command(c_EnumQueryCurrentPath, {1});
    EXPECT_EQ(2, first(path));

    // Checking a folder: running (2), then Message 31; the same again at once.
    from = h->messages().size();
    EXPECT_EQ(2, first(h->command(c_EnumCheckEntry, {1, 0, idB}, {false, false, true})));
    int done = h->waitForMessage(31, from);
    ASSERT_GE(done, 0);
    EXPECT_EQ(0, h->messages()[done].value);
    EXPECT_EQ(0, first(h->command(c_EnumCheckEntry, {1, 0, idB}, {false, false, true})));
    const int64_t idEmpty = folderId(*h, "empty");
    h->command(c_EnumListPath, {0, 2, 1, idEmpty}, {false, false, false, true});
    h->waitForMessage(30, from, 10000, 2);
    from = h->messages().size();
    EXPECT_EQ(2, first(h->command(c_EnumCheckEntry, {2, 0, idEmpty}, {false, false, true})));
    done = h->waitForMessage(31, from);
    ASSERT_GE(done, 0);
    EXPECT_EQ(2, h->messages()[done].index);
    EXPECT_EQ(1, h->messages()[done].value);

    // Out of range and wrong state: no reply.
    EXPECT_EQ(0u, h->command(c_EnumGetPosition, {9}).getSize());
    EXPECT_EQ(0u, h->command(c_EnumGetPosition, {-1}).getSize());
    EXPECT_EQ(0u, h->command(c_EnumGetEntry, {0, 5}).getSize());
    EXPECT_EQ(0u, h->command(c_EnumListPath, {0, 7, 0}).getSize());
    EXPECT_EQ(0u, h->command(c_EnumListPath, {1, 0, 0}).getSize());
    EXPECT_EQ(0u, h->command(c_QueryState, {5, 0}).getSize());

    // Playing an entry the browser shows.
    RpcBuffer file = h->command(c_EnumGetEntry, {1, 0});
    file.setPos(0);
    file.getInt();
    start(c_EnumPlayEntry, {0, 1, file.getInt64()}, {false, false, true});
    EXPECT_EQ("b/03.mp3", current());
    // Without a media database the database browser slots are empty.
    EXPECT_EQ(0, first(h->command(300, {0, 0, 1, 0, 0, 0, 0})));
    RpcBuffer db = h->command(351, {0, 7}, {false, true});
    db.setPos(0);
    EXPECT_EQ(0, db.getInt());
    EXPECT_EQ(-1, db.getInt());
}

// A busy application lets a burst of records fill the task's queue while
// a folder check runs: its completion still arrives, and so does one for
// the second slot that was told "being determined" meanwhile. An eject
// forgets the slots that waited.
TEST_F(FSPlayerTest, FolderChecksAreAnsweredThroughAFullQueueToEverySlotThatAsked)
{
    h->insert(s_Medium);
    const int64_t idB = folderId(*h, "b");
    const int64_t idEmpty = folderId(*h, "empty");
    const auto list = [&](int32_t slot, int64_t id) {
        const size_t from = h->messages().size();
        if (first(h->command(c_EnumListPath, {0, slot, 1, id}, {false, false, false, true})) == 1)
            ASSERT_GE(h->waitForMessage(30, from, 10000, slot), 0);
    };
    const auto check = [&](int32_t slot, int32_t flag, int64_t id) {
        return first(h->command(c_EnumCheckEntry, {slot, flag, id}, {false, false, true}));
    };
    list(1, idB);
    list(2, idEmpty);
    ASSERT_TRUE(h->waitForQuiet());

    h->holdMessages();
    for (int32_t i = 0; i < 40; ++i)
        h->queue().post(Message{11, 0, i, 0});
    ASSERT_EQ(32, h->queue().getCount());
    EXPECT_EQ(2, check(1, 0, idB));
    EXPECT_EQ(2, check(2, 0, idEmpty));   // not taken: slot 1's check runs
    ASSERT_TRUE(h->waitForIdleWorker());
    EXPECT_EQ(34, h->queue().getCount());
    size_t from = h->messages().size();
    h->releaseMessages();
    const int one = h->waitForMessage(31, from, 10000, 1);
    ASSERT_GE(one, 0);
    EXPECT_EQ(0, h->messages()[one].value);
    ASSERT_GE(h->waitForMessage(31, from, 10000, 2), 0);
    EXPECT_EQ(0, check(1, 0, idB));
    // Slot 2 asks again and gets its own check and answer.
    from = h->messages().size();
    EXPECT_EQ(2, check(2, 0, idEmpty));
    const int two = h->waitForMessage(31, from, 10000, 2);
    ASSERT_GE(two, 0);
    EXPECT_EQ(1, h->messages()[two].value);
    EXPECT_EQ(1, check(2, 0, idEmpty));

    // Slot 2 waits on slot 1's check when the medium goes: after it comes
    // back, a check of slot 1 answers slot 1 alone.
    EXPECT_EQ(2, check(1, 1, idB));
    EXPECT_EQ(2, check(2, 1, idEmpty));
    h->eject();
    h->insert(s_Medium);
    list(1, folderId(*h, "b"));
    from = h->messages().size();
    EXPECT_EQ(2, check(1, 0, folderId(*h, "b")));
    ASSERT_GE(h->waitForMessage(31, from, 10000, 1), 0);
    ASSERT_TRUE(h->waitForQuiet());
    for (size_t i = from; i < h->messages().size(); ++i)
        EXPECT_FALSE(h->messages()[i].kind == 31 && h->messages()[i].index != 1) << h->messages()[i].index;
}

TEST_F(FSPlayerTest, TagRecordOfTheCurrentEntry)
{
    // Before the first track is found there is no current entry. The medium
    // is added by hand: its root too.
    const qrn::test::ScopedMediaRoot mounted(s_Medium);
    h->player().addPartition(0, s_Medium);
    h->player().finishMediumCheck();
    EXPECT_EQ(513, first(h->command(c_QueryCurrentEntry, {0, 1})));
    h->player().activate();
    start(c_PlayLeftMost, {0});
    RpcBuffer reply = h->command(c_QueryCurrentEntry, {0, 1});
    if (first(reply) == 0) {
        ASSERT_GE(h->waitForMessage(20, 0), 0);
        reply = h->command(c_QueryCurrentEntry, {0, 1});
    }
    reply.setPos(0);
    EXPECT_EQ(0x801, reply.getInt());
    EXPECT_EQ(partition().getCurrentEntryId(), reply.getInt64());
    EXPECT_EQ("01.mp3", reply.getString());
    EXPECT_EQ("Tone A", reply.getString());
    reply.getInt();
    reply.getString();
    reply.getInt();
    EXPECT_EQ("Test Artist", reply.getString());
    EXPECT_FALSE(reply.hasError());
}

// A record with texts far beyond the reply's 2036 bytes is cut so that every
// field stays whole.
TEST_F(FSPlayerTest, TagRecordFitsItsReply)
{
    h->insert(s_Medium);
    start(c_PlayLeftMost, {0});
    if (first(h->command(c_QueryCurrentEntry, {0, 1})) == 0) {
        ASSERT_GE(h->waitForMessage(20, 0), 0);
        h->command(c_QueryCurrentEntry, {0, 1});
    }
    auto* file = static_cast<qrn::media::playlist::File*>(partition().getCurrentItem());
    const std::string longText(3000, 'x');
    FSBackgroundTagUpdateInformation info(h->player());
    info.request(partition().getCurrentEntryId(), 1);
    file->getMetadata().setTitle(longText);
    file->getMetadata().setComment(longText);
    info.prepareOperation(&partition(), &h->player().getDecoderControl());
    // The decoder's tag replaced ours; put the long texts back.
    file->getMetadata().setTitle(longText);
    file->getMetadata().setComment(longText);
    MessageQueue sink;
    info.performOperation();
    info.finishOperation(sink);
    ASSERT_TRUE(info.doesHaveTagReady(partition().getCurrentEntryId()));
    RpcBuffer reply;
    info.copyTag(reply);
    EXPECT_LE(reply.getSize(), FSBackgroundTagUpdateInformation::REPLY_SIZE);
    reply.setPos(0);
    EXPECT_EQ(0x801, reply.getInt());
    reply.getInt64();
    EXPECT_EQ("01.mp3", reply.getString());
    const std::string title = reply.getString();
    EXPECT_GT(title.size(), 100u);
    EXPECT_EQ(0u, longText.find(title));
    for (int i = 0; i < 15; ++i) {
        if (i == 0 || i == 2 || i == 4 || i == 6 || i == 7 || i == 9 || i == 12 || i == 13 || i == 14)
            reply.getInt();
        else
            reply.getString();
    }
    EXPECT_FALSE(reply.hasError());
    EXPECT_EQ(reply.getSize(), reply.getPos());
}

// Two tracks played one after the other: the audio service's WAV holds
// both, each matching ffmpeg's decode of its file.
TEST_F(FSPlayerTest, TwoTracksReachTheAudioService)
{
    int tracks = 0;
    h->onMessage = [&](const Message& m) {
        if (m.kind == FSPlayer::msg_Track && ++tracks == 3)
            h->command(c_Stop, {0, 0});
    };
    h->insert(s_Medium);
    h->command(c_PlayLeftMost, {0});
    ASSERT_TRUE(h->runUntil([&] { return tracks >= 3; }, 60000));
    h->runFor(300);
    h.reset();
    ASSERT_TRUE(m_Service->finish());

    std::vector<double> out = qrn::test::left(qrn::test::readPcm(s_Dir + "/" + testName() + ".wav", 44));
    for (const char* name : {"01", "02"}) {
        const std::string ref = s_Dir + "/ref" + name + ".wav";
        shell("ffmpeg -v quiet -y -i " + s_Medium + "/a/" + name + ".mp3 -f wav -acodec pcm_s16le " + ref);
    }
    std::vector<double> one = qrn::test::left(qrn::test::readPcm(s_Dir + "/ref01.wav", 44));
    std::vector<double> two = qrn::test::left(qrn::test::readPcm(s_Dir + "/ref02.wav", 44));
    ASSERT_GT(one.size(), 48000u);
    ASSERT_GT(out.size(), one.size() + two.size() - 8000);
    const long lag1 = qrn::test::bestLag(out, one, 24000, -1000, 8000);
    const long base = static_cast<long>(one.size());
    const long lag2 = qrn::test::bestLag(out, two, 24000, base - 2000, base + 12000);
    const double snr1 = qrn::test::snrDb(out, one, lag1);
    const double snr2 = qrn::test::snrDb(out, two, lag2);
    std::printf("track 1: SNR %.1f dB (lag %ld); track 2: SNR %.1f dB (lag %ld)\n", snr1, lag1, snr2, lag2);
    EXPECT_GT(snr1, 80);
    EXPECT_GT(snr2, 80);
}

// A medium changed after it was read: a file and a folder swapped for links
// to files out of it. Playing them reads nothing outside (the player's check
// refuses them as unreadable files, reported and skipped; the outside
// files' access times, set into the past so that any read would move them,
// stay); a link within the medium, there from the start, plays.
TEST_F(FSPlayerTest, AMediumChangedAfterItWasReadNeverLeadsThePlayerOutOfIt)
{
    const std::string medium = s_Dir + "/" + testName();
    const std::string outside = s_Dir + "/" + testName() + "-outside";
    const std::string track = s_Medium + "/b/03.mp3";
    const std::string secret = s_Medium + "/a/01.mp3";
    shell("mkdir -p " + medium + "/s " + medium + "/sub " + medium + "/t " + outside + "/dir && cd " + medium +
          " && cp " + track + " s/a.mp3 && cp " + track + " s/b.mp3 && cp " + track + " sub/d.mp3 && cp " + track +
          " t/e.mp3 && ln -s ../t/e.mp3 s/c.mp3 && cp " + secret + " " + outside + "/x.mp3 && cp " + secret + " " +
          outside + "/dir/d.mp3 && touch -a -d 2000-01-01 " + outside + "/x.mp3 " + outside + "/dir/d.mp3");
    const auto accessed = [&](const std::string& path) {
        struct stat st{};
        EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
        return st.st_atime;
    };
    const auto played = [&] {
        Item* item = partition().getCurrentItem();
        return item == nullptr ? std::string() : item->getPath().substr(medium.size() + 1);
    };
    const time_t before = accessed(outside + "/x.mp3");
    h->insert(medium);
    h->uncork();
    ASSERT_TRUE(h->waitForIdleWorker());
    start(c_PlayLeftMost, {0});
    ASSERT_EQ("s/a.mp3", played());

    shell("cd " + medium + " && ln -sf " + outside + "/x.mp3 s/b.mp3 && mv sub sub.old && ln -s " + outside +
          "/dir sub");
    Play p = start(c_AdvanceTrack, {0, 1});
    EXPECT_EQ("s/c.mp3", played());
    EXPECT_EQ(1, p.failures);
    p = start(c_AdvanceTrack, {0, 1});
    EXPECT_EQ("t/e.mp3", played());
    EXPECT_EQ(1, p.failures);
    EXPECT_EQ(before, accessed(outside + "/x.mp3"));
    EXPECT_EQ(before, accessed(outside + "/dir/d.mp3"));
    shell("rm -rf " + medium + " " + outside);
}

// Another client of the decoder (a stream whose server answers and then
// drips its bytes) holds the decoder when a file is played: the play waits
// for the decoder for three times the corruption time and is not taken for
// a broken file. The stream's stop ends its read at once, and the waiting
// file then plays.
TEST_F(FSPlayerTest, APlayWaitingForAStreamThatHoldsTheDecoderPlaysWhenTheStreamStops)
{
    namespace ipc = qrn::common::ipc;
    namespace mdec = qrn::media::decoder;
    using qrn::media::upnp::test::ScriptedServer;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 100000\r\n\r\n";
    ScriptedServer drip([&](const ScriptedServer::Request&) {
        ScriptedServer::Reply reply;
        reply.bytes = head + std::string(100000, '\xff');
        reply.firstPiece = head.size();
        reply.pieceSize = 1;
        reply.pauseMs = 100;
        return reply;
    });
    h->player().setCorruptionTimeout(1000);
    h->uncork();
    h->insert(s_Medium);

    // 1: the stream holds the decoder; 2: asked to stop.
    std::atomic<int> phase(0);
    std::atomic<long> stopMs(-1);
    std::thread stream([&] {
        ipc::Object* mutex = ipc::getNamedObject(mdec::DECODER_MUTEX_NAME);
        ipc::Object* decoder = ipc::getNamedObject(mdec::PLAYER_END_NAME);
        ipc::Transfer grant;
        grant.init(nullptr, 0);
        if (mutex->receive(grant, 5000)) {
            RpcBuffer play(mdec::PLAY_REQUEST_SIZE);
            play.storeInt(mdec::dc_Play);
            mdec::DecoderJob job;
            job.m_Flags = mdec::DecoderJob::ReadTag;
            job.m_FileType = 1;
            job.m_Speed = mdec::SPEED_NORMAL;
            job.m_FileName = drip.getUrl("/drip.mp3");
            job.serialize(play);
            ipc::send(decoder, play);
            phase = 1;
            for (int i = 0; i < 3000 && phase != 2; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const auto asked = std::chrono::steady_clock::now();
            RpcBuffer stop(mdec::SMALL_REQUEST_SIZE);
            stop.storeInt(mdec::dc_Stop);
            ipc::send(decoder, stop);
            int32_t event = -1;
            ipc::Transfer received;
            do {
                received.init(&event, sizeof event);
            } while (decoder->receive(received, 10000) &&
                     event != mdec::makeDecoderEvent(mdec::ds_Stopped, mdec::sf_Requested));
            if (event == mdec::makeDecoderEvent(mdec::ds_Stopped, mdec::sf_Requested)) {
                stopMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - asked)
                                               .count());
            }
            mutex->release();
        }
        ipc::unlinkObject(decoder);
        ipc::unlinkObject(mutex);
    });
    EXPECT_TRUE(h->runUntil([&] { return phase != 0; }, 5000));
    const size_t from = h->messages().size();
    const auto count = [&](int32_t kind) {
        return std::count_if(h->messages().begin() + static_cast<long>(from), h->messages().end(),
                             [kind](const Message& m) { return m.kind == kind; });
    };
    h->command(c_PlayLeftMost, {0});
    h->runFor(3000);
    EXPECT_EQ(0, count(FSPlayer::msg_TrackError));
    EXPECT_EQ(0, count(FSPlayer::msg_AudioStarted));
    EXPECT_EQ("a/01.mp3", current());
    phase = 2;
    EXPECT_TRUE(h->runUntil([&] { return count(FSPlayer::msg_AudioStarted) > 0; }, 10000));
    stream.join();
    EXPECT_GE(stopMs.load(), 0) << "the stream's stop was not answered";
    EXPECT_LT(stopMs.load(), 2000) << "the stream's read held the decoder after its stop";
    EXPECT_EQ(0, count(FSPlayer::msg_TrackError));
    EXPECT_EQ("a/01.mp3", current());
}

// Languages change while the worker reads and sorts folders: a change is
// applied only between steps (ThreadSanitizer checks the ordering of names
// is never changed under a running step).
TEST_F(FSPlayerTest, LanguageChangesWhileFoldersAreRead)
{
    insertWideTree("wide", "1 40", 30, "\"Ä $f b.mp3\"");
    const char* const languages[] = {"de_DE", "sv_SE", "en_GB"};
    int changes = 0;
    ASSERT_TRUE(h->runUntil(
        [&] {
            h->setLanguage(languages[changes++ % 3]);
            return h->player().getCurrentOperation() == 0 && !h->player().getWorker().workerActive();
        },
        60000));
    EXPECT_GT(changes, 1);
    h->setLanguage("en_GB");
    EXPECT_EQ("en_GB", h->player().getSortPredicate().getLanguage());
    Group* root = partition().getRoot();
    ASSERT_EQ(40u, root->getNumItems());
    for (uint32_t i = 0; i < root->getNumItems(); ++i)
        EXPECT_EQ(30u, static_cast<Group*>(root->getChild(i))->getNumItems());
}

// Under memory pressure folders that nothing uses are unloaded; the folder
// a browser shows and the folder of the current track stay.
TEST_F(FSPlayerTest, MemoryPressureUnloadsIdleFolders)
{
    insertWideTree("many", "10 49", 20, "t$f.mp3");
    ASSERT_TRUE(h->waitForIdleWorker());
    Group* root = partition().getRoot();
    ASSERT_EQ(40u, root->getNumItems());
    for (uint32_t i = 0; i < root->getNumItems(); ++i)
        ASSERT_TRUE(root->getChild(i)->isRead());
    const int64_t shown = static_cast<int64_t>(root->getChild(7)->getId()) * 4 + 2;
    EXPECT_EQ(0, first(h->command(c_EnumListPath, {0, 0, 1, shown}, {false, false, false, true})));

    h->command(23, {0, 1});
    ASSERT_TRUE(h->waitForIdleWorker());
    uint32_t unloaded = 0;
    for (uint32_t i = 0; i < root->getNumItems(); ++i)
        unloaded += root->getChild(i)->getStatus() == Item::Unread ? 1 : 0;
    EXPECT_EQ(38u, unloaded);
    EXPECT_TRUE(root->getChild(0)->isRead());    // the current track's folder
    EXPECT_TRUE(root->getChild(7)->isRead());    // the browsed folder
    EXPECT_EQ(20, first(h->command(c_EnumGetPosition, {0})));
}

// The fast speed is the low 16 bits of ±256 × factor, also where the product
// does not fit into 32 bits.
TEST_F(FSPlayerTest, FastSpeedIsTheProductCutTo16Bits)
{
    h->insert(s_Medium);
    start(c_PlayLeftMost, {0});
    const struct {
        int32_t id;
        int64_t factor;
        int16_t speed;
    } cases[] = {
        {c_FastForward, 2, 512},
        {c_FastRewind, 2, -512},
        {c_FastForward, 0x800001, 256},         // 2^31 + 256
        {c_FastRewind, 0x800001, -256},         // -(2^31 + 256)
        {c_FastForward, -0x800001, -256},
        {c_FastForward, INT32_MAX, -256},       // 0x7FFFFFFF00
        {c_FastRewind, INT32_MIN, 0},           // 2^39
        {c_FastForward, 1, 256},
    };
    for (const auto& c : cases) {
        h->command(c.id, {0, c.factor});
        EXPECT_EQ(c.speed, h->player().getSpeed()) << c.id << " " << c.factor;
    }
}

// A partition that no longer plays answers the position it had when it
// stopped.
TEST_F(FSPlayerTest, StoppedPartitionAnswersItsStoredPosition)
{
    h->insert(s_Medium);
    start(c_PlayLeftMost, {0});
    RpcBuffer playing = h->command(c_QueryPosition, {0});
    playing.setPos(0);
    const int64_t id = playing.getInt64();
    const int32_t position = playing.getInt();
    const int32_t total = playing.getInt();
    EXPECT_EQ(partition().getCurrentEntryId(), id);
    EXPECT_EQ(2, total);

    h->command(c_Stop, {0, 0});
    h->runFor(200);
    ASSERT_EQ(-1, h->player().getPlayingPartition());
    RpcBuffer stopped = h->command(c_QueryPosition, {0});
    stopped.setPos(0);
    EXPECT_EQ(id, stopped.getInt64());
    EXPECT_GE(stopped.getInt(), position);
    EXPECT_EQ(total, stopped.getInt());
    EXPECT_FALSE(stopped.hasError());
    EXPECT_EQ(stopped.getSize(), stopped.getPos());
}

// Every command that drops an argument out of range says so in one line.
TEST_F(FSPlayerTest, DroppedArgumentsAreLogged)
{
    h->insert(s_Medium);
    auto backEnd = std::make_shared<qrn::hmi::i18n::test::RecordingLogBackEnd>();
    auto& manager = qrn::common::logging::LoggingManager::getInstance();
    manager.addLogBackEnd(backEnd);
    const struct {
        int32_t id;
        std::vector<int64_t> args;
        const char* line;
    } cases[] = {
        {c_Stop, {0, 0}, "c_Stop: partition 0 is not playing"},
        {c_SetMode, {1, 2}, "c_SetMode: no partition 1"},
        {c_PlayLeftMost, {1}, "c_PlayLeftMost: no partition 1"},
        {c_ResetMode, {-1, 0}, "resetMode: no partition -1"},
        {c_QueryPosition, {2}, "c_QueryPosition: no partition 2"},
        {c_EnumCheckEntry, {7, 0, 6}, "EnumCheckEntry: slot 7 out of range"},
        {c_Background, {0, 5}, "memory pressure level 5 out of range"},
        {c_Background, {0, -1}, "memory pressure level -1 out of range"},
    };
    for (const auto& c : cases) {
        std::vector<bool> wide(c.args.size(), false);
        if (c.id == c_EnumCheckEntry)
            wide[2] = true;
        h->command(c.id, c.args, wide);
    }
    manager.removeLogBackEnd(backEnd);
    for (const auto& c : cases)
        EXPECT_EQ(1, backEnd->count("test.usb.FSPlayer", 4, c.line)) << c.line;
}

// A language set while the worker ran the medium check waits; a newer one
// replaces it for good, with and without an eject in between.
TEST_F(FSPlayerTest, ReplacedLanguageDoesNotComeBack)
{
    for (const bool eject : {true, false}) {
        SCOPED_TRACE(eject);
        h->setLanguage("en_GB");
        h->startMediumCheck(s_Medium);
        h->setLanguage("de_DE");
        h->finishMediumCheck();
        if (eject) {
            h->eject();
        }
        h->setLanguage("fr_FR");
        EXPECT_EQ("fr_FR", h->player().getSortPredicate().getLanguage());
        if (eject) {
            h->insert(s_Medium);
        } else {
            h->player().activate();
        }
        ASSERT_TRUE(h->waitForIdleWorker());
        h->runFor(100);
        EXPECT_EQ("fr_FR", h->player().getSortPredicate().getLanguage());
        h->eject();
    }
}

// Command 12 while the worker reads a large card in the medium check: the
// partitions and the database requests stay on the task thread until the
// task has seen the check end (ThreadSanitizer), and the card then opens
// and reports its database.
TEST_F(FSPlayerTest, DeleteDatabasesDuringTheMediumCheckLeavesTheCheckAlone)
{
    const std::string large = s_Dir + "/large";
    shell("mkdir -p " + large + " && cd " + large + " && for i in $(seq 1 1000); do echo $i > t$i.mp3; done");
    const char* root = std::getenv("QRN_ROOT");
    const std::string saved = root != nullptr ? root : "";
    ::setenv("QRN_ROOT", (s_Dir + "/root").c_str(), 1);
    ASSERT_TRUE(h->enableDatabase());
    h->startMediumCheck(large);
    EXPECT_EQ(1, first(h->command(12)));
    h->finishMediumCheck();
    ASSERT_TRUE(h->player().isAnyPartitionReady());
    const size_t from = h->messages().size();
    h->player().activate();
    // The database reports itself (Message 23) once it has been opened.
    EXPECT_LE(0, h->waitForMessage(23, from, 30000, 0));
    h->eject();
    if (root != nullptr) {
        ::setenv("QRN_ROOT", saved.c_str(), 1);
    } else {
        ::unsetenv("QRN_ROOT");
    }
}
