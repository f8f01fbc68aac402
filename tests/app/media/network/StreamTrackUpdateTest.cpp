// The track changer inside the network task after a server reported changed
// content: the Updater's three results (no change, the item moved within its
// folder, its URL changed) and a track whose item is gone, which is never
// replaced by whatever now stands at its position; and after the server of
// the track left the list, while no task ran or during one. Also the path
// to the current track (command 101) and its play container, by kind of
// track.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/network/Playlist.h"
#include "app/media/network/PlaylistEntry.h"
#include "app/media/network/ServerInstance.h"
#include "app/media/network/ServerList.h"
#include "tests/app/media/network/FakeContentDirectory.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tools/netplay/NetworkTaskHarness.h"

using namespace qrn::halden2::media::network;
using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::network::test::FakeContentDirectory;

namespace {

const uint32_t TRACK_KEY = 7;
const uint32_t TRACK_LIMIT_MS = 30000;

// Folders by id, each a list of (id, URL); an empty URL marks a folder.
struct Tree {
    std::mutex mutex;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> folders;

    void answer(const std::string& id, bool metadata, uint32_t start, uint32_t count, std::string& body,
                uint32_t& total)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (metadata) {
            body = "<container id=\"" + id + "\" parentID=\"0\"><dc:title>" + id +
                   "</dc:title><upnp:class>object.container.storageFolder</upnp:class></container>";
            total = 1;
            return;
        }
        const auto found = folders.find(id);
        if (found == folders.end())
            return;
        total = static_cast<uint32_t>(found->second.size());
        for (uint32_t n = start; n < total && (count == 0 || n - start < count); ++n) {
            const auto& child = found->second[n];
            if (child.second.empty()) {
                body += "<container id=\"" + child.first + "\" parentID=\"" + id + "\"><dc:title>" + child.first +
                        "</dc:title><upnp:class>object.container.storageFolder</upnp:class></container>";
            } else {
                body += "<item id=\"" + child.first + "\" parentID=\"" + id + "\"><dc:title>" + child.first +
                        "</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
                        "<res protocolInfo=\"http-get:*:audio/mpeg:*\">" + child.second + "</res></item>";
            }
        }
    }
    void set(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& children)
    {
        std::lock_guard<std::mutex> lock(mutex);
        folders[folder] = children;
    }
};

std::string url(const std::string& name)
{
    return "http://192.168.3.4:8200/" + name + ".mp3";
}

class StreamTrackUpdateTest : public ::testing::Test {
protected:
    StreamTrackUpdateTest() : m_Tree(std::make_shared<Tree>()), m_Harness(nullptr, false)
    {
        m_Tree->set("0", {{"A", ""}, {"B", ""}});
        m_Tree->set("A", {{"a0", url("a0")}, {"a1", url("a1")}, {"a2", url("a2")}});
        m_Tree->set("B", {{"b0", url("b0")}});
        std::shared_ptr<Tree> tree = m_Tree;
        EXPECT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            DeviceInfo info(TRACK_KEY, 1, "Server", "uuid:update");
            info.address.parse("192.168.3.4:8200");
            auto* cd = new FakeContentDirectory(
                [tree](const std::string& id, bool m, uint32_t s, uint32_t c, std::string& b, uint32_t& t) {
                    tree->answer(id, m, s, c, b, t);
                });
            task.getServerList(context).add(context, new ServerInstance(info, cd, false));
        }));
    }

    StreamLocation track()
    {
        StreamLocation out;
        EXPECT_TRUE(m_Harness.runUntil(
            [&] {
                bool settled = false;
                EXPECT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
                    StreamTrackChanger& changer = task.getTrackChanger(context);
                    settled = changer.getTrackState() != StreamTrackChanger::Transitioning;
                    out = changer.getLocation();
                }));
                return settled;
            },
            TRACK_LIMIT_MS));
        return out;
    }
    StreamRange range()
    {
        StreamRange out;
        EXPECT_TRUE(m_Harness.runOnTask(
            [&](TaskContext& context, NetworkTask& task) { out = task.getTrackChanger(context).getRange(); }));
        return out;
    }
    // Folder A, the root's first.
    static BrowserPath pathA()
    {
        BrowserPath path;
        PathItem item;
        item.index = 0;
        item.m_Availability = BrowserPath::HaveIndex;
        path.append(item);
        return path;
    }
    void playA(uint32_t index)
    {
        ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            task.getTrackChanger(context).setServerLocation(context, TRACK_KEY, pathA(), index);
        }));
        ASSERT_EQ("a" + std::to_string(index), track().objectId);
    }
    void contentChanged()
    {
        ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            ServerInstance* server = task.getServerList(context).findByKey(context, TRACK_KEY);
            ASSERT_NE(nullptr, server);
            task.getTrackChanger(context).serverContentChanged(context, *server);
        }));
    }
    size_t entryMessages()
    {
        size_t count = 0;
        for (const auto& m : m_Harness.messages())
            count += m.kind == 10 ? 1 : 0;
        return count;
    }

    // The Updater's results as it logs them, in order.
    std::vector<std::string> updaterResults()
    {
        std::vector<std::string> out;
        for (const auto& record : m_Log.backEnd().records()) {
            const std::string text = qrn::test::plainLogText(record.text);
            const size_t at = text.find("Updater: ");
            if (at != std::string::npos)
                out.push_back(text.substr(at));
        }
        return out;
    }

    // Before the harness: the task logs into it until the harness is gone.
    qrn::test::ScopedLogCapture m_Log;
    std::shared_ptr<Tree> m_Tree;
    NetworkTaskHarness m_Harness;
};

TEST_F(StreamTrackUpdateTest, NoChangeMovedItemAndChangedUrl)
{
    playA(1);
    m_Harness.runUntil([&] { return entryMessages() >= 1; }, TRACK_LIMIT_MS);
    m_Harness.messages().clear();

    // Nothing changed: no report.
    contentChanged();
    ASSERT_TRUE(m_Harness.runUntil([&] { return updaterResults().size() == 1; }, TRACK_LIMIT_MS));
    StreamLocation now = track();
    EXPECT_EQ(1u, now.index);
    EXPECT_EQ(url("a1"), now.url);

    // The item moved within its folder: found by its id, the new position
    // is reported as a new entry id and the track stays.
    m_Tree->set("A", {{"n0", url("n0")}, {"a0", url("a0")}, {"a1", url("a1")}, {"a2", url("a2")}});
    contentChanged();
    ASSERT_TRUE(m_Harness.runUntil([&] { return entryMessages() >= 1; }, TRACK_LIMIT_MS));
    now = track();
    EXPECT_EQ("a1", now.objectId);
    EXPECT_EQ(2u, now.index);
    EXPECT_EQ(4u, now.count);

    // The same item with another URL: a track change.
    m_Tree->set("A", {{"n0", url("n0")}, {"a0", url("a0")}, {"a1", url("a1-new")}, {"a2", url("a2")}});
    contentChanged();
    ASSERT_TRUE(m_Harness.runUntil([&] { return track().url == url("a1-new"); }, TRACK_LIMIT_MS));
    EXPECT_EQ("a1", track().objectId);
    ASSERT_TRUE(m_Harness.runUntil([&] { return updaterResults().size() == 3; }, TRACK_LIMIT_MS));
    EXPECT_EQ((std::vector<std::string>{"Updater: no change", "Updater: ID change", "Updater: track change"}),
              updaterResults());
}

TEST_F(StreamTrackUpdateTest, GoneItemIsNotReplacedByTheItemAtItsPosition)
{
    // The range is folder B; the track is A's second item.
    ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
        task.getTrackChanger(context).setRange(context, {8, 8 * TRACK_KEY + 1, 8 * (128 * 1) + 3});
    }));
    track();
    ASSERT_EQ(StreamRange::ServerFolder, range().kind);
    playA(1);
    // a1 is gone; another item stands at its position.
    m_Tree->set("A", {{"z0", url("z0")}, {"z1", url("z1")}});
    contentChanged();
    // Lost: the range goes back to the root and its first track plays.
    ASSERT_TRUE(m_Harness.runUntil([&] { return range().kind == StreamRange::Root; }, TRACK_LIMIT_MS));
    EXPECT_EQ(std::vector<std::string>{"Updater: track lost"}, updaterResults());
    const StreamLocation now = track();
    EXPECT_NE("z1", now.objectId);
    EXPECT_EQ("z0", now.objectId);
}

// The server of the track leaves: with no task running the range goes back
// to the root at once and the root's first track is looked for; during a
// task the recovery waits for its end and is skipped when it found a track.
TEST_F(StreamTrackUpdateTest, ServerLossGoesBackToTheRootUnlessATaskFoundATrack)
{
    auto serverRemoved = [&] {
        ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            ServerInstance* server = task.getServerList(context).findByKey(context, TRACK_KEY);
            ASSERT_NE(nullptr, server);
            task.getTrackChanger(context).serverRemoved(context, *server);
        }));
    };
    ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
        task.getTrackChanger(context).setRange(context, {8, 8 * TRACK_KEY + 1, 8 * (128 * 1) + 3});
    }));
    playA(1);

    // During a task that finds a track (the server leaves right after the
    // request started it): the range stays folder B.
    ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
        StreamTrackChanger& changer = task.getTrackChanger(context);
        changer.setServerLocation(context, TRACK_KEY, pathA(), 2);
        ASSERT_EQ(StreamTrackChanger::Transitioning, changer.getTrackState());
        changer.serverRemoved(context, *task.getServerList(context).findByKey(context, TRACK_KEY));
    }));
    EXPECT_EQ("a2", track().objectId);
    EXPECT_EQ(StreamRange::ServerFolder, range().kind);

    // No task: back to the root, whose first track (the server is still
    // listed here) is a0.
    serverRemoved();
    ASSERT_TRUE(m_Harness.runUntil([&] { return range().kind == StreamRange::Root; }, TRACK_LIMIT_MS));
    EXPECT_EQ("a0", track().objectId);
}

// Entry records as "type id name second value", one per entry, after the
// count.
std::vector<std::string> pathRecords(RpcBuffer& reply)
{
    std::vector<std::string> out;
    const int32_t count = reply.getInt();
    for (int32_t n = 0; n < count && !reply.hasError(); ++n) {
        const int32_t type = reply.getInt();
        const int64_t id = reply.getInt64();
        const std::string name = reply.getString();
        const std::string second = reply.getString();
        const int32_t value = reply.getInt();
        out.push_back(std::to_string(type) + " " + std::to_string(id) + " " + name + " " + second + " " +
                      std::to_string(value));
    }
    EXPECT_FALSE(reply.hasError());
    return out;
}

TEST_F(StreamTrackUpdateTest, CurrentPathAndPlayContainerByKindOfTrack)
{
    const std::string root = "4 8 / Root of all evil 0";
    struct Container {
        bool has = false;
        std::string containerId, objectId, trackUrl, transportUri;
        int32_t index = -9, count = -9;
    };
    struct Row {
        const char* kind;
        std::function<void(TaskContext&, NetworkTask&)> choose;
        std::vector<std::string> path;
        Container container;
    };
    auto pushed = [](TaskContext& context, NetworkTask& task) {
        std::unique_ptr<Playlist> list(new Playlist);
        list->addNewEntry(new PlaylistEntry("First", "http://192.0.2.1:9/one.mp3"));
        list->addNewEntry(new PlaylistEntry("", "http://192.0.2.1:9/two.mp3"));
        task.setPlaylist(context, std::move(list), false);
        // The second entry: the container counts positions from 0.
        task.getTrackChanger(context).setPlaylistPosition(context, 1);
    };
    auto item = [](TaskContext& context, NetworkTask& task) {
        task.getTrackChanger(context).setServerLocation(context, TRACK_KEY, pathA(), 2);
    };
    auto direct = [](TaskContext& context, NetworkTask& task) {
        task.getTrackChanger(context).setLocationUrl(context, "http://192.0.2.1:9/live.flac");
    };
    Container none;
    Container entry;
    entry.has = true;
    entry.trackUrl = entry.transportUri = "http://192.0.2.1:9/two.mp3";
    entry.index = 1;
    entry.count = 2;
    Container server;
    server.has = true;
    server.containerId = "A";
    server.objectId = "a2";
    server.trackUrl = url("a2");
    // The UDN's colon percent-encoded in lower-case hex; the stand-in
    // server has no ContentDirectory service id.
    server.transportUri = "dlna-playcontainer://uuid%3aupdate?sid=&cid=A&fid=a2&fii=2";
    server.index = 2;
    server.count = 3;
    Container url1;
    url1.has = true;
    url1.trackUrl = url1.transportUri = "http://192.0.2.1:9/live.flac";
    url1.index = 0;
    url1.count = 1;
    const Row rows[] = {
        {"no track", nullptr, {root}, none},
        {"pushed entry", pushed, {root, "3 16 Shared Audio Queue Shared Audio Queue 0"}, entry},
        // The server's entry, then one per folder (depth, index, type, title).
        {"server item", item, {root, "4 " + std::to_string(8 * TRACK_KEY + 1) + " Server 7.1 0", "4 3 A A 0"}, server},
        {"direct URL", direct, {root}, url1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        if (row.choose) {
            ASSERT_TRUE(m_Harness.runOnTask(row.choose));
        }
        track();
        RpcBuffer reply;
        ASSERT_TRUE(m_Harness.call(101, RpcBuffer(), reply));
        EXPECT_EQ(row.path, pathRecords(reply));
        Container got;
        ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            got.has = task.getTrackChanger(context).getPlayContainer(context, got.containerId, got.objectId,
                                                                     got.trackUrl, got.transportUri, got.index,
                                                                     got.count);
        }));
        EXPECT_EQ(row.container.has, got.has);
        if (!row.container.has)
            continue;
        EXPECT_EQ(row.container.containerId, got.containerId);
        EXPECT_EQ(row.container.objectId, got.objectId);
        EXPECT_EQ(row.container.trackUrl, got.trackUrl);
        EXPECT_EQ(row.container.transportUri, got.transportUri);
        EXPECT_EQ(row.container.index, got.index);
        EXPECT_EQ(row.container.count, got.count);
    }
}

}
