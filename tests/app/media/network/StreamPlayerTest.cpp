// The stream player and track changer inside the network task: a pushed
// playlist of tracks the decoder may not open stops after one whole pass
// (its stop limit is its size, 150 as well as 3) instead of spinning, one
// such entry stops at once, play starts again, a refused direct URL becomes
// the track unresolved, the player's states follow activate, play, stop and
// deactivate, and a seamless re-push keeps the current entry while a plain
// one starts at the first.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/media/network/EntryIds.h"
#include "app/media/network/Playlist.h"
#include "app/media/network/PlaylistEntry.h"
#include "app/media/network/PlaylistParser.h"
#include "app/media/network/StreamLocation.h"
#include "common/ipc/RpcBuffer.h"
#include "tools/netplay/NetworkTaskHarness.h"

using namespace qrn::halden2::media::network;
using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;

namespace {

const uint32_t LIMIT_MS = 30000;

class StreamPlayerTest : public ::testing::Test {
protected:
    StreamPlayerTest() : m_Harness(nullptr, false) {}

    void push(const std::string& text, bool seamless)
    {
        PlaylistParser parser;
        parser.append(text.data(), text.size());
        std::shared_ptr<Playlist> list(parser.finish().release());
        ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            task.setPlaylist(context, std::unique_ptr<Playlist>(new Playlist), true);
            std::unique_ptr<Playlist> copy(new Playlist);
            copy->merge(*list);
            task.setPlaylist(context, std::move(copy), seamless);
        }));
    }

    struct Snapshot {
        int32_t player = -1;
        int32_t trackState = -1;
        StreamLocation track;
    };
    Snapshot snapshot()
    {
        Snapshot out;
        EXPECT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            out.player = task.getPlayer(context).getState();
            out.trackState = task.getTrackChanger(context).getTrackState();
            out.track = task.getTrackChanger(context).getLocation();
        }));
        return out;
    }
    bool waitFor(int32_t playerState)
    {
        return m_Harness.runUntil(
            [&] {
                const Snapshot now = snapshot();
                return now.player == playerState && now.trackState != StreamTrackChanger::Transitioning;
            },
            LIMIT_MS);
    }
    bool command(int32_t id, std::initializer_list<int32_t> values = {})
    {
        RpcBuffer arguments;
        for (int32_t v : values)
            arguments.storeInt(v);
        RpcBuffer reply;
        return m_Harness.call(id, arguments, reply);
    }
    std::set<uint64_t> entriesReported() const
    {
        std::set<uint64_t> ids;
        for (const Message& m : const_cast<NetworkTaskHarness&>(m_Harness).messages()) {
            if (m.kind == 10)
                ids.insert(static_cast<uint32_t>(m.value) | static_cast<uint64_t>(static_cast<uint32_t>(m.value2)) << 32);
        }
        return ids;
    }

    NetworkTaskHarness m_Harness;
};

TEST_F(StreamPlayerTest, ListOfRefusedEntriesStopsAfterOnePassAndPlayStartsAgain)
{
    push("#EXTM3U\r\n/music/local.mp3\r\nfile:///etc/passwd\r\nhttp://127.0.0.1:9/x.mp3\r\n", false);
    ASSERT_TRUE(command(21));
    ASSERT_TRUE(command(2));
    ASSERT_TRUE(waitFor(StreamPlayer::ActiveStop));
    const Snapshot stopped = snapshot();
    EXPECT_EQ(StreamLocation::PlaylistEntry, stopped.track.kind);
    // Every entry was tried once.
    const std::set<uint64_t> expected = {makeEntryId(TagPlaylistEntry, 1), makeEntryId(TagPlaylistEntry, 2),
                                         makeEntryId(TagPlaylistEntry, 3)};
    for (uint64_t id : expected)
        EXPECT_EQ(1u, entriesReported().count(id)) << id;

    // Play tries again and stops again.
    m_Harness.messages().clear();
    ASSERT_TRUE(command(2));
    ASSERT_TRUE(m_Harness.runUntil([&] { return entriesReported().size() >= 2; }, LIMIT_MS));
    ASSERT_TRUE(waitFor(StreamPlayer::ActiveStop));
}

// The stop limit is the list's size, however long the list: all 150
// entries of a pushed list get their chance before the player stops.
// (A pass over refused entries takes about 75 ms per entry, too long for
// 150 here; the three-entry list above shows the pass.)
TEST_F(StreamPlayerTest, StopLimitOfAPushedListIsItsSize)
{
    std::string text;
    for (int n = 0; n < 150; ++n)
        text += "http://192.0.2.1:9/" + std::to_string(n) + ".mp3\n";
    push(text, false);
    ASSERT_TRUE(m_Harness.runUntil(
        [&] { return snapshot().track.kind == StreamLocation::PlaylistEntry; }, LIMIT_MS));
    int32_t limit = 0;
    ASSERT_TRUE(m_Harness.runOnTask(
        [&](TaskContext& context, NetworkTask& task) { limit = task.getTrackChanger(context).unplayableLimit(); }));
    EXPECT_EQ(150, limit);
}

TEST_F(StreamPlayerTest, SingleRefusedEntryStopsAtOnce)
{
    push("http://127.0.0.1:9/only.mp3\n", false);
    ASSERT_TRUE(command(21));
    ASSERT_TRUE(command(2));
    ASSERT_TRUE(waitFor(StreamPlayer::ActiveStop));
    EXPECT_EQ(1, snapshot().track.entryId);
}

// A direct URL the gate refuses becomes the track as it was given, with no
// file type, for the decoder control to refuse when it is played: the
// earlier track never stands in for it. An http URL without a port is
// port 80 and plays.
TEST_F(StreamPlayerTest, RefusedDirectUrlBecomesTheTrackUnresolved)
{
    push("#EXTINF:1,First\nhttp://192.0.2.1:9/a.mp3\n", false);
    ASSERT_TRUE(m_Harness.runUntil([&] { return snapshot().track.kind == StreamLocation::PlaylistEntry; }, LIMIT_MS));
    EXPECT_EQ("First", snapshot().track.tags.getTitle());
    const struct {
        const char* url;
        int32_t fileType;
    } cases[] = {
        {"http://127.0.0.1:9/x.mp3", 0},     {"file:///etc/passwd", 0}, {"http://host.example:80/a.mp3", 0},
        {"ftp://192.0.2.1:21/a.mp3", 0},     {"dlna-playcontainer://uuid%3Anone?sid=x&cid=1&fid=2&fii=0", 0},
        {"http://192.0.2.1:9/b.flac", 10},   {"http://192.0.2.1/c.mp3", 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            task.getTrackChanger(context).setLocationUrl(context, c.url);
        }));
        ASSERT_TRUE(m_Harness.runUntil(
            [&] { return snapshot().trackState != StreamTrackChanger::Transitioning && snapshot().track.url == c.url; },
            LIMIT_MS))
            << c.url << " track " << snapshot().track.url;
        const Snapshot after = snapshot();
        EXPECT_EQ(StreamLocation::DirectUrl, after.track.kind) << c.url;
        EXPECT_EQ(c.fileType, after.track.fileType) << c.url;
    }
}

TEST_F(StreamPlayerTest, StatesByOperationWithoutTrack)
{
    // Nothing to play: activate looks for the first track and finds none.
    EXPECT_EQ(StreamPlayer::InactiveStop, snapshot().player);
    ASSERT_TRUE(command(2));
    EXPECT_EQ(StreamPlayer::InactivePlay, snapshot().player);
    ASSERT_TRUE(command(3, {0, 0}));
    EXPECT_EQ(StreamPlayer::InactiveStop, snapshot().player);
    ASSERT_TRUE(command(21));
    ASSERT_TRUE(waitFor(StreamPlayer::ActiveStop));
    ASSERT_TRUE(command(22));
    EXPECT_EQ(StreamPlayer::InactiveStop, snapshot().player);
}


TEST_F(StreamPlayerTest, RePushKeepsTheCurrentEntryOnlyWhenSeamless)
{
    auto pushUris = [&](const std::vector<std::string>& names, bool seamless) {
        std::unique_ptr<Playlist> list(new Playlist);
        for (const std::string& name : names)
            list->addNewEntry(new PlaylistEntry("", "http://192.0.2.1:9/" + name + ".mp3"));
        ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            task.setPlaylist(context, std::move(list), seamless);
        }));
    };
    auto current = [&] {
        EXPECT_TRUE(m_Harness.runUntil(
            [&] { return snapshot().trackState != StreamTrackChanger::Transitioning; }, LIMIT_MS));
        const Snapshot now = snapshot();
        EXPECT_EQ(StreamLocation::PlaylistEntry, now.track.kind);
        return now.track.entryId;
    };
    pushUris({"a", "b", "c"}, false);
    EXPECT_EQ(1, current());
    ASSERT_TRUE(m_Harness.runOnTask(
        [&](TaskContext& context, NetworkTask& task) { task.getTrackChanger(context).setPlaylistPosition(context, 1); }));
    EXPECT_EQ(2, current());
    const struct {
        std::vector<std::string> names;
        bool seamless;
        int32_t entryId;
        const char* uri;
    } rows[] = {
        // Appended, seamless: b plays on with its id.
        {{"a", "b", "c", "d"}, true, 2, "b"},
        {{"a", "b", "c", "d"}, true, 2, "b"},
        // Inserted before it: b keeps its id at its new position.
        {{"z", "a", "b", "c", "d"}, true, 2, "b"},
        // The same list without the flag starts again at the first entry.
        {{"z", "a", "b", "c", "d"}, false, 5, "z"},
        // The current entry gone: the entry now at its position.
        {{"y", "a", "b"}, true, 6, "y"},
    };
    for (const auto& row : rows) {
        pushUris(row.names, row.seamless);
        EXPECT_EQ(row.entryId, current()) << row.uri;
        EXPECT_EQ(std::string("http://192.0.2.1:9/") + row.uri + ".mp3", snapshot().track.url);
    }
}

}
