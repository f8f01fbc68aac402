// The stream browsers' commands (200 to 255) in the network task, with
// servers whose ContentDirectory answers from a table: the states each
// list-path request leads to and what every command answers in them, the
// completions owed while a folder loads (the worker held busy), the
// messages for changed lists, lost servers and changed content, and the
// places that set-range and play-entry ids name. (A real server's folders:
// the netplay tests against minidlna.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/media/network/DeviceInfo.h"
#include "app/media/network/EntryIds.h"
#include "app/media/network/PlaylistParser.h"
#include "app/media/network/ServerInstance.h"
#include "app/media/network/StreamBrowser.h"
#include "tests/app/media/network/FakeContentDirectory.h"
#include "tests/app/media/network/TaskTestSupport.h"
#include "tools/netplay/NetworkTaskHarness.h"

using qrn::common::ipc::RpcBuffer;
using namespace qrn::halden2::media::network;
using qrn::halden2::media::network::test::FakeContentDirectory;
using qrn::halden2::media::network::test::hexOf;

namespace {

const uint32_t KEY = 5;
const uint32_t OTHER_KEY = 9;
const uint64_t SERVER = 41;  // makeEntryId(TagServer, 5)
const uint32_t TRACKS = 45;
const uint64_t ROOT = ROOT_ENTRY_ID;
const uint64_t QUEUE = QUEUE_ENTRY_ID;

uint64_t item(uint32_t depth, uint64_t index)
{
    return makeEntryId(TagItem, depth, index);
}

// Root: "Music" (45 tracks), "Short" (claims 100 children, delivers 20),
// "Empty" (claims 7, delivers none) and one track.
void answer(const std::string& id, bool metadata, uint32_t start, uint32_t count, std::string& body,
            uint32_t& total)
{
    std::vector<std::string> children;
    if (metadata)
        return;
    if (id == "0") {
        children = {FakeContentDirectory::object("m", "0", "object.container.storageFolder", "Music"),
                    FakeContentDirectory::object("s", "0", "object.container", "Short"),
                    FakeContentDirectory::object("e", "0", "object.container", "Empty"),
                    FakeContentDirectory::object("t", "0", "object.item.audioItem.musicTrack", "Loose")};
    } else if (id == "m" || id == "s") {
        for (uint32_t n = 0; n < (id == "m" ? TRACKS : 20u); ++n)
            children.push_back(FakeContentDirectory::object(id + std::to_string(n), id,
                                                            "object.item.audioItem.musicTrack",
                                                            "Track " + std::to_string(n)));
    }
    total = id == "s" ? 100 : id == "e" ? 7 : static_cast<uint32_t>(children.size());
    for (uint32_t n = start; n < children.size() && n - start < count; ++n)
        body += children[n];
}

RpcBuffer listPathRequest(int32_t instance, const std::vector<uint64_t>& ids)
{
    RpcBuffer b;
    b.storeInt(0);
    b.storeInt(instance);
    b.storeInt(static_cast<int32_t>(ids.size()));
    for (uint64_t id : ids)
        b.storeInt64(static_cast<int64_t>(id));
    return b;
}

// "TYPE ID NAME" of an entry record.
std::string recordText(RpcBuffer& reply)
{
    const int32_t type = reply.getInt();
    const uint64_t id = static_cast<uint64_t>(reply.getInt64());
    const std::string name = reply.getString();
    reply.getString();
    reply.getInt();
    return std::to_string(type) + " " + std::to_string(id) + " " + name;
}

class StreamBrowserTest : public ::testing::Test {
protected:
    StreamBrowserTest() : m_Harness(nullptr, false) {}

    void SetUp() override { addServer(KEY, "Alpha"); }

    void addServer(uint32_t key, const std::string& name)
    {
        ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            task.getServerList(context).addInstance(
                context, new ServerInstance(DeviceInfo(key, 0, name, "uuid:" + name), new FakeContentDirectory(answer),
                                            false));
        }));
    }
    // Through the list's update: the fake servers are in no device table.
    void removeServers()
    {
        ASSERT_TRUE(m_Harness.runOnTask([](TaskContext& context, NetworkTask& task) {
            task.getServerList(context).update(context, task.getPlumbing(context), task.getSortPredicate(context));
        }));
    }
    // A SystemUpdateID event of the server, as the GENA observer reports it
    // on its own thread (so also while the worker is held).
    void changeContent(const std::string& updateId)
    {
        if (m_List == nullptr) {
            ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
                m_List = &task.getServerList(context);
                m_Alpha = m_List->findByKey(context, KEY);
            }));
        }
        ASSERT_TRUE(m_Alpha->systemUpdateIdReceived(updateId));
        m_List->requestUpdate();
    }
    void push(const std::string& text)
    {
        ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            PlaylistParser parser;
            parser.append(text.data(), text.size());
            task.setPlaylist(context, parser.finish(), false);
        }));
    }

    std::string call(int32_t id, const RpcBuffer& arguments)
    {
        RpcBuffer reply;
        if (!m_Harness.call(id, arguments, reply))
            return "no reply";
        return hexOf(reply);
    }
    // The answer of 200: 0 ready, 1 pending, -1 empty.
    int32_t listPath(const std::vector<uint64_t>& ids, int32_t instance = 0)
    {
        RpcBuffer reply;
        EXPECT_TRUE(m_Harness.call(200, listPathRequest(instance, ids), reply));
        return reply.getSize() == 0 ? -1 : reply.getInt();
    }
    // Opens a folder, waiting for its completion 30; the request after it
    // answers `settled` (2: the folder could not be read).
    void open(const std::vector<uint64_t>& ids, int32_t instance = 0, int32_t settled = 0)
    {
        const size_t from = m_Harness.messages().size();
        ASSERT_EQ(1, listPath(ids, instance));
        ASSERT_TRUE(m_Harness.runUntil([&] { return !messages(from, instance).empty(); }, 10000));
        ASSERT_EQ(std::vector<int32_t>{30}, messages(from, instance));
        ASSERT_EQ(settled, listPath(ids, instance));
    }
    int32_t size(int32_t instance = 0)
    {
        RpcBuffer which;
        which.storeInt(instance);
        RpcBuffer reply;
        EXPECT_TRUE(m_Harness.call(250, which, reply));
        return reply.getSize() == 0 ? -1 : reply.getInt();
    }
    // "-" nothing written, "pending" the integer 0 alone, else the record.
    std::string entry(int32_t position, int32_t instance = 0)
    {
        RpcBuffer request;
        request.storeInt(instance);
        request.storeInt(position);
        RpcBuffer reply;
        EXPECT_TRUE(m_Harness.call(252, request, reply));
        if (reply.getSize() == 0)
            return "-";
        if (reply.getSize() == 4)
            return reply.getInt() == 0 ? "pending" : "?";
        return recordText(reply);
    }
    // "-", "pending" (1 alone), else "STATUS INDEX".
    std::string index(uint64_t id, int32_t instance = 0)
    {
        RpcBuffer request;
        request.storeInt(instance);
        request.storeInt64(static_cast<int64_t>(id));
        RpcBuffer reply;
        EXPECT_TRUE(m_Harness.call(251, request, reply));
        if (reply.getSize() == 0)
            return "-";
        const int32_t status = reply.getInt();
        if (reply.getSize() == 4)
            return status == 1 ? "pending" : "?";
        return std::to_string(status) + " " + std::to_string(reply.getInt());
    }
    // "COUNT: record; record; ..." or "-".
    std::string currentPath(int32_t instance = 0)
    {
        RpcBuffer which;
        which.storeInt(instance);
        RpcBuffer reply;
        EXPECT_TRUE(m_Harness.call(255, which, reply));
        if (reply.getSize() == 0)
            return "-";
        const int32_t count = reply.getInt();
        std::string text = std::to_string(count) + ":";
        for (int32_t n = 0; n < count; ++n)
            text += " " + recordText(reply) + ";";
        return text;
    }
    // The kinds of the stream browsers' messages to `instance` from `from` on.
    std::vector<int32_t> messages(size_t from, int32_t instance = 0)
    {
        std::vector<int32_t> kinds;
        for (size_t n = from; n < m_Harness.messages().size(); ++n) {
            const auto& m = m_Harness.messages()[n];
            const bool browserKind = m.kind == 22 || m.kind == 30 || m.kind == 32 || m.kind == 33 || m.kind == 2300;
            if (browserKind && m.index == instance)
                kinds.push_back(m.kind);
        }
        return kinds;
    }
    int32_t state(int32_t instance = 0)
    {
        int32_t value = -1;
        EXPECT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            value = task.getStreamBrowser(context, instance)->getState();
        }));
        return value;
    }
    // "playlist", "KEY:INDEX,INDEX..." or "no".
    std::string check(bool range, uint64_t id, int32_t instance = 0)
    {
        std::string text = "no";
        EXPECT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            StreamBrowser::Location where;
            StreamBrowser& browser = *task.getStreamBrowser(context, instance);
            if (!(range ? browser.checkRange(context, id, where) : browser.checkPlayEntry(context, id, where)))
                return;
            if (where.isPlaylist) {
                text = "playlist";
                return;
            }
            text = std::to_string(where.serverKey) + ":";
            for (size_t n = 0; n < where.path.size(); ++n)
                text += (n == 0 ? "" : ",") + std::to_string(where.path[n].index);
        }));
        return text;
    }

    NetworkTaskHarness m_Harness;
    test::WorkerGate m_Gate;
    ServerList* m_List = nullptr;
    ServerInstance* m_Alpha = nullptr;
};

}

// The top level, the shared queue and refused paths, each read with every
// command; nothing here needs the worker.
TEST_F(StreamBrowserTest, TopLevelQueueAndInvalidPathsByCommand)
{
    // A new browser is invalid: every list is empty.
    EXPECT_EQ(StreamBrowser::Invalid, state());
    EXPECT_EQ(0, size());
    EXPECT_EQ("-", entry(0));
    EXPECT_EQ("-", index(SERVER));
    EXPECT_EQ("1: 4 8 /;", currentPath());

    // The top level with the one server, then with the queue before it.
    EXPECT_EQ(0, listPath({ROOT}));
    EXPECT_EQ(StreamBrowser::ServerListing, state());
    EXPECT_EQ(1, size());
    EXPECT_EQ("4 41 Alpha", entry(0));
    EXPECT_EQ("-", entry(1));
    EXPECT_EQ("-", entry(-1));
    EXPECT_EQ("0 0", index(SERVER));
    const size_t from = m_Harness.messages().size();
    push("http://10.0.0.2/a.mp3\n#EXTINF:1,Bee\nhttp://10.0.0.2/b.mp3\n");
    m_Harness.runFor(100);
    EXPECT_EQ(std::vector<int32_t>{22}, messages(from));
    EXPECT_EQ(2, size());
    EXPECT_EQ("3 16 Shared Audio Queue", entry(0));
    EXPECT_EQ("4 41 Alpha", entry(1));
    EXPECT_EQ("0 0", index(QUEUE));
    EXPECT_EQ("0 1", index(SERVER));
    EXPECT_EQ("1: 4 8 /;", currentPath());

    // Inside the queue: its entries by display title, their ids 2 + 8 x id.
    EXPECT_EQ(0, listPath({ROOT, QUEUE}));
    EXPECT_EQ(StreamBrowser::SharedQueue, state());
    EXPECT_EQ(2, size());
    EXPECT_EQ("1 10 a.mp3", entry(0));
    EXPECT_EQ("1 18 Bee", entry(1));
    EXPECT_EQ("-", entry(2));
    EXPECT_EQ("0 1", index(18));
    EXPECT_EQ("0 -1", index(26));
    EXPECT_EQ("0 -1", index(SERVER));
    EXPECT_EQ("2: 4 8 /; 3 16 Shared Audio Queue;", currentPath());

    // Paths that name no folder leave the browser invalid.
    std::vector<uint64_t> deep = {ROOT, SERVER};
    for (uint32_t depth = 0; depth < 128; ++depth)
        deep.push_back(item(depth, 0));
    const struct {
        const char* what;
        std::vector<uint64_t> ids;
    } invalid[] = {
        {"a playlist entry as server", {ROOT, 10}},
        {"an item as server", {ROOT, item(0, 0)}},
        {"a tag of 5", {ROOT, 45}},
        {"a server key past 32 bits", {ROOT, SERVER + (uint64_t(1) << 35)}},
        {"an item at the wrong depth", {ROOT, SERVER, item(1, 0)}},
        {"a server below the server", {ROOT, SERVER, SERVER}},
        {"an index past 32 bits", {ROOT, SERVER, item(0, uint64_t(1) << 32)}},
        {"128 folders", deep},
    };
    for (const auto& c : invalid) {
        EXPECT_EQ(0, listPath({ROOT}));
        EXPECT_EQ(0, listPath(c.ids)) << c.what;
        EXPECT_EQ(StreamBrowser::Invalid, state()) << c.what;
        EXPECT_EQ(0, size()) << c.what;
        EXPECT_EQ("-", entry(0)) << c.what;
    }
    // A count with fewer ids than it announces.
    RpcBuffer lying;
    lying.storeInt(0);
    lying.storeInt(0);
    lying.storeInt(4);
    lying.storeInt64(ROOT);
    lying.storeInt64(SERVER);
    EXPECT_EQ("00000000", call(200, lying));
    EXPECT_EQ(StreamBrowser::Invalid, state());
    // 127 folders are as deep as entry ids reach: the path is taken (this
    // server has no such folder, so it cannot be read).
    deep.pop_back();
    ASSERT_NO_FATAL_FAILURE(open(deep, 0, 2));
    EXPECT_EQ(StreamBrowser::Invalid, state());
    EXPECT_EQ(0, size());

    // Instance 7 and above reach no browser.
    EXPECT_EQ(-1, listPath({ROOT}, 7));
    EXPECT_EQ(-1, size(7));
    EXPECT_EQ("-", entry(0, 7));
    EXPECT_EQ("-", index(QUEUE, 7));
    EXPECT_EQ("-", currentPath(7));
    // A request that lacks its instance reads it as 0: browser 0 lists the
    // top level.
    EXPECT_EQ("00000000", call(200, RpcBuffer()));
}

// A server folder: the window cached by the init, a fetch for a position
// beyond it, the path with the folder's title, and the same path again.
TEST_F(StreamBrowserTest, FolderWindowsFetchesAndThePath)
{
    ASSERT_NO_FATAL_FAILURE(open({ROOT, SERVER}));
    EXPECT_EQ(StreamBrowser::Folder, state());
    // The server's root: three folders and a track at depth 0.
    EXPECT_EQ(4, size());
    EXPECT_EQ("4 " + std::to_string(item(0, 0)) + " Music", entry(0));
    EXPECT_EQ("1 " + std::to_string(item(0, 3)) + " Loose", entry(3));
    EXPECT_EQ("2: 4 8 /; 4 41 Alpha;", currentPath());

    ASSERT_NO_FATAL_FAILURE(open({ROOT, SERVER, item(0, 0)}));
    EXPECT_EQ(static_cast<int32_t>(TRACKS), size());
    EXPECT_EQ("1 " + std::to_string(item(1, 19)) + " Track 19", entry(19));
    EXPECT_EQ("-", entry(static_cast<int32_t>(TRACKS)));
    EXPECT_EQ("3: 4 8 /; 4 41 Alpha; 4 " + std::to_string(item(0, 0)) + " Music;", currentPath());
    EXPECT_EQ("0 7", index(item(1, 7)));
    EXPECT_EQ("-", index(SERVER));

    // Outside the window: pending, completion 32, then the entry.
    size_t from = m_Harness.messages().size();
    EXPECT_EQ("pending", entry(30));
    ASSERT_TRUE(m_Harness.runUntil([&] { return !messages(from).empty(); }, 10000));
    EXPECT_EQ(std::vector<int32_t>{32}, messages(from));
    EXPECT_EQ("1 " + std::to_string(item(1, 30)) + " Track 30", entry(30));
    EXPECT_EQ("1 " + std::to_string(item(1, 44)) + " Track 44", entry(44));

    // The open folder again: ready at once, nothing sent.
    from = m_Harness.messages().size();
    EXPECT_EQ(0, listPath({ROOT, SERVER, item(0, 0)}));
    m_Harness.runFor(100);
    EXPECT_TRUE(messages(from).empty());

    // A folder whose server delivers 20 of the 100 it claims ends at 20
    // once a fetch comes back empty; one that delivers nothing is empty.
    ASSERT_NO_FATAL_FAILURE(open({ROOT, SERVER, item(0, 1)}));
    EXPECT_EQ(100, size());
    from = m_Harness.messages().size();
    EXPECT_EQ("pending", entry(20));
    ASSERT_TRUE(m_Harness.runUntil([&] { return !messages(from).empty(); }, 10000));
    EXPECT_EQ("-", entry(20));
    EXPECT_EQ(20, size());
    ASSERT_NO_FATAL_FAILURE(open({ROOT, SERVER, item(0, 2)}));
    EXPECT_EQ(0, size());
    EXPECT_EQ("-", entry(0));

    // A folder index the server does not have is no folder.
    ASSERT_NO_FATAL_FAILURE(open({ROOT, SERVER, item(0, 9)}, 0, 2));
    EXPECT_EQ(StreamBrowser::Invalid, state());
    EXPECT_EQ(0, size());
}

// While a folder loads every command answers at once and owes its
// completion; the owed ones come in the order 30, 32, 33 when the task
// ends, and a list-path request made meanwhile is not opened.
TEST_F(StreamBrowserTest, LoadingOwesCompletionsInOrder)
{
    ASSERT_TRUE(m_Gate.hold(m_Harness));
    const size_t from = m_Harness.messages().size();
    EXPECT_EQ(1, listPath({ROOT, SERVER, item(0, 0)}));
    // (SyncTasks wait for the held worker: the state is read later.)
    const struct {
        const char* what;
        std::string answer;
        std::string expected;
    } loading[] = {
        {"size", std::to_string(size()), "0"},
        {"entry", entry(0), "pending"},
        {"index", index(item(1, 2)), "pending"},
        {"another path", std::to_string(listPath({ROOT, SERVER})), "1"},
        {"path", currentPath(), "-"},
    };
    for (const auto& c : loading)
        EXPECT_EQ(c.expected, c.answer) << c.what;
    EXPECT_TRUE(messages(from).empty());

    m_Gate.open();
    ASSERT_TRUE(m_Harness.runUntil([&] { return messages(from).size() >= 3; }, 10000));
    m_Harness.runFor(100);
    EXPECT_EQ((std::vector<int32_t>{30, 32, 33}), messages(from));
    EXPECT_EQ(StreamBrowser::Folder, state());
    EXPECT_EQ(static_cast<int32_t>(TRACKS), size());
    EXPECT_EQ("3: 4 8 /; 4 41 Alpha; 4 " + std::to_string(item(0, 0)) + " Music;", currentPath());
}

// Which browsers hear of a changed playlist or server list, a lost server
// and changed content, by their states.
TEST_F(StreamBrowserTest, ChangesReachTheBrowsersByState)
{
    // 0 top level, 1 queue, 2 folder, 3 invalid.
    EXPECT_EQ(0, listPath({ROOT}, 0));
    EXPECT_EQ(0, listPath({ROOT, QUEUE}, 1));
    ASSERT_NO_FATAL_FAILURE(open({ROOT, SERVER, item(0, 0)}, 2));
    EXPECT_EQ(0, listPath({ROOT, 10}, 3));

    size_t from = m_Harness.messages().size();
    push("http://10.0.0.2/a.mp3\n");
    ASSERT_NO_FATAL_FAILURE(addServer(OTHER_KEY, "Beta"));
    m_Harness.runFor(100);
    EXPECT_EQ((std::vector<int32_t>{22, 22}), messages(from, 0));
    EXPECT_EQ(std::vector<int32_t>{22}, messages(from, 1));
    EXPECT_TRUE(messages(from, 2).empty());
    EXPECT_TRUE(messages(from, 3).empty());

    // Content change: the open folder goes back to the top level with 2300.
    from = m_Harness.messages().size();
    ASSERT_NO_FATAL_FAILURE(changeContent("7"));
    ASSERT_TRUE(m_Harness.runUntil([&] { return !messages(from, 2).empty(); }, 10000));
    EXPECT_EQ(std::vector<int32_t>{2300}, messages(from, 2));
    EXPECT_EQ(StreamBrowser::ServerListing, state(2));
    EXPECT_TRUE(messages(from, 0).empty());

    // Content change while the folder loads: 2300 before the owed 30.
    ASSERT_TRUE(m_Gate.hold(m_Harness));
    EXPECT_EQ(1, listPath({ROOT, SERVER, item(0, 0)}, 2));
    from = m_Harness.messages().size();
    ASSERT_NO_FATAL_FAILURE(changeContent("8"));
    m_Gate.open();
    ASSERT_TRUE(m_Harness.runUntil([&] { return messages(from, 2).size() >= 2; }, 10000));
    EXPECT_EQ((std::vector<int32_t>{2300, 30}), messages(from, 2));
    EXPECT_EQ(StreamBrowser::ServerListing, state(2));

    // The servers lost: the open folder's browser gets 22 and is at the top
    // level; the queue empties with the last server.
    ASSERT_NO_FATAL_FAILURE(open({ROOT, SERVER, item(0, 0)}, 2));
    from = m_Harness.messages().size();
    ASSERT_NO_FATAL_FAILURE(removeServers());
    m_Harness.runFor(100);
    EXPECT_EQ(StreamBrowser::ServerListing, state(2));
    EXPECT_EQ(0, size(2));
    // Its server removed, then the queue emptied, then the list changed.
    EXPECT_EQ((std::vector<int32_t>{22, 22, 22}), messages(from, 2));
    EXPECT_EQ(std::vector<int32_t>{22}, messages(from, 1));
    EXPECT_EQ(0, size(1));
}

// A server gone when the init runs: 2300, then the owed 30, and the
// browser is back at the top level.
TEST_F(StreamBrowserTest, ServerGoneWhenTheInitRuns)
{
    ASSERT_NO_FATAL_FAILURE(removeServers());
    const size_t from = m_Harness.messages().size();
    EXPECT_EQ(1, listPath({ROOT, SERVER}));
    ASSERT_TRUE(m_Harness.runUntil([&] { return messages(from).size() >= 2; }, 10000));
    EXPECT_EQ((std::vector<int32_t>{2300, 30}), messages(from));
    EXPECT_EQ(StreamBrowser::ServerListing, state());
    EXPECT_EQ(0, size());
}

// A folder whose first window the server fails to deliver (every Browse of
// this one faults, as an answer past the local size limit does) is not
// opened as an empty folder: the list-path request that follows the
// completion answers 2 (failed) and the browser holds no folder; asked
// once more, the folder is read again.
TEST_F(StreamBrowserTest, AFolderThatCannotBeReadIsNoFolder)
{
    auto failing = [](const std::string&, bool, uint32_t, uint32_t, std::string&, uint32_t&) {
        throw qrn::media::upnp::soap::Fault(qrn::media::upnp::soap::Fault::OUT_OF_MEMORY);
    };
    auto* directory = new FakeContentDirectory(failing);
    ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
        task.getServerList(context).addInstance(
            context, new ServerInstance(DeviceInfo(OTHER_KEY, 0, "Broken", "uuid:Broken"), directory, false));
    }));
    const uint64_t broken = makeEntryId(TagServer, OTHER_KEY);
    for (uint32_t round = 1; round <= 2; ++round) {
        const size_t from = m_Harness.messages().size();
        EXPECT_EQ(1, listPath({ROOT, broken}));
        ASSERT_TRUE(m_Harness.runUntil([&] { return !messages(from).empty(); }, 10000));
        EXPECT_EQ(std::vector<int32_t>{30}, messages(from));
        EXPECT_EQ(2, listPath({ROOT, broken}));
        EXPECT_EQ(StreamBrowser::Invalid, state());
        EXPECT_EQ(0, size());
        EXPECT_EQ("-", entry(0));
        EXPECT_EQ(round, directory->requests);
    }
    // Another folder opens as ever.
    ASSERT_NO_FATAL_FAILURE(open({ROOT, SERVER}));
    EXPECT_EQ(4, size());
}

// The ids that set range (6) and play entry (253) accept, by state.
TEST_F(StreamBrowserTest, RangeAndPlayEntryIdsByState)
{
    push("http://10.0.0.2/a.mp3\nhttp://10.0.0.2/b.mp3\n");
    const uint64_t music = item(0, 0);
    struct Case {
        bool range;
        uint64_t id;
        const char* expected;
    };
    const struct {
        std::vector<uint64_t> path;
        std::vector<Case> cases;
    } states[] = {
        {{ROOT}, {{true, ROOT, "0:"}, {true, QUEUE, "no"}, {true, SERVER, "no"}, {false, 10, "no"}}},
        {{ROOT, QUEUE}, {{true, QUEUE, "playlist"}, {true, ROOT, "no"}, {false, 18, "playlist"},
                         {false, item(0, 1), "no"}}},
        {{ROOT, SERVER}, {{true, SERVER, "5:"}, {true, ROOT, "no"}, {true, music, "no"},
                          {false, item(0, 3), "5:"}, {false, item(1, 3), "no"}, {false, 10, "no"}}},
        {{ROOT, SERVER, music}, {{true, music, "5:0"}, {true, item(0, 1), "no"}, {true, SERVER, "no"},
                                 {false, item(1, 44), "5:0"}, {false, music, "no"}}},
    };
    for (const auto& s : states) {
        if (s.path.size() > 1 && s.path[1] == SERVER) {
            ASSERT_NO_FATAL_FAILURE(open(s.path));
        } else {
            EXPECT_EQ(0, listPath(s.path));
        }
        for (const Case& c : s.cases)
            EXPECT_EQ(c.expected, check(c.range, c.id)) << (c.range ? "range " : "play ") << c.id << " in a path of "
                                                         << s.path.size();
    }
}

// Commands 253 and 6 ask the browser that the request names (or, for 253
// with an instance that does not exist, every browser) and hand what it
// accepts to the track changer; a refusal leaves track and range alone.
TEST_F(StreamBrowserTest, PlayEntryAndSetRangeTakeWhatTheBrowserShows)
{
    push("http://10.0.0.2/a.mp3\n#EXTINF:1,Bee\nhttp://10.0.0.2/b.mp3\n");
    const uint64_t music = item(0, 0);
    ASSERT_NO_FATAL_FAILURE(open({ROOT, SERVER, music}, 3));
    ASSERT_NO_FATAL_FAILURE(open({ROOT, SERVER}, 2));
    EXPECT_EQ(0, listPath({ROOT, QUEUE}, 1));
    EXPECT_EQ(0, listPath({ROOT}, 5));

    // "kind/key/path/track": the changer's range and its track (the object
    // id of a server item, the entry id of a queue entry).
    auto changer = [&] {
        std::string text;
        EXPECT_TRUE(m_Harness.runUntil(
            [&] {
                bool settled = false;
                EXPECT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
                    const StreamTrackChanger& c = task.getTrackChanger(context);
                    settled = c.getTrackState() != StreamTrackChanger::Transitioning;
                    const StreamRange& range = c.getRange();
                    const StreamLocation& track = c.getLocation();
                    text = std::to_string(range.kind) + "/" + std::to_string(range.value) + "/";
                    for (size_t n = 0; n < range.path.size(); ++n)
                        text += std::to_string(range.path[n].index) + ",";
                    text += "/" + (track.kind == StreamLocation::PlaylistEntry ? "e" + std::to_string(track.entryId)
                                                                                : track.objectId);
                }));
                return settled;
            },
            10000));
        return text;
    };
    auto request = [](std::vector<int64_t> fields, size_t wide) {
        RpcBuffer b;
        for (size_t n = 0; n < fields.size(); ++n) {
            if (n == wide)
                b.storeInt64(fields[n]);
            else
                b.storeInt(static_cast<int32_t>(fields[n]));
        }
        return b;
    };
    auto playEntry = [&](int32_t instance, uint64_t id) {
        return call(253, request({0, instance, static_cast<int64_t>(id)}, 2));
    };
    auto setRange = [&](uint64_t id, int32_t instance) {
        return call(6, request({0, static_cast<int64_t>(id), instance}, 1));
    };
    const struct {
        const char* what;
        int32_t command;
        uint64_t id;
        int32_t instance;
        const char* expected;
    } cases[] = {
        {"an item of the open folder", 253, item(1, 7), 3, "0/0//m7"},
        {"a browser at the top level refuses", 253, item(1, 8), 5, "0/0//m7"},
        {"another open folder refuses", 253, item(1, 8), 2, "0/0//m7"},
        {"no such browser: every one is asked", 253, item(1, 9), 9, "0/0//m9"},
        {"an item at a depth no browser shows", 253, item(2, 1), -1, "0/0//m9"},
        {"an item of a server root", 253, item(0, 3), 2, "0/0//t"},
        {"a queue entry", 253, 18, 1, "0/0//e2"},
        {"a queue entry the queue no longer holds", 253, 34, 1, "0/0//e2"},
        {"the open folder", 6, music, 3, "1/5/0,/e2"},
        {"a folder the browser does not show", 6, music, 2, "1/5/0,/e2"},
        {"a browser that does not exist", 6, music, 7, "1/5/0,/e2"},
        {"the open server root", 6, SERVER, 2, "1/5//e2"},
        {"the queue", 6, QUEUE, 1, "2/0//e2"},
        {"the root, whatever the browser", 6, ROOT, 7, "0/0//e2"},
        {"the root in a browser showing a folder", 6, ROOT, 3, "0/0//e2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ("-", c.command == 253 ? playEntry(c.instance, c.id) : setRange(c.id, c.instance)) << c.what;
        EXPECT_EQ(c.expected, changer()) << c.what;
    }

    // 15 after a folder range plays the folder's first track.
    setRange(music, 3);
    EXPECT_EQ("-", call(15, request({0, -1}, 9)));
    EXPECT_EQ("1/5/0,/m0", changer());
}
