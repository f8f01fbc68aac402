// The tablet player's arithmetic (track jumps, volumes, play modes, the
// play-container URI) and its handling of command payloads it cannot use,
// with the task runner driven by a wait loop as the network task drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/media/common/task/MessageQueue.h"
#include "app/media/network/FailureReporter.h"
#include "app/media/network/RendererList.h"
#include "app/media/network/ServerList.h"
#include "app/media/network/TabletPlayer.h"
#include "app/media/network/TaskRunner.h"
#include "common/ipc/Ipc.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/upnp/TextUtils.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace ipc = qrn::common::ipc;
using qrn::common::ipc::RpcBuffer;
using namespace qrn::halden2::media::network;

// Tracks count from 1 and jumps wrap at both ends. Three back from track 2 of 10 goes 1, 10, 9,
// that is ((2 - 1 - 3) mod 10) + 1 with a remainder that is not negative. An empty list and a
// current track of 0 both give track 1, whatever the count.
TEST(TabletPlayerArithmetic, TrackJumps)
{
    struct Row {
        int32_t count;
        uint32_t track, tracks, target;
    };
    // The last two rows guard the width of the sum. INT32_MIN leaves -2 modulo 7, raised to 5, so
    // the target is 6. The INT32_MAX row adds up to 6147483646, which no longer fits 32 bits, and
    // must give 2147483646.
    const Row rows[] = {
        {-3, 2, 10, 9}, {25, 10, 10, 5}, {3, 2, 0, 1},  {3, 0, 10, 1},  {0, 4, 10, 4},
        {-10, 1, 10, 1}, {-11, 1, 10, 10}, {2, 9, 10, 1}, {INT32_MIN, 1, 7, 1 + static_cast<uint32_t>((INT32_MIN % 7 + 7) % 7)},
        {INT32_MAX, 4000000000u, 4000000001u, static_cast<uint32_t>((int64_t(INT32_MAX) + 3999999999LL) % 4000000001LL + 1)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.target, TabletPlayer::advanceTarget(row.count, row.track, row.tracks))
            << row.count << " at " << row.track << " of " << row.tracks;
}

// The value is in thousandths of the maximum and is added to the current volume when relative. The
// result is held within 0 and the maximum, while the last argument receives the sum before that.
TEST(TabletPlayerArithmetic, Volumes)
{
    struct Row {
        int32_t value;
        uint16_t maximum;
        bool relative;
        uint16_t current;
        uint16_t volume;
        int32_t unclamped;
    };
    // Fractions are cut toward zero: 999 of 100 gives 99, and -5 of 100 is -0.5, which leaves 30
    // at 30, where rounding down would give 29. A relative 200 at 90 of 100 yields 110 unclamped
    // and 100 as the volume.
    const Row rows[] = {
        {500, 100, false, 0, 50, 50},    {1000, 100, false, 0, 100, 100}, {-200, 100, true, 30, 10, 10},
        {-1000, 100, true, 50, 0, -50},  {999, 100, false, 0, 99, 99},    {-5, 100, true, 30, 30, 30},
        {1000, 65535, true, 65535, 65535, 131070}, {200, 100, true, 90, 100, 110}, {1, 1, false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        int32_t unclamped = 0;
        EXPECT_EQ(row.volume, TabletPlayer::volumeTarget(row.value, row.maximum, row.relative, row.current, &unclamped))
            << row.value << " of " << row.maximum;
        EXPECT_EQ(row.unclamped, unclamped) << row.value << " of " << row.maximum;
    }
}

TEST(TabletPlayerArithmetic, PlayModesAndThePlayContainerUri)
{
    // Several codes share one text, so the text cannot be turned back into the code that was sent.
    const std::vector<std::pair<int32_t, const char*>> modes = {
        {0, "REPEAT_ALL"}, {3, "REPEAT_ALL"}, {4, "REPEAT_ONE"}, {20, "REPEAT_ONE"}, {5, "NORMAL"},
        {21, "NORMAL"},    {16, "SHUFFLE"},   {18, "SHUFFLE"},   {19, "SHUFFLE"},
    };
    for (const auto& mode : modes)
        EXPECT_STREQ(mode.second, TabletPlayer::playModeText(mode.first)) << mode.first;
    // Codes between and beyond the known ones give a null pointer, not a default text, so a caller
    // has to test the result before using it.
    for (int32_t code : {6, 15, 22, -1, 1000})
        EXPECT_EQ(nullptr, TabletPlayer::playModeText(code)) << code;

    // The ids are escaped one by one before they are joined, with lower-case hex digits: the colon
    // becomes %3a and the dollar sign %24. The separators between the parameters stay as they are.
    const std::string uri = TabletPlayer::playContainerUri("uuid:4d696e69-444c-164e", "urn:upnp-org:serviceId:ContentDirectory",
                                                           "64$1", "64$1$2", 2);
    EXPECT_EQ("dlna-playcontainer://uuid%3a4d696e69-444c-164e?sid=urn%3aupnp-org%3aserviceId%3aContentDirectory"
              "&cid=64%241&fid=64%241%242&fii=2",
              uri);
    // Ids with the URI's own separators come back whole after decoding.
    const std::string odd = TabletPlayer::playContainerUri("u", "s", "a&fid=b?c", "x/y z", 0);
    // The 5 skips the text "&cid=" itself. Searching for the next "&fid=" finds the real parameter
    // only because the ampersand inside the container id was escaped; otherwise the cut would end
    // after "a".
    const size_t cid = odd.find("&cid=") + 5;
    EXPECT_EQ("a&fid=b?c", qrn::media::upnp::percentDecode(odd.substr(cid, odd.find("&fid=") - cid)));
}

namespace {

// The renderer and server lists both want a listener at construction. One object with empty
// callbacks serves both, as these tests look only at the player's log.
class NoListener : public RendererListListener, public ServerListListener {
public:
    void rendererListChanged(TaskContext&) override {}
    void serverContentChanged(TaskContext&, ServerInstance&) override {}
    void serverRemoved(TaskContext&, ServerInstance&) override {}
    void serverListChanged(TaskContext&) override {}
};

const char* const LOGGER = "qrn.media.net.Tablet.Player";

// Members are built in the order of their declaration, so the capture is in place before anything
// can log, and the listener, runner, lists and queue exist before the player that is handed them.
// Keep that order when adding members.
class TabletPlayerTest : public ::testing::Test {
protected:
    TabletPlayerTest()
        : m_Capture(qrn::common::logging::LogConfig::parse("1")), m_Runner("qrn.media.net.Worker"),
          m_Renderers("qrn.media.net.RendererList", m_Listener, m_Runner),
          m_Servers("qrn.media.net.ServerList", m_Listener, m_Runner), m_Reporter(nullptr),
          m_Player("qrn.media.net", m_Renderers, m_Servers, m_Runner, m_Queue, m_Reporter)
    {
        m_Runner.start();
    }
    // The runner is stopped in the destructor's body, while the lists and the player are still
    // alive; the members are destroyed only afterwards.
    ~TabletPlayerTest() override { m_Runner.stop(); }

    // Returns everything logged under the player's logger since the fixture was built, not just
    // what is new since the last call.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const auto& r : m_Capture.backEnd().recordsOf(LOGGER))
            out.push_back(qrn::test::plainLogText(r.text));
        return out;
    }

    // Serves the runner as the network task's loop does until `count`
    // lines are logged (or 10 s pass).
    std::vector<std::string> awaitLines(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (lines().size() < count && std::chrono::steady_clock::now() < end) {
            // The short wait lets the loop look at the log and the deadline again even if no
            // transfer arrives. Handing each transfer to the runner is what moves posted tasks on;
            // without it the missing-endpoint lines would not appear.
            ipc::Transfer* transfer = ipc::wait(20);
            if (transfer != nullptr)
                m_Runner.check(m_Context, transfer);
        }
        // A timeout returns what there is, so the caller must check the count before it indexes.
        return lines();
    }

    qrn::test::ScopedLogCapture m_Capture;
    NoListener m_Listener;
    TaskContext m_Context;
    TaskRunner m_Runner;
    RendererList m_Renderers;
    ServerList m_Servers;
    qrn::halden2::media::common::MessageQueue m_Queue;
    FailureReporter m_Reporter;
    TabletPlayer m_Player;
};

}

// Payloads the player cannot use post nothing; a renderer that is not in
// the list is found missing by the task, without network traffic.
TEST_F(TabletPlayerTest, UnusablePayloadsAndMissingEndpoints)
{
    RpcBuffer speed;
    speed.storeString("1.0");
    speed.storeInt(0);
    m_Player.handleSetPlaySpeed(m_Context, speed);
    RpcBuffer mode;
    mode.storeString("1.0");
    mode.storeInt(6);
    m_Player.handleSetMode(m_Context, mode);
    RpcBuffer shortPath;
    shortPath.storeString("1.0");
    shortPath.storeString("64$1$2");
    shortPath.storeInt(75);
    // The path announces three texts but only two follow, which the handler reports as 2 instead
    // of 3.
    shortPath.storeInt(3);
    shortPath.storeString("5.0");
    shortPath.storeString("64");
    m_Player.handleSetEntry(m_Context, shortPath);
    // Not in the list: nothing posted, nothing logged.
    RpcBuffer volume;
    // This command comes before the pause, so a line logged for it would shift the expected lines
    // below.
    volume.storeString("1.0");
    volume.storeInt(0);
    volume.storeInt(500);
    m_Player.handleSetVolume(m_Context, volume);
    RpcBuffer pause;
    // Pausing involves no server, hence the empty second name in its log line.
    pause.storeString("7.1");
    m_Player.handlePause(m_Context, pause);
    RpcBuffer entry;
    entry.storeString("7.1");
    entry.storeString("64$1$2");
    entry.storeInt(-1);
    // Here the count matches the two texts that follow, so the payload is accepted and the task
    // gets to look for both endpoints: the renderer 7.1 and the server 5.0, the first text of the
    // path.
    entry.storeInt(2);
    entry.storeString("5.0");
    entry.storeString("64$1");
    m_Player.handleSetEntry(m_Context, entry);

    const std::vector<std::string> logged = awaitLines(5);
    ASSERT_EQ(5u, logged.size());
    EXPECT_EQ("nc_SetRendererPlaySpeed: couldn't' handle speed 0", logged[0]);
    EXPECT_EQ("nc_SetRendererMode: couldn't' handle mode 6", logged[1]);
    EXPECT_EQ("nc_SetRendererEntry: path too short: 2 instead of 3", logged[2]);
    EXPECT_EQ("Couldn't find endpoints: \"7.1\", \"\"", logged[3]);
    EXPECT_EQ("Couldn't find endpoints: \"7.1\", \"5.0\"", logged[4]);
}
