/*
 * Runs the media browser instances against scripted device tasks and checks both sides: the
 * commands a task receives and the decoded events the HMI gets. A test first scripts the answers
 * by command number, then selects a medium and a mode, and drops the events and commands of that
 * setup before making the request under test. Answers may be immediate, empty, or a "not yet"
 * followed by a completion message; in the last case the app has to be started and its main loop
 * pumped until nothing is waiting. Entry ids are 1000 plus the position in the list, which lets
 * the checks convert between the two.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <thread>

#include "app/media/app/EntryDetailHandler.h"
#include "tests/app/media/app/BrowseFixture.h"
#include "tests/app/media/app/RecordWriter.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;
using Strings = std::vector<std::string>;

namespace {

// Device 6 in the upper byte, medium 0 in the lower: 6 << 8 = 0x600.
const int64_t USB1_MEDIUM0 = 0x600;
const int64_t FIRST_ID = 1000;
const int32_t LIST_SIZE = 100;

// The forms sent when no folder is open. They close with 2, where an update with valid content
// closes with 1.
const char* const FOLDER_GONE = "updateBrowseFolder(None, 2)";
const char* const SIZE_GONE = "updateListSize(0, 0, 2)";
const char* const NO_LIST = "asyncException(8303, \"responseList couldn't be created\", 1008)";

// A track record in the form the tasks send. An albumIndex of 0 means no album; another value also
// sets flag 0x800, without which the index would stand in the record unannounced.
Record track(int64_t id, int32_t albumIndex = 0)
{
    Record r;
    r.flags = 1 | (albumIndex ? 0x800 : 0);
    r.id = id;
    r.name = "f" + std::to_string(id);
    r.albumIndex = albumIndex;
    return r;
}

// The entry ids of a decoded responseList or responsePickList, and its first position.
std::vector<int64_t> idsOf(const std::string& call, int* first = nullptr)
{
    std::vector<int64_t> ids;
    // An entry opens with its id followed by a quoted name, so "(1005, 'f1005'" yields 1005, while
    // tuples of plain numbers do not match. Built once, as compiling a regex is slow.
    static const std::regex entry("\\((-?\\d+), '");
    for (auto it = std::sregex_iterator(call.begin(), call.end(), entry); it != std::sregex_iterator(); ++it) {
        ids.push_back(std::stoll((*it)[1]));
    }
    // The first position is the last argument of the call; the text after the final ", " is "95)",
    // and stoi stops at the parenthesis.
    if (first) {
        *first = std::stoi(call.substr(call.rfind(", ") + 2));
    }
    return ids;
}

// Both ends are included and are positions, not ids: range(95, 99) gives the five ids 1095 to
// 1099.
std::vector<int64_t> range(int64_t from, int64_t to)
{
    std::vector<int64_t> out;
    for (int64_t i = from; i <= to; ++i) {
        out.push_back(FIRST_ID + i);
    }
    return out;
}

bool startsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

}

class MediaBrowserImplTest : public BrowseFixture {
protected:
    typedef tools::FakeTask FakeTaskScript;

    // A folder slot that opens at once at the root (a folder of id 1).
    static void scriptRoot(FakeTaskScript& t)
    {
        // The 0 to command 200 says that the folder is open already, so no completion has to
        // follow. The path is then asked for with 255 and comes as a count and that many records.
        t.answerInt(200, 0);
        RpcBuffer path;
        path.storeInt(1);
        Record root;
        root.flags = 4;
        root.id = 1;
        root.write(path);
        t.answer(255, path);
    }

    // A USB folder of 100 files, listed at once.
    void scriptFolder()
    {
        FakeTaskScript& t = task("usb1");
        scriptRoot(t);
        t.answerInt(250, LIST_SIZE);
        // Command 252 asks for an entry by position. The leading slot number has to be read off
        // first, or it would be taken for the index. A position outside the list leaves the reply
        // empty, which stands for "no such entry".
        t.answerBy(252, [](RpcBuffer& args, RpcBuffer& reply, std::vector<common::Message>&) {
            args.getInt();
            const int32_t index = args.getInt();
            if (index >= 0 && index < LIST_SIZE) {
                track(FIRST_ID + index).write(reply);
            }
        });
        // Command 251 turns an id into its position: 1010 is answered with 0 and 10, an unknown id
        // with a lone 1.
        t.answerBy(251, [](RpcBuffer& args, RpcBuffer& reply, std::vector<common::Message>&) {
            args.getInt();
            const int64_t id = args.getInt64();
            if (id >= FIRST_ID && id < FIRST_ID + LIST_SIZE) {
                reply.storeInt(0);
                reply.storeInt(static_cast<int32_t>(id - FIRST_ID));
            } else {
                reply.storeInt(1);
            }
        });
    }

    // Instance `instance` on USB1 medium 0, at the root in the given mode.
    void openRoot(int instance, bool database = false)
    {
        // The medium comes before the mode, since an instance without a medium has nothing to
        // browse. What both calls caused is then dropped, so the tests see just their own events
        // and commands.
        browser(instance).setBrowseMedia(6, USB1_MEDIUM0);
        browser(instance).setBrowseMode(database ? 1 : 0);
        sent();
        task("usb1").clearCommands();
    }
};

TEST_F(MediaBrowserImplTest, ListWindowsAreCutToTheList)
{
    scriptFolder();
    openRoot(0);
    struct Case {
        int64_t id;
        int32_t start, count;
        int first;
        std::vector<int64_t> ids;
    };
    // With id 0 the start is a plain position: 95 and 10 are cut to 95..99, and -3 is raised to 0
    // with the count of 2 kept. With an id the count is a half width around it: 1010 and 5 give
    // 5..15, 1002 gives -3..7 cut to 0..7, and 1098 gives 93..103 cut to 93..99.
    const Case cases[] = {
        {0, 95, 10, 95, range(95, 99)},          {FIRST_ID + 10, 0, 5, 5, range(5, 15)},
        {FIRST_ID + 2, 0, 5, 0, range(0, 7)},    {FIRST_ID + 98, 0, 5, 93, range(93, 99)},
        {0, -3, 2, 0, range(0, 1)},
        // A half width near 2^31 takes the whole list.
        {FIRST_ID + 50, 0, 0x7FFFFFFF, 0, range(0, 99)},
    };
    for (const Case& c : cases) {
        browser(0).requestList(c.id, 1, c.start, c.count);
        const Strings out = sent();
        ASSERT_EQ(1u, out.size()) << c.id << " " << c.start;
        ASSERT_TRUE(startsWith(out[0], "responseList(")) << out[0];
        // Starts at a value no window can have, so a position that was not read cannot pass for 0.
        int first = -1;
        EXPECT_EQ(c.ids, idsOf(out[0], &first)) << c.id << " " << c.start;
        EXPECT_EQ(c.first, first) << c.id << " " << c.start;
    }
}

TEST_F(MediaBrowserImplTest, EmptyNotFoundAndUnansweredRepliesFail)
{
    scriptFolder();
    openRoot(0);
    // An empty window, an unknown id: never an empty list.
    browser(0).requestList(0, 1, LIST_SIZE, 10);
    // A count of 0 fails just as a start behind the last entry does; the id 5 of the next request
    // lies outside 1000..1099.
    browser(0).requestList(0, 1, 0, 0);
    browser(0).requestList(5, 1, 0, 10);
    EXPECT_EQ((Strings{NO_LIST, NO_LIST, NO_LIST}), sent());
    // An entry the task does not have ends the window with what came.
    task("usb1").answerBy(252, [](RpcBuffer& args, RpcBuffer& reply, std::vector<common::Message>&) {
        args.getInt();
        const int32_t index = args.getInt();
        if (index < 3) {
            track(FIRST_ID + index).write(reply);
        }
    });
    browser(0).requestList(0, 1, 0, 10);
    Strings out = sent();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(range(0, 2), idsOf(out[0]));
    // A folder change whose listing or path reply is empty keeps no folder.
    task("usb1").answer(255, RpcBuffer());
    // An empty path list asks for the root folder, so the path reply is the one thing that fails
    // here.
    browser(0).changeFolder(ListEntryList(new std::vector<ListEntryPtr>));
    EXPECT_EQ((Strings{FOLDER_GONE, SIZE_GONE}), sent());
    task("usb1").answer(200, RpcBuffer());
    browser(0).changeFolder(ListEntryList(new std::vector<ListEntryPtr>));
    EXPECT_EQ((Strings{FOLDER_GONE, SIZE_GONE}), sent());
    // So does a folder the network task could not read (its answer 2).
    task("usb1").answerInt(200, 2);
    browser(0).changeFolder(ListEntryList(new std::vector<ListEntryPtr>));
    EXPECT_EQ((Strings{FOLDER_GONE, SIZE_GONE}), sent());
    // A failed change must not leave its wait flag set, or the instance would wait for a
    // completion that never comes.
    EXPECT_EQ(0, browser(0).getWaiting());
    // The medium is still selected, so this is answered with an event; without a medium the same
    // request is refused outright.
    browser(0).requestList(0, 1, 0, 10);
    EXPECT_EQ((Strings{NO_LIST}), sent());
}

// Bad requests are turned down in the call itself with a code, instead of by a later event, and
// leave the instance as it was.
TEST_F(MediaBrowserImplTest, RefusedRequests)
{
    scriptFolder();
    // The medium id has to belong to the device: 0x600 is device 6, not 7, and 0x10000 >> 8 is
    // 256, not 6.
    EXPECT_EQ(8302, refusal([&] { browser(0).setBrowseMedia(7, USB1_MEDIUM0); }));
    EXPECT_EQ(8302, refusal([&] { browser(0).setBrowseMedia(6, 0x10000); }));
    EXPECT_EQ(8302, refusal([&] { browser(1).requestList(0, 1, 0, 5); }));
    EXPECT_EQ(8302, refusal([&] { browser(1).changeFolder(ListEntryList(new std::vector<ListEntryPtr>)); }));
    EXPECT_EQ(8305, refusal([&] { browser(1).activateSearchSpeller(); }));
    openRoot(0);
    EXPECT_EQ(8302, refusal([&] { browser(0).addSelection(true, 2, FIRST_ID, 1, false); }));
    // One id more than a path may hold, the smallest length that is refused.
    std::vector<int64_t> ids(PhysicalBrowser::MAX_PATH_IDS + 1, 5);
    ListEntryList longPath(new std::vector<ListEntryPtr>);
    for (int64_t id : ids) {
        ListEntryPtr e(new ListEntry);
        e->entryId = id;
        longPath->push_back(e);
    }
    task("usb1").clearCommands();
    EXPECT_EQ(8302, refusal([&] { browser(0).changeFolder(longPath); }));
    // The length is checked before anything is sent, so the task keeps its open folder and the
    // list request below still works.
    EXPECT_TRUE(task("usb1").commands().empty());
    browser(0).requestList(0, 1, 0, 1);
    const Strings out = sent();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(range(0, 0), idsOf(out[0]));
}

TEST_F(MediaBrowserImplTest, DatabaseMenuAndSelections)
{
    openRoot(3, true);
    browser(3).requestList(0, 0, 0, 5);
    const Strings out = sent();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5}), idsOf(out[0]));
    EXPECT_NE(std::string::npos, out[0].find("(5, 'filterCriteria.songs', 'filterCriteria.songs', 15, 0, 16, None)"));
    // A category plays only with recursion; a selection accepted with recursion is recursive.
    browser(3).addSelection(true, 0, 2, 13, false);
    // The category was turned down, so nothing is selected; the same call succeeds once recursion
    // is on.
    EXPECT_EQ(MediaBrowserImpl::EmptySelection, browser(3).getSelection());
    browser(3).enableRecurseSubdirectories(true);
    browser(3).addSelection(true, 0, 2, 13, false);
    EXPECT_EQ(MediaBrowserImpl::VerifiedRecursiveSelection, browser(3).getSelection());
    EXPECT_EQ((Strings{"selectionResult(0, 0, False, 0, 0, 1, 0, 1)", "selectionResult(0, 2, False, 0, 0, 1, 1, 1)"}),
              sent());
    EXPECT_TRUE(browser(3).configureDevicePlaybackRange());
    ASSERT_TRUE(task("usb1").waitForCommands(1, 5000));
    // This is the sole command since openRoot(), so neither the menu list nor the selections went
    // to the task.
    EXPECT_EQ(packed({"'<iiiiii', 356, 0, 1, 0, 0, 0"}), commandHex("usb1"));
}

TEST_F(MediaBrowserImplTest, InvalidDatabasePathOpensTheRoot)
{
    openRoot(0, true);
    ListEntryList path(new std::vector<ListEntryPtr>);
    // The path goes from the root into category 3 and then names the root entry again, which
    // cannot lie below a category.
    for (int64_t id : {0, 3, 0}) {
        ListEntryPtr e(new ListEntry);
        e->entryId = id;
        e->type = id == 3 ? 14 : 4;
        path->push_back(e);
    }
    browser(0).changeFolder(path);
    EXPECT_EQ(1u, countLog("  ERR: invalid path"));
    // The path is rejected before the task hears of it, and the root is shown in place of an
    // error.
    EXPECT_TRUE(task("usb1").commands().empty());
    const Strings out = sent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ("updateBrowseFolder([(0, '', '', 4, 0, 0, None)], 1)", out[0]);
}

TEST_F(MediaBrowserImplTest, PickListOfSixtyIdsTakesThreeCommands)
{
    task("usb1").answerInt(300, 0);
    // The length is given explicitly, because a plain literal would end at its first zero byte.
    task("usb1").answer(355, RpcBuffer(std::string("\0\0\0", 3).data(), 3, 3));
    // Command 359 carries a slot, a count and that many 64-bit ids. The reply repeats the form, a
    // count followed by records, and may hold fewer than were asked for.
    task("usb1").answerBy(359, [](RpcBuffer& args, RpcBuffer& reply, std::vector<common::Message>&) {
        args.getInt();
        const int32_t n = args.getInt();
        // Answers the first id of the chunk only.
        reply.storeInt(n > 0 ? 1 : 0);
        if (n > 0) {
            track(args.getInt64()).write(reply);
        }
    });
    openRoot(0, true);
    ListEntryList songs(new std::vector<ListEntryPtr>);
    songs->push_back(makeRootEntry());
    songs->push_back(makeSongsCategoryEntry());
    browser(0).changeFolder(songs);
    sent();
    task("usb1").clearCommands();
    hmi::dsi::media::EntryIdList ids(new std::vector<int64_t>);
    for (int64_t i = 0; i < 60; ++i) {
        ids->push_back(FIRST_ID + i);
    }
    browser(0).requestPickList(ids);
    const Strings out = sent();
    ASSERT_EQ(1u, out.size());
    // The ids go out in chunks of 25, 25 and 10, and each chunk yields its first id. The three
    // replies are joined in order into a single event, and ids without a record are left out.
    EXPECT_EQ((std::vector<int64_t>{FIRST_ID, FIRST_ID + 25, FIRST_ID + 50}), idsOf(out[0]));
    std::vector<std::string> packs;
    for (int from : {0, 25, 50}) {
        const int n = from == 50 ? 10 : 25;
        // Three 32-bit numbers and n 64-bit ids, little-endian and without padding.
        std::string pack = "'<iii" + std::string(n, 'q') + "', 359, 0, " + std::to_string(n);
        for (int i = 0; i < n; ++i) {
            pack += ", " + std::to_string(FIRST_ID + from + i);
        }
        packs.push_back(pack);
    }
    EXPECT_EQ(packed(packs), commandHex("usb1"));
}

// The first pass fetches the tracks, which hold just an album index. The second asks slot 6 for
// the albums behind those indexes and fills in their titles before the one response goes out.
TEST_F(MediaBrowserImplTest, DetailHandlerFillsAlbumsInTwoPasses)
{
    task("usb1").answerInt(300, 0);
    task("usb1").answer(355, RpcBuffer(std::string("\0\0\0", 3).data(), 3, 3));
    task("usb1").answerBy(359, [](RpcBuffer& args, RpcBuffer& reply, std::vector<common::Message>&) {
        const int32_t slot = args.getInt();
        const int32_t n = args.getInt();
        reply.storeInt(n);
        for (int32_t i = 0; i < n; ++i) {
            const int64_t key = args.getInt64();
            // Key k becomes track 1000 + k on album k + 1, so the 30 keys 0 to 29 need the albums
            // 1 to 30. Index 0 is avoided since it means no album.
            Record r = slot == 6 ? Record() : track(FIRST_ID + key, static_cast<int32_t>(key) + 1);
            if (slot == 6) {
                r.flags = 34;
                r.id = key;
                r.title = "Album " + std::to_string(key);
            }
            r.write(reply);
        }
    });
    openRoot(2, true);
    ListEntryList songs(new std::vector<ListEntryPtr>);
    songs->push_back(makeRootEntry());
    songs->push_back(makeSongsCategoryEntry());
    browser(2).changeFolder(songs);
    sent();
    task("usb1").clearCommands();
    hmi::dsi::media::EntryIdList ids(new std::vector<int64_t>);
    for (int64_t i = 0; i < 30; ++i) {
        ids->push_back(i);
    }
    browser(2).requestPickList(ids);
    const Strings out = sent();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(30u, idsOf(out[0]).size());
    EXPECT_NE(std::string::npos, out[0].find("'Album 30', " + std::to_string(entryIdFromAlbum(30))));
    std::vector<std::string> sixes;
    for (const auto& command : task("usb1").commands()) {
        // The command number fills bytes 0 to 3, so byte 4 is the low byte of the slot, enough to
        // tell slot 6 from the others.
        if (command.id() == 359 && command.bytes[4] == 6) {
            RpcBuffer b;
            b.storeBlob(command.bytes.data(), static_cast<uint32_t>(command.bytes.size()));
            b.getInt();
            b.getInt();
            sixes.push_back(std::to_string(b.getInt()));
        }
    }
    // 30 different albums are split by the same limit of 25.
    EXPECT_EQ((Strings{"25", "5"}), sixes);
}

TEST_F(MediaBrowserImplTest, LostMediumAnswersWaitingRequestsInOrder)
{
    scriptFolder();
    // The answer 2 leaves the selection unverified, so it is still waiting when the mode changes
    // below.
    task("usb1").answerInt(254, 2);
    openRoot(4);
    browser(4).addSelection(true, 0, FIRST_ID, 1, false);
    task("usb1").answerInt(300, 0);
    task("usb1").answer(355, RpcBuffer(std::string("\0\0\0", 3).data(), 3, 3));
    task("usb1").answerInt(350, 10);
    // A lone 0 for an entry and -1 for the pick list both mean "not yet". As no completion is
    // scripted, both requests stay open.
    task("usb1").answerInt(353, 0);
    task("usb1").answerInt(359, -1);
    browser(4).setBrowseMode(1);
    ListEntryList songs(new std::vector<ListEntryPtr>);
    songs->push_back(makeRootEntry());
    songs->push_back(makeSongsCategoryEntry());
    browser(4).changeFolder(songs);
    browser(4).requestList(0, 1, 0, 5);
    hmi::dsi::media::EntryIdList ids(new std::vector<int64_t>(1, 5));
    browser(4).requestPickList(ids);
    sent();
    EXPECT_EQ(MediaBrowserImpl::WaitList | MediaBrowserImpl::WaitPickList | MediaBrowserImpl::WaitSelection,
              browser(4).getWaiting());
    // Medium 1 of the same device is lost, which must not touch requests on medium 0.
    browser(4).handleBrowserLost(MediumKey(6, 1));
    EXPECT_TRUE(sent().empty());
    browser(4).handleBrowserLost(MediumKey(6, 0));
    // The order is fixed as list, pick list, selection, although the selection was made first.
    EXPECT_EQ((Strings{"asyncException(8303, 'browser lost', 1008)", "asyncException(8303, 'browser lost', 1009)",
                       "asyncException(8303, 'browser lost', 1001)"}),
              sent());
    EXPECT_EQ(0, browser(4).getWaiting());
}

TEST_F(MediaBrowserImplTest, CompletionResumesTheWaitingFolderChange)
{
    scriptFolder();
    // Command 200 first answers 1, still busy, then posts message 30 for slot 3, after which the
    // result is 0. The two lambdas are called on the spot to build the replies.
    task("usb1").answerPending(200, [] {
        RpcBuffer b;
        b.storeInt(1);
        return b;
    }(), {30, 3, 0, 0}, [] {
        RpcBuffer b;
        b.storeInt(0);
        return b;
    }());
    startApp();
    awaitLastState();
    browser(4).setBrowseMedia(6, USB1_MEDIUM0);
    sent();
    browser(4).changeFolder(ListEntryList(new std::vector<ListEntryPtr>));
    EXPECT_EQ(MediaBrowserImpl::WaitChangeFolder, browser(4).getWaiting());
    EXPECT_TRUE(sent().empty());
    // The completion is handled on the main loop, which this thread has to run; waiting without
    // pumping would never end.
    ASSERT_TRUE(pumpUntil([&] { return browser(4).getWaiting() == 0; })) << "waits for message 30 of slot 3";
    const Strings out = sent();
    ASSERT_GE(out.size(), 2u);
    EXPECT_TRUE(startsWith(out[0], "updateBrowseFolder([(1, '/'")) << out[0];
    EXPECT_EQ("updateListSize(100, 0, 1)", out[1]);
}

// The network task holds one window of 20 entries of a server folder, the
// Bluetooth task the one item the phone last sent: an entry outside it is
// answered with a lone 0 ("not yet") while it is fetched, and completion 32
// for the slot follows. A list past the first window, or across windows,
// waits for it and is answered whole.
TEST_F(MediaBrowserImplTest, EntriesNotYetFetchedComeAfterTheirCompletion)
{
    const int32_t total = 25;
    startApp();
    awaitLastState();
    for (const std::string device : {"net", "bt"}) {
        const int32_t window = device == "net" ? 20 : 1;
        // Shared between the copies of the answer function and atomic, since the task may answer
        // on another thread. It also keeps the window's position from one request to the next.
        auto windowStart = std::make_shared<std::atomic<int32_t>>(0);
        FakeTaskScript& t = task(device);
        scriptRoot(t);
        t.answerInt(250, total);
        t.answerBy(252, [windowStart, window](RpcBuffer& args, RpcBuffer& reply,
                                               std::vector<common::Message>& post) {
            const int32_t slot = args.getInt();
            const int32_t index = args.getInt();
            if (index < 0 || index >= total) {
                return;
            }
            if (index >= *windowStart && index < *windowStart + window) {
                track(FIRST_ID + index).write(reply);
                return;
            }
            *windowStart = index;
            reply.storeInt(0);
            // Names the slot that asked, so the completion resumes the request waiting there.
            post.push_back(common::Message{32, slot, 0, 0});
        });
        const int32_t deviceId = FakeTaskScript::deviceId(device);
        browser(0).setBrowseMedia(deviceId, deviceId << 8);
        browser(0).changeFolder(ListEntryList(new std::vector<ListEntryPtr>));
        sent();
        struct Case {
            int32_t start, count;
            std::vector<int64_t> ids;
        };
        // For the window of 20, the first case moves it to 20. The second moves it to 0 and, at
        // entry 20, once more, so one list needs two completions. The third starts at 15, which
        // covers the rest. With a window of one, entries already received must be kept, as
        // starting over would never finish.
        const Case cases[] = {{20, 20, range(20, 24)}, {0, 25, range(0, 24)}, {15, 10, range(15, 24)}};
        for (const Case& c : cases) {
            browser(0).requestList(0, 1, c.start, c.count);
            ASSERT_TRUE(pumpUntil([&] { return browser(0).getWaiting() == 0; }))
                << device << " waits for completion 32 of slot 0";
            const Strings out = sent();
            // Exactly one event: a part of the list must not go out while the rest is being
            // fetched.
            ASSERT_EQ(1u, out.size()) << device << " " << c.start;
            int first = -1;
            EXPECT_EQ(c.ids, idsOf(out[0], &first)) << device << " " << out[0];
            EXPECT_EQ(c.start, first) << device;
        }
    }
}

TEST_F(MediaBrowserImplTest, FolderChangeSendsTheListCollectedSoFarFirst)
{
    task("usb1").answerInt(300, 0);
    task("usb1").answer(355, RpcBuffer(std::string("\0\0\0", 3).data(), 3, 3));
    task("usb1").answerInt(350, 10);
    // Entries 0 and 1 are there; from 2 on the task says "not yet" and posts no completion, so the
    // list stays waiting with two entries collected.
    task("usb1").answerBy(353, [](RpcBuffer& args, RpcBuffer& reply, std::vector<common::Message>&) {
        args.getInt();
        const int32_t index = args.getInt();
        if (index < 2) {
            track(FIRST_ID + index).write(reply);
        } else {
            reply.storeInt(0);
        }
    });
    openRoot(1, true);
    ListEntryList songs(new std::vector<ListEntryPtr>{makeRootEntry(), makeSongsCategoryEntry()});
    browser(1).changeFolder(songs);
    sent();
    browser(1).requestList(0, 1, 0, 5);
    EXPECT_EQ(MediaBrowserImpl::WaitList, browser(1).getWaiting());
    EXPECT_TRUE(sent().empty());
    browser(1).changeFolder(ListEntryList(new std::vector<ListEntryPtr>));
    const Strings out = sent();
    ASSERT_FALSE(out.empty());
    int first = -1;
    // The old folder's entries precede the new folder's update, so the HMI can still assign them
    // to the folder it asked about.
    EXPECT_EQ(range(0, 1), idsOf(out[0], &first)) << out[0];
    EXPECT_EQ(0, first);
    EXPECT_EQ("updateBrowseFolder([(0, '', '', 4, 0, 0, None)], 1)", out[1]);
    EXPECT_EQ(0, browser(1).getWaiting());
}

TEST_F(MediaBrowserImplTest, LostDatabaseFallsBackToFolders)
{
    scriptFolder();
    openRoot(0, true);
    // Neither call may change anything: the first reports a database present, the second concerns
    // medium 1.
    browser(0).handleDatabaseChanged(6, 0, true);
    browser(0).handleDatabaseChanged(6, 1, false);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(browser(0).isDatabaseMode());
    // Leaving database mode reopens the folder root, which is why the folder answers are scripted
    // although the test starts in the database.
    browser(0).handleDatabaseChanged(6, 0, false);
    EXPECT_FALSE(browser(0).isDatabaseMode());
    const Strings out = sent();
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ("updateBrowseMode(0, 1)", out[0]);
    EXPECT_EQ("updateListSize(100, 0, 1)", out[2]);
    // The instance is in folder mode by now, so a repeated loss has nothing to fall back from.
    browser(0).handleDatabaseChanged(6, 0, false);
    EXPECT_TRUE(sent().empty());
}

// Requests on a thread of their own, as the communication queue's, while the
// main thread runs the completions of the device task.
TEST_F(MediaBrowserImplTest, RequestsAgainstCompletionsOnTheMainThread)
{
    scriptFolder();
    // Every entry request also posts completion 30 for slot 0, so the main thread handles
    // completions while the other thread is still in requestList().
    task("usb1").postOn(252, {30, 0, 0, 0});
    startApp();
    awaitLastState();
    browser(0).setBrowseMedia(6, USB1_MEDIUM0);
    browser(0).changeFolder(ListEntryList(new std::vector<ListEntryPtr>));
    std::atomic<bool> done{false};
    std::thread requests([&] {
        for (int i = 0; i < 30; ++i) {
            // The highest window is 29 to 31, well inside the 100 entries, so no request has a
            // reason to fail.
            browser(0).requestList(0, 1, i, 3);
            browser(0).updateListSize();
        }
        done = true;
    });
    // EXPECT rather than ASSERT: returning here would destroy a thread that has not been joined,
    // which ends the whole process.
    EXPECT_TRUE(pumpUntil([&] { return done.load(); })) << "waits for the request thread";
    requests.join();
    pump();
    size_t lists = 0;
    for (const std::string& call : sent()) {
        lists += startsWith(call, "responseList(");
    }
    // One answer per request: the completions neither swallow a list nor send one twice.
    EXPECT_EQ(30u, lists);
}

}}}}
