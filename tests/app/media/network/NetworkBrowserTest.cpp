// The network browser against a ContentDirectory answering from a table:
// the stream side's root, listing windows, positions, paths, walks, and
// servers that would keep a walk going for ever.
#include <gtest/gtest.h>

#include <map>

#include "app/media/network/NetworkBrowser.h"
#include "lib/media/upnp/soap/Fault.h"
#include "tests/app/media/network/FakeContentDirectory.h"

using namespace qrn::halden2::media::network;
using qrn::halden2::media::network::test::FakeContentDirectory;
using qrn::media::upnp::soap::Fault;

namespace {

// Drives the browser through fakes that compute each answer from the requested id and window, then
// checks both the result and the requests spent on it. The first tests use a regular table of
// folders and tracks, the path test a chain of single-child folders, and the last one servers
// whose answers never lead to an end. A browser is given its container before listing or index
// searches, while the path calls take the directory as an argument.
const char* const FOLDER = "object.container.storageFolder";
const char* const TRACK = "object.item.audioItem.musicTrack";

// A folder "f" of `count` tracks "t0"...; the root holds folders r0..r59,
// every third a video folder.
void tableAnswer(uint32_t count, const std::string& id, bool metadata, uint32_t start, uint32_t want,
                 std::string& body, uint32_t& total)
{
    // Metadata requests get an empty body and a total of 0; the tests using this table need only
    // children.
    if (metadata)
        return;
    const bool root = id == "0";
    total = root ? 60 : count;
    // n starts at start, so the unsigned difference cannot wrap. A start at or past the total, or
    // a want of 0, yields no objects.
    for (uint32_t n = start; n < total && n - start < want; ++n) {
        if (root)
            body += FakeContentDirectory::object("r" + std::to_string(n), "0",
                                                 n % 3 == 0 ? "object.container.videoFolder" : FOLDER,
                                                 "R" + std::to_string(n));
        else
            body += FakeContentDirectory::object("t" + std::to_string(n), id, TRACK, "T" + std::to_string(n));
    }
}

}

TEST(NetworkBrowser, StreamRootDropsVideoFoldersAndCountsTheRest)
{
    FakeContentDirectory cd([](const std::string& id, bool m, uint32_t s, uint32_t c, std::string& b, uint32_t& t) {
        tableAnswer(45, id, m, s, c, b, t);
    });
    TaskContext context;
    NetworkBrowser stream(false);
    stream.setContainer(context, &cd, "0");
    DidlObjectList list;
    uint32_t total = 0;
    stream.browse(context, 2, 5, list, total);
    // 50 looked at, 17 of them video folders.
    EXPECT_EQ(33u, total);
    ASSERT_EQ(5u, list.size());
    // With r0 and r3 dropped the list runs r1, r2, r4, so position 2 is r4.
    EXPECT_EQ("r4", list[0].id);
    EXPECT_EQ(2u, stream.findIndex(context, "r4", 0));
    // r3 is a video folder and cannot be found here. The result 0 also means the first position;
    // only the found flag tells the two apart.
    EXPECT_EQ(0u, stream.findIndex(context, "r3", 0));

    NetworkBrowser tablet(true);
    tablet.setContainer(context, &cd, "0");
    tablet.browse(context, 0, 5, list, total);
    // This browser drops nothing and reports the server's own total.
    EXPECT_EQ(60u, total);
    EXPECT_EQ("r0", list[0].id);
}

TEST(NetworkBrowser, CountZeroCostsOneBrowseAndFindIndexWindows)
{
    std::vector<uint32_t> starts;
    // Records where each window starts, which shows the order of the search as well as its cost.
    FakeContentDirectory cd([&](const std::string& id, bool m, uint32_t s, uint32_t c, std::string& b, uint32_t& t) {
        starts.push_back(s);
        tableAnswer(45, id, m, s, c, b, t);
    });
    TaskContext context;
    NetworkBrowser browser(false);
    browser.setContainer(context, &cd, "f");
    DidlObjectList list;
    uint32_t total = 0;
    browser.browse(context, 0, 0, list, total);
    EXPECT_EQ(1u, cd.requests);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(45u, total);

    // The first window starts 10 before the hint, or at 0 for a small hint: 35 gives 25, which
    // covers t30. If that fails, the search restarts at 0 in steps of 20, so t2 needs 25 and 0.
    // For an id that does not exist it goes on through 40 and ends at the total of 45.
    const struct {
        uint32_t hint;
        const char* id;
        uint32_t index;
        std::vector<uint32_t> starts;
    } cases[] = {
        {3, "t5", 5, {0}},
        {35, "t30", 30, {25}},
        {35, "t2", 2, {25, 0}},
        {35, "gone", 0, {25, 0, 20, 40}},
    };
    for (const auto& c : cases) {
        starts.clear();
        bool found = false;
        EXPECT_EQ(c.index, browser.findIndex(context, c.id, c.hint, &found)) << c.id;
        EXPECT_EQ(c.starts, starts) << c.id;
        EXPECT_EQ(std::string(c.id) != "gone", found) << c.id;
    }
}

TEST(NetworkBrowser, PathsFromIdsAndIndexes)
{
    // 0 > a > b > c: each folder's only child is the next.
    FakeContentDirectory cd([](const std::string& id, bool metadata, uint32_t s, uint32_t, std::string& b,
                               uint32_t& t) {
        // The root has no entry here, so asking for its metadata would make at() throw. The climb
        // has to stop on reaching parent 0.
        static const std::map<std::string, std::string> parent = {{"a", "0"}, {"b", "a"}, {"c", "b"}};
        static const std::map<std::string, std::string> child = {{"0", "a"}, {"a", "b"}, {"b", "c"}};
        if (metadata) {
            b = FakeContentDirectory::object(id, parent.at(id), FOLDER, "T" + id);
            return;
        }
        t = child.count(id) ? 1 : 0;
        if (s == 0 && child.count(id))
            b = FakeContentDirectory::object(child.at(id), id, FOLDER, "T" + child.at(id));
    });
    TaskContext context;
    NetworkBrowser browser(true);
    BrowserPath path;
    browser.completePath(context, &cd, path, "c");
    // The root is not an item of the path: climbing from c gives a, b, c.
    ASSERT_EQ(3u, path.size());
    EXPECT_EQ("a", path[0].id);
    EXPECT_EQ("Tc", path[2].title);
    EXPECT_EQ(15u, path[2].m_Availability);

    BrowserPath byIndex;
    PathItem first;
    first.index = 0;
    first.m_Availability = BrowserPath::HaveIndex;
    byIndex.append(first);
    // The same item twice means the first child of the first child: index 0 under the root is a,
    // index 0 under a is b.
    byIndex.append(first);
    browser.completePath(context, &cd, byIndex);
    EXPECT_EQ("b", byIndex.getCurrentContainerId());
    PathItem missing = first;
    // b has a single child, so index 4 leads nowhere and completing the path must fail.
    missing.index = 4;
    byIndex.append(missing);
    EXPECT_THROW(browser.completePath(context, &cd, byIndex), Fault);
    // The failure leaves the items before the missing one as they were.
    EXPECT_EQ("b", byIndex[1].id);
}

// Servers that would keep the worker for ever: every walk ends within the
// bounds (at most 127 folders, an empty window ends a scan, 10 000 Browse
// requests per task).
TEST(NetworkBrowser, HostileServersEndWithinTheBounds)
{
    TaskContext context;
    // A parentID cycle: a's parent is b, b's parent is a.
    FakeContentDirectory cycle([](const std::string& id, bool metadata, uint32_t, uint32_t, std::string& b,
                                  uint32_t& t) {
        if (metadata)
            b = FakeContentDirectory::object(id, id == "a" ? "b" : "a", FOLDER, id);
        t = 1;
    });
    NetworkBrowser browser(true);
    BrowserPath path;
    EXPECT_THROW(browser.completePath(context, &cycle, path, "a"), Fault);

    // Endless sub-folders: every folder has one folder child, and each
    // object's parent is a new one.
    FakeContentDirectory endless([](const std::string& id, bool metadata, uint32_t s, uint32_t, std::string& b,
                                    uint32_t& t) {
        // Each id is one character longer than the last, so none ever repeats. Looking for
        // repeated ids would not end this walk; only the depth limit does.
        const std::string next = id + "x";
        b = FakeContentDirectory::object(metadata ? id : next, metadata ? next : id, FOLDER, "f");
        t = s == 0 ? 1 : 0;
        if (s != 0)
            b.clear();
    });
    NetworkBrowser walker(true);
    BrowserPath deep;
    EXPECT_TRUE(walker.nextContainer(context, &endless, deep, 0));
    walker.descendToLastContainer(context, &endless, deep);
    // Going down stops quietly at the limit and keeps the path. Climbing, below, throws instead,
    // because without reaching the root the path would be incomplete.
    EXPECT_EQ(BrowserPath::MAX_ITEMS, deep.size());
    BrowserPath up;
    EXPECT_THROW(walker.completePath(context, &endless, up, "y"), Fault);

    // TotalMatches of 4 000 000 000 with empty windows.
    FakeContentDirectory empty([](const std::string&, bool, uint32_t, uint32_t, std::string&, uint32_t& t) {
        t = 4000000000u;
    });
    NetworkBrowser scanner(true);
    scanner.setContainer(context, &empty, "f");
    EXPECT_EQ(0u, scanner.findIndex(context, "x", 100));
    uint32_t skip = 0, index = 0, total = 0;
    std::unique_ptr<DidlObject> found;
    EXPECT_FALSE(scanner.findAudioItem(context, 0, skip, index, total, found));
    // Covers both scans together: the first empty window ends each of them, whatever total the
    // server claims.
    EXPECT_LE(empty.requests, 4u);

    // 1 000 objects for a request of 20, and a total that never ends: the
    // listing keeps 20 and the budget stops the scan.
    FakeContentDirectory flood([](const std::string&, bool, uint32_t s, uint32_t, std::string& b, uint32_t& t) {
        t = 4000000000u;
        // Ignores the requested count. Numbering from s keeps the ids of different windows
        // distinct.
        for (int n = 0; n < 1000; ++n)
            b += FakeContentDirectory::object("o" + std::to_string(s + n), "f", "object.item.imageItem", "x");
    });
    NetworkBrowser flooded(true);
    flooded.setContainer(context, &flood, "f");
    DidlObjectList list;
    flooded.browse(context, 0, 20, list, total);
    EXPECT_EQ(20u, list.size());
    EXPECT_EQ(1u, flood.requests);

    // One picture per window: no window is empty, the total stays out of reach and no audio item
    // turns up, so only the request budget can end the scan.
    FakeContentDirectory pictures([](const std::string&, bool, uint32_t s, uint32_t, std::string& b, uint32_t& t) {
        t = 4000000000u;
        b = FakeContentDirectory::object("o" + std::to_string(s), "f", "object.item.imageItem", "x");
    });
    NetworkBrowser budgeted(true);
    budgeted.setContainer(context, &pictures, "f");
    EXPECT_THROW(budgeted.findAudioItem(context, 0, skip, index, total, found), Fault);
    // Exact equality means the request over the budget is never sent, and that requests made
    // earlier with the same context do not count against this scan.
    EXPECT_EQ(BrowseBudget::MAX_REQUESTS, pictures.requests);
}
