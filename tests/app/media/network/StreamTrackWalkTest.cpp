// The stream track choice walking a server's folders: next and previous by
// play mode (repeat folder, tree, device, track), the first track of a
// range, shuffle over a folder with sub-folders, locations found by path
// and index, and a play-container entry resolved to its http resource.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/media/network/EntryIds.h"
#include "app/media/network/FailureReporter.h"
#include "app/media/network/Playlist.h"
#include "app/media/network/PlaylistEntry.h"
#include "app/media/network/ServerInstance.h"
#include "app/media/network/ServerList.h"
#include "app/media/network/StreamTrackChoice.h"
#include "app/media/network/TaskRunner.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/upnp/soap/Fault.h"
#include "tests/app/media/network/FakeContentDirectory.h"

using namespace qrn::halden2::media::network;
using qrn::halden2::media::network::test::FakeContentDirectory;

namespace {

// Runs the track choice against small in-memory folder trees, without the network task around it.
// Fake servers answer its Browse calls with generated DIDL text, and the fixture's helpers each
// turn a play mode, position or step into one request. A new choice object handles each request,
// while the track, range, mode and shuffler live on in the fixture's state. Requests therefore
// build on each other: a test sets mode and range, then a starting track, and then steps from
// there.
const char* const FOLDER = "object.container.storageFolder";
const char* const TRACK = "object.item.audioItem.musicTrack";
const char* const PICTURE = "object.item.imageItem.photo";

// The id also serves as title and as file name in the item's URL; the class decides whether the
// child is written as a folder or as an item.
struct Child {
    std::string id;
    std::string upnpClass;
};

// "0" -> A, B; A -> a0, a1, As (folder), p2 (picture), a3; As -> s0; B -> b0.
const std::map<std::string, std::vector<Child>> TREE = {
    {"0", {{"A", FOLDER}, {"B", FOLDER}}},
    {"A", {{"a0", TRACK}, {"a1", TRACK}, {"As", FOLDER}, {"p2", PICTURE}, {"a3", TRACK}}},
    {"As", {{"s0", TRACK}}},
    {"B", {{"b0", TRACK}}},
};

// Searches all folders for the child, so an id may stand in just one of them. The root "0" is
// nobody's child and gets "-1".
std::string parentOf(const std::string& id)
{
    for (const auto& folder : TREE) {
        for (const Child& child : folder.second) {
            if (child.id == id)
                return folder.first;
        }
    }
    return "-1";
}

// Writes one object as a DIDL element. The texts go in unescaped, so ids must not contain
// characters special to XML.
std::string didl(const std::string& id, const std::string& parent, const std::string& upnpClass)
{
    // 16 is the length of "object.container", so subclasses such as storageFolder count as
    // containers too.
    const bool container = upnpClass.compare(0, 16, "object.container") == 0;
    const char* kind = container ? "container" : "item";
    std::string text = std::string("<") + kind + " id=\"" + id + "\" parentID=\"" + parent + "\"><dc:title>" + id +
                       "</dc:title><upnp:class>" + upnpClass + "</upnp:class>";
    // Folders carry no resource. The address is the one the fixture gives its server, so the
    // resource can be chosen.
    if (!container)
        text += "<res protocolInfo=\"http-get:*:audio/mpeg:*\">http://192.168.1.20:8200/" + id + ".mp3</res>";
    return text + "</" + kind + ">";
}

// Stands in for the server's Browse: metadata describes the object itself, otherwise a page of its
// children is returned.
void answer(const std::string& id, bool metadata, uint32_t start, uint32_t count, std::string& body, uint32_t& total)
{
    if (metadata) {
        const std::string parent = parentOf(id);
        // The root and unknown ids have no parent here, so their body stays as it was. Whatever is
        // found is described as a folder, which suits the folder ids of this tree.
        if (parent != "-1")
            body = didl(id, parent, FOLDER);
        total = 1;
        return;
    }
    const auto found = TREE.find(id);
    // For an unknown folder the body and total keep the values the caller passed in.
    if (found == TREE.end())
        return;
    // The total is the size of the whole folder, not of the page. Start 3 and count 2 on A write
    // p2 and a3 but still report 5; a count of 0 means all the rest.
    total = static_cast<uint32_t>(found->second.size());
    for (uint32_t n = start; n < total && (count == 0 || n - start < count); ++n)
        body += didl(found->second[n].id, id, found->second[n].upnpClass);
}

// The server list requires a listener, but these tests drive the choice directly and need none of
// its notices.
class NoListener : public ServerListListener {
    void serverContentChanged(TaskContext&, ServerInstance&) override {}
    void serverRemoved(TaskContext&, ServerInstance&) override {}
    void serverListChanged(TaskContext&) override {}
};

// Holds what the choice works on and does the part of its owner, which is to take over or drop the
// shuffler after a request.
class StreamTrackWalkTest : public ::testing::Test {
protected:
    StreamTrackWalkTest()
        : m_Runner("walk.Worker"), m_Servers("walk.Servers", m_Listener, m_Runner), m_Reporter(nullptr),
          m_Log("walk.TC"), m_Random(5)
    {
        // The id and address matter to the tests: pushed play-container URIs name uuid:walk, and
        // the address equals that of the item URLs.
        DeviceInfo info(KEY, 1, "Server", "uuid:walk");
        info.address.parse("192.168.1.20:8200");
        m_Servers.add(m_Context, new ServerInstance(info, new FakeContentDirectory(answer), false));
    }

    // The track: the item at `index` of the folder `path` (folder indexes
    // from the top).
    void at(const std::vector<uint32_t>& path, uint32_t index)
    {
        TrackRequest request;
        request.code = TrackRequest::Location;
        request.locationKind = TrackRequest::ServerItem;
        request.serverKey = KEY;
        request.indexOrId = static_cast<int32_t>(index);
        for (uint32_t folder : path) {
            PathItem item;
            item.index = folder;
            // Only the folder's index is marked as known, so the choice has to look up its id on
            // the server. The path {0, 2} leads from the root to A and on to As.
            item.m_Availability = BrowserPath::HaveIndex;
            request.path.append(item);
        }
        run(request);
    }
    // Sends mode and range in one request. The range lists entry ids from the root downwards.
    void mode(int32_t playMode, const std::vector<uint64_t>& range)
    {
        TrackRequest request;
        request.code = TrackRequest::FirstChange;
        request.first.modeGiven = true;
        request.first.mode = playMode;
        request.first.rangeGiven = true;
        request.first.rangeIds = range;
        run(request);
    }
    // A Relative step moves by a signed count; an Automatic one stands for a track that came to
    // its end.
    void step(int32_t kind, int32_t count)
    {
        TrackRequest request;
        request.code = TrackRequest::Advance;
        request.advanceKind = kind;
        request.advanceCount = count;
        run(request);
    }
    void leftmost()
    {
        TrackRequest request;
        request.code = TrackRequest::Leftmost;
        run(request);
    }
    // Carries out one request and then settles who owns the shuffler. The state holds a plain
    // pointer to it, which must follow each change of the owning pointer.
    void run(const TrackRequest& request)
    {
        StreamTrackChoice choice(m_Servers, m_Playlist, m_Gate, m_Reporter, m_Log, m_Random, m_State);
        choice.run(m_Context, request);
        // A new shuffler wins over the dropped flag, since it replaces the old one anyway. Moving
        // it out leaves the state's field empty, so the next request does not adopt it again.
        if (m_State.newShuffler != nullptr) {
            m_Shuffler = std::move(m_State.newShuffler);
            m_State.shuffler = m_Shuffler.get();
        } else if (m_State.shufflerDropped) {
            m_Shuffler.reset();
            // The shuffler was just destroyed, so the pointer to it must not survive into the next
            // request.
            m_State.shuffler = nullptr;
        }
        // The state outlives the request, and a flag left set would drop a shuffler that is still
        // wanted.
        m_State.shufflerDropped = false;
    }
    std::string track() const
    {
        if (m_State.track.kind == StreamLocation::None)
            return "none";
        // A track without an object id, such as a pushed entry, is named by its URL.
        return m_State.track.objectId.empty() ? m_State.track.url : m_State.track.objectId;
    }
    // The last number is the folder's index under the root: 0 is A, and 1 would be B.
    std::vector<uint64_t> rangeOfA() const { return {ROOT_ENTRY_ID, makeEntryId(TagServer, KEY), makeEntryId(TagItem, 0, 0)}; }

    static constexpr uint32_t KEY = 5;
    TaskContext m_Context;
    // The listener and the runner stand before the server list because its constructor is given
    // both, and members are built in the order of their declaration.
    NoListener m_Listener;
    TaskRunner m_Runner;
    ServerList m_Servers;
    Playlist m_Playlist;
    StreamUrlGate m_Gate;
    FailureReporter m_Reporter;
    qrn::media::common::Loggable m_Log;
    qrn::media::playlist::ShuffleRandom m_Random;
    StreamTrackChoice::State m_State;
    std::unique_ptr<StreamShuffler> m_Shuffler;
};

TEST_F(StreamTrackWalkTest, LocationTakesTheItemWithItsBestResource)
{
    // Indexes count all children, folders and pictures included: a3 is the fifth child of A and so
    // has index 4. The count of 5 below follows the same rule.
    at({0}, 4);
    EXPECT_EQ("a3", track());
    EXPECT_EQ("http://192.168.1.20:8200/a3.mp3", m_State.track.url);
    EXPECT_EQ(1, m_State.track.fileType);
    EXPECT_EQ(5u, m_State.track.count);
    ASSERT_EQ(1u, m_State.track.path.size());
    EXPECT_EQ("A", m_State.track.path.getCurrentContainerId());
    // A position past the folder's end finds nothing: the track held before
    // stays.
    at({0}, 9);
    EXPECT_EQ("a3", track());
    EXPECT_EQ(4u, m_State.track.index);
}

TEST_F(StreamTrackWalkTest, NextAndPreviousByPlayMode)
{
    // A folder's own tracks come before those of its sub-folders: in tree mode two steps from a0
    // pass a1 and reach a3, not s0, although As stands between them. In device mode the walk
    // continues from s0 to b0 and wraps from there to a0; backwards from a0 it goes straight to
    // b0.
    const struct {
        int32_t mode;
        bool rangeA;
        std::vector<uint32_t> folder;
        uint32_t index;
        // A count of 0 stands for the automatic advance in place of a relative step.
        int32_t count;
        const char* expected;
    } rows[] = {
        // Repeat folder: the last item goes back to the range folder's first.
        {StreamTrackChoice::RepeatFolder, true, {0}, 4, 1, "a0"},
        {StreamTrackChoice::RepeatFolder, true, {0}, 0, -1, "a3"},
        // A picture is passed over.
        {StreamTrackChoice::RepeatFolder, true, {0}, 1, 1, "a3"},
        // Repeat tree: into the sub-folder, then back to the range's first.
        {StreamTrackChoice::RepeatTree, true, {0}, 4, 1, "s0"},
        {StreamTrackChoice::RepeatTree, true, {0, 2}, 0, 1, "a0"},
        {StreamTrackChoice::RepeatTree, true, {0}, 0, 2, "a3"},
        // Repeat device: on through the server's folders, wrapping to its first.
        {StreamTrackChoice::RepeatDevice, true, {0, 2}, 0, 1, "b0"},
        {StreamTrackChoice::RepeatDevice, true, {1}, 0, 1, "a0"},
        {StreamTrackChoice::RepeatDevice, true, {0}, 0, -1, "b0"},
        // Repeat track: the automatic advance of a track that ended stays.
        {StreamTrackChoice::RepeatTrack, true, {0}, 1, 0, "a1"},
    };
    // The state carries over between rows, so mode, range and starting track are all set anew
    // before the step.
    for (const auto& row : rows) {
        mode(row.mode, row.rangeA ? rangeOfA() : std::vector<uint64_t>());
        at(row.folder, row.index);
        if (row.count == 0)
            step(TrackRequest::Automatic, 0);
        else
            step(TrackRequest::Relative, row.count);
        EXPECT_EQ(row.expected, track()) << "mode " << row.mode << " from " << row.index << " by " << row.count;
    }
}

TEST_F(StreamTrackWalkTest, LeftmostOfRangeAndOfRoot)
{
    // The last id has index 1, which is folder B.
    mode(StreamTrackChoice::RepeatTree, {ROOT_ENTRY_ID, makeEntryId(TagServer, KEY), makeEntryId(TagItem, 0, 1)});
    EXPECT_EQ(StreamRange::ServerFolder, m_State.range.kind);
    EXPECT_EQ("B", m_State.range.path.getCurrentContainerId());
    leftmost();
    EXPECT_EQ("b0", track());
    // With the root as range the search starts at the first server's first folder, hence a0.
    mode(StreamTrackChoice::RepeatMedium, {ROOT_ENTRY_ID});
    EXPECT_EQ(StreamRange::Root, m_State.range.kind);
    leftmost();
    EXPECT_EQ("a0", track());
}

TEST_F(StreamTrackWalkTest, ShuffleFolderPlaysEveryTrackOncePerPassAndSkipsTheRest)
{
    mode(StreamTrackChoice::MixFolder, rangeOfA());
    // Setting the mode with a folder as range is enough to create the shuffler; no track has been
    // chosen yet.
    ASSERT_NE(nullptr, m_State.shuffler);
    leftmost();
    std::map<std::string, int> played;
    played[track()]++;
    // The first track and five steps make six plays, which is two passes over the three tracks.
    for (int n = 0; n < 5; ++n) {
        step(TrackRequest::Relative, 1);
        played[track()]++;
    }
    // Two passes over a0, a1, a3; the folder and the picture never play.
    EXPECT_EQ((std::map<std::string, int>{{"a0", 2}, {"a1", 2}, {"a3", 2}}), played);
    // Back along the history.
    const std::string last = track();
    // Goes back to the fifth play. It lies in the same pass as the sixth, so the two must differ.
    step(TrackRequest::Relative, -1);
    EXPECT_NE(last, track());
    // After a step back, a step forward follows the history again and does not draw a new
    // position.
    step(TrackRequest::Relative, 1);
    EXPECT_EQ(last, track());
}

// A server whose root holds the folder "F" of `children` tracks until it
// dies: then every Browse fails with a transport fault, or (a server that
// still answers but delivers nothing) comes back empty. The next shuffle
// step must end without a track instead of drawing for ever.
TEST_F(StreamTrackWalkTest, ShuffleEndsWhenTheServerStopsDelivering)
{
    // The two sizes lie on either side of the shuffler's tick limit, so both ways of keeping the
    // order have to end, with a fault and with empty answers.
    const struct {
        uint32_t children;
        bool fault;
    } cases[] = {{3, true}, {3, false}, {5000, true}, {5000, false}};
    // The servers of earlier cases stay in the list, so each case takes a fresh key, from 21 to
    // 24, and names it in its range.
    uint32_t key = 20;
    for (const auto& c : cases) {
        bool alive = true;
        auto folder = [&alive, c](const std::string& id, bool metadata, uint32_t start, uint32_t count,
                                  std::string& body, uint32_t& total) {
            if (!alive && c.fault)
                throw qrn::media::upnp::soap::Fault(qrn::media::upnp::soap::Fault::NETWORK_ERROR);
            // A dead server without a fault returns normally, with body and total untouched.
            if (!alive)
                return;
            if (metadata) {
                total = 1;
                if (id == "F")
                    body = didl("F", "0", FOLDER);
                return;
            }
            // The root has the single child F, and F has the tracks f0, f1 and so on; other ids
            // have no children.
            total = id == "0" ? 1 : id == "F" ? c.children : 0;
            for (uint32_t n = start; n < total && n - start < count; ++n)
                body += id == "0" ? didl("F", "0", FOLDER) : didl("f" + std::to_string(n), "F", TRACK);
        };
        ++key;
        DeviceInfo info(key, 1, "Flaky", "uuid:flaky" + std::to_string(key));
        info.address.parse("192.168.1.20:8200");
        m_Servers.add(m_Context, new ServerInstance(info, new FakeContentDirectory(folder), false));
        const std::string what = std::to_string(c.children) + (c.fault ? " fault" : " empty");

        mode(StreamTrackChoice::MixFolder, {ROOT_ENTRY_ID, makeEntryId(TagServer, key), makeEntryId(TagItem, 0, 0)});
        ASSERT_NE(nullptr, m_State.shuffler) << what;
        leftmost();
        // The track ids begin with 'f', while "none" and a URL do not, so one letter tells that a
        // track was found.
        ASSERT_EQ('f', track()[0]) << what;
        step(TrackRequest::Relative, 1);
        ASSERT_EQ('f', track()[0]) << what;
        // Two tracks have played by now, so the failing step starts from an order already in use.
        alive = false;
        step(TrackRequest::Relative, 1);
        // A step that finds nothing clears the track, whereas a location that is not found keeps
        // the old one.
        EXPECT_EQ("none", track()) << what;
    }
}

TEST_F(StreamTrackWalkTest, PushedEntriesResolveOrStayUnresolved)
{
    // The percent-encoded id is that of the fixture's server, so the entry resolves to item a1 in
    // folder A. The next entry names a server that is not listed and keeps its own URI, with file
    // type 0.
    m_Playlist.addNewEntry(new PlaylistEntry("", "dlna-playcontainer://uuid%3Awalk?sid=cd&cid=A&fid=a1&fii=1"));
    m_Playlist.addNewEntry(new PlaylistEntry("", "dlna-playcontainer://uuid%3Aother?sid=cd&cid=A&fid=a1&fii=1"));
    m_Playlist.addNewEntry(new PlaylistEntry("Named", "http://192.168.1.30:80/x.ogg"));
    const struct {
        // Entry ids count from 1 in the order in which the entries were added.
        int32_t id;
        const char* url;
        int32_t type;
    } rows[] = {{1, "http://192.168.1.20:8200/a1.mp3", 1},
                {2, "dlna-playcontainer://uuid%3Aother?sid=cd&cid=A&fid=a1&fii=1", 0},
                {3, "http://192.168.1.30:80/x.ogg", 5}};
    for (const auto& row : rows) {
        TrackRequest request;
        request.code = TrackRequest::Location;
        request.locationKind = TrackRequest::PlaylistEntryId;
        request.indexOrId = row.id;
        run(request);
        EXPECT_EQ(StreamLocation::PlaylistEntry, m_State.track.kind);
        EXPECT_EQ(row.id, m_State.track.entryId);
        EXPECT_EQ(row.url, m_State.track.url);
        EXPECT_EQ(row.type, m_State.track.fileType);
    }
    // Relies on the loop having ended with the third entry, the one with a title.
    EXPECT_EQ("Named", m_State.track.tags.getTitle());
    // Steps wrap around both ends of the pushed playlist.
    step(TrackRequest::Relative, 1);
    // One step past entry 3, the last, leads to entry 1, and the step back from there leads to
    // entry 3 again.
    EXPECT_EQ(1, m_State.track.entryId);
    step(TrackRequest::Relative, -1);
    EXPECT_EQ(3, m_State.track.entryId);
}

}
