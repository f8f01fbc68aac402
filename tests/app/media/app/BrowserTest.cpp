/*
 * Runs the folder browser and the database browsers against scripted task replies and checks the
 * result, the outcome and the exact command bytes. A test sets the replies for a command id first,
 * then calls the browser, then reads commandHex(), which also clears what it returns. Many calls
 * are made twice with the same browser: the first meets a "not yet" reply and ends pending, and
 * the repeat sends the command again and picks up the finished answer.
 */
#include <gtest/gtest.h>

#include "app/media/app/DbCategoryBrowser.h"
#include "app/media/app/DbRootBrowser.h"
#include "app/media/app/DbTrackBrowser.h"
#include "app/media/app/PhysicalBrowser.h"
#include "tests/app/media/app/BrowseFixture.h"
#include "tests/app/media/app/RecordWriter.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;
using Strings = std::vector<std::string>;

namespace {

// Given to the browsers under test and expected back as the 5 in their commands.
const int32_t SLOT = 5;

// Only entryId is set; it is the one field the expected path commands carry.
ListEntryList pathOf(const std::vector<int64_t>& ids)
{
    ListEntryList path(new std::vector<ListEntryPtr>);
    for (int64_t id : ids) {
        ListEntryPtr e(new ListEntry);
        e->entryId = id;
        path->push_back(e);
    }
    return path;
}

// Writes the count, then one record per name with ids rising from 100: {"", "Music"} gives 2, then
// records 100 and 101.
RpcBuffer pathReply(const std::vector<std::string>& names)
{
    RpcBuffer reply;
    reply.storeInt(static_cast<int32_t>(names.size()));
    int64_t id = 100;
    for (const std::string& name : names) {
        Record r;
        r.flags = 4;
        r.id = id++;
        r.name = name;
        r.write(reply);
    }
    return reply;
}

RpcBuffer ints(std::initializer_list<int32_t> values)
{
    RpcBuffer b;
    for (int32_t v : values) {
        b.storeInt(v);
    }
    return b;
}

}

class BrowserTest : public BrowseFixture {
protected:
    // Connection 6 is the one whose commands arrive at the double "usb1"; connection 8 below
    // belongs to "net".
    DeviceConnection* usb1() { return m_App->getDeviceConnection(6); }
};

// The first changePath() sends only command 200, whose reply 1 leaves it pending. The second sends
// 200 again and, now that it is done, asks for the path with 255. In the 200 command the 1 is the
// last constructor argument, 5 the slot and 2 the path length, followed by the ids -1 and 42.
TEST_F(BrowserTest, PhysicalFolderListedAfterItsCompletion)
{
    task("usb1").answerPending(200, ints({1}), {30, SLOT, 0, 0}, ints({0}));
    task("usb1").answer(255, pathReply({"", "Music"}));
    PhysicalBrowser browser(pathOf({-1, 42}), usb1(), SLOT, 1);
    EXPECT_FALSE(browser.changePath());
    EXPECT_EQ(Browser::bo_Pending, browser.outcome());
    ListEntryList path = browser.changePath();
    ASSERT_TRUE(path);
    ASSERT_EQ(2u, path->size());
    // The first record came with an empty name; the browser shows it as "/".
    EXPECT_EQ("/", *(*path)[0]->name);
    EXPECT_EQ("Music", *(*path)[1]->name);
    EXPECT_EQ(packed({"'<iiiiqq', 200, 1, 5, 2, -1, 42", "'<iiiiqq', 200, 1, 5, 2, -1, 42", "'<ii', 255, 5"}),
              commandHex("usb1"));
}

// Nothing is scripted, so each command gets an empty reply, which counts as a failure and not as
// pending. The expected list has no command for the pick list or the alphabet: both are answered
// locally.
TEST_F(BrowserTest, PhysicalEmptyRepliesFailWithoutWaiting)
{
    PhysicalBrowser browser(pathOf({}), usb1(), SLOT, 0);
    EXPECT_FALSE(browser.changePath());
    EXPECT_EQ(Browser::bo_Failed, browser.outcome());
    int32_t index = 7;
    EXPECT_FALSE(browser.idToIndex(9, index));
    // A failed lookup leaves the caller's index as it was.
    EXPECT_EQ(7, index);
    EXPECT_FALSE(browser.tryGetListItem(0));
    ASSERT_TRUE(browser.getPickList({1, 2}));
    EXPECT_TRUE(browser.getPickList({1, 2})->empty());
    CharacterInfoList alphabet(new std::vector<qrn::common::types::SmartPtr<hmi::dsi::global::CharacterInfo>>);
    // True with a null list means finished without an index; false would ask the caller to try
    // again.
    EXPECT_TRUE(browser.getAlphabeticalIndex(alphabet));
    EXPECT_FALSE(alphabet);
    EXPECT_EQ(packed({"'<iiii', 200, 0, 5, 0", "'<iiq', 251, 5, 9", "'<iii', 252, 5, 0"}), commandHex("usb1"));
}

// A lone 0 is the "not yet" of the network, Bluetooth and Apple tasks; an
// empty reply or a 0 that opens a longer reply is no entry.
TEST_F(BrowserTest, PhysicalEntryNotYetFetchedIsPending)
{
    // An entry can be asked for without a changePath() before it. Each of the three calls sends
    // 252 again, so a pending or failed entry is not remembered.
    PhysicalBrowser browser(pathOf({-1}), usb1(), SLOT, 0);
    task("usb1").answer(252, ints({0}));
    EXPECT_FALSE(browser.tryGetListItem(20));
    EXPECT_EQ(Browser::bo_Pending, browser.outcome());
    task("usb1").answer(252, ints({0, 0}));
    EXPECT_FALSE(browser.tryGetListItem(20));
    EXPECT_EQ(Browser::bo_Failed, browser.outcome());
    task("usb1").answer(252, RpcBuffer());
    EXPECT_FALSE(browser.tryGetListItem(20));
    EXPECT_EQ(Browser::bo_Failed, browser.outcome());
    EXPECT_EQ(packed({"'<iii', 252, 5, 20", "'<iii', 252, 5, 20", "'<iii', 252, 5, 20"}), commandHex("usb1"));
}

// The network task answers a check without a status: it checks the range
// when c_SetRange makes it one. The entry is prepared and becomes the range.
TEST_F(BrowserTest, PhysicalCheckAnsweredWithoutStatusIsAccepted)
{
    PhysicalBrowser browser(pathOf({8, 9}), m_App->getDeviceConnection(8), SLOT, 0);
    // The first argument, 4, does not appear in the command; the flag goes out as 0 and the id as
    // 9.
    EXPECT_EQ(0, browser.checkEntry(4, 9, false));
    EXPECT_EQ(Browser::bo_Done, browser.outcome());
    EXPECT_TRUE(browser.setRange());
    // The range command may reach the task after setRange() has returned, so the test waits for
    // both commands before it compares them.
    ASSERT_TRUE(task("net").waitForCommands(2, 5000));
    EXPECT_EQ(packed({"'<iiiq', 254, 5, 0, 9", "'<iiqi', 6, 0, 9, 5"}), commandHex("net"));
}

// A task that is not there refuses the check, and no range is set.
class BrowserWithoutNetTest : public BrowserTest {
protected:
    // Repeats the steps of the base SetUp() instead of calling it, because that one would create
    // the "net" task as well.
    void SetUp() override
    {
        keepingClient();
        AppFixture::SetUp();
        makeTasks({"net"});
        makeApp(false);
    }
};

TEST_F(BrowserWithoutNetTest, PhysicalCheckOfATaskNotReachedIsRefused)
{
    PhysicalBrowser browser(pathOf({8, 9}), m_App->getDeviceConnection(8), SLOT, 0);
    EXPECT_EQ(1, browser.checkEntry(4, 9, false));
    // The refused check leaves no prepared entry, so there is nothing to make the range.
    EXPECT_FALSE(browser.setRange());
}

TEST_F(BrowserTest, PhysicalCheckedEntryBecomesTheRange)
{
    task("usb1").answerInt(254, 0);
    PhysicalBrowser browser(pathOf({-1}), usb1(), SLOT, 1);
    // The flag true travels as 1 in both the check and the range command; the checked id 0x1234 is
    // repeated in the range without being passed to setRange() again.
    EXPECT_EQ(0, browser.checkEntry(1, 0x1234, true));
    EXPECT_TRUE(browser.setRange());
    ASSERT_TRUE(task("usb1").waitForCommands(2, 5000));
    EXPECT_EQ(packed({"'<iiiq', 254, 5, 1, 0x1234", "'<iiqi', 6, 1, 0x1234, 5"}), commandHex("usb1"));
}

TEST_F(BrowserTest, RootMenuIsLocal)
{
    DbRootBrowser root(usb1(), 0);
    EXPECT_EQ(5, root.getListSize());
    int32_t position = -1;
    EXPECT_TRUE(root.idToIndex(4, position));
    EXPECT_EQ(3, position);
    // An unknown id is not a failure here: the call succeeds and puts the position at 0.
    EXPECT_TRUE(root.idToIndex(99, position));
    EXPECT_EQ(0, position);
    // Id 5 does not exist and is left out, so the two results keep the order of the request
    // without a gap.
    ListEntryList picks = root.getPickList({0, 5, 2});
    ASSERT_EQ(2u, picks->size());
    EXPECT_EQ(0, (*picks)[0]->entryId);
    EXPECT_EQ(2, (*picks)[1]->entryId);
    // Five entries have the positions 0 to 4, so 5 is the first one past the end.
    EXPECT_FALSE(root.tryGetListItem(5));
    // No entry has been accepted yet. The check of 13 and 2 below is refused; only the one of 15
    // and 5 prepares a range.
    EXPECT_FALSE(root.setRange());
    EXPECT_EQ(1, root.checkEntry(13, 2, false));
    EXPECT_EQ(0, root.checkEntry(15, 5, false));
    EXPECT_TRUE(root.setRange());
    ASSERT_TRUE(task("usb1").waitForCommands(1, 5000));
    // The range is the sole command: size, lookups, pick list and checks sent nothing to the task.
    EXPECT_EQ(packed({"'<iiiiii', 356, 0, 257, 0, 0, 0"}), commandHex("usb1"));
}

// Of the three ids, album 9 does not belong to an artist list and is dropped, so the command
// carries the count 2 and the plain ids 7 and 8. The reply holds only 7, and the missing 8 leaves
// no empty entry behind.
TEST_F(BrowserTest, CategoryPickListSendsOnlyItsOwnIds)
{
    RpcBuffer reply = ints({1});
    Record r;
    r.flags = 33;
    r.id = 7;
    r.title = "Seven";
    r.write(reply);
    task("usb1").answer(359, reply);
    DbCategoryBrowser artists(usb1(), SLOT, 0, dl_AllArtists, 0, 0, 0, 0);
    ListEntryList picks = artists.getPickList({entryIdFromArtist(7), entryIdFromAlbum(9), entryIdFromArtist(8)});
    ASSERT_EQ(1u, picks->size());
    EXPECT_EQ(entryIdFromArtist(7), (*picks)[0]->entryId);
    // The record's title lands in the artist detail because this browser lists artists.
    EXPECT_EQ("Seven", *(*picks)[0]->details->artist);
    EXPECT_EQ(packed({"'<iiiqq', 359, 5, 2, 7, 8"}), commandHex("usb1"));
}

TEST_F(BrowserTest, DatabaseAnswersPendingEmptyAndReady)
{
    DbTrackBrowser songs(usb1(), SLOT, 1, dl_AlbumSongs, 9, 0, 0);
    // Unscripted: every reply is empty, a failure, never a wait.
    EXPECT_FALSE(songs.changePath());
    EXPECT_EQ(Browser::bo_Failed, songs.outcome());
    EXPECT_FALSE(songs.tryGetListItem(0));
    EXPECT_EQ(Browser::bo_Failed, songs.outcome());
    // A failed pick list is an empty list, while a pending one, further down, is null. Callers can
    // tell the two apart by the pointer.
    ASSERT_TRUE(songs.getPickList({5}));
    EXPECT_EQ(Browser::bo_Failed, songs.outcome());

    // "Not yet" looks different for each command: 1 for 300, 0 for 353, -1 for 359 and a lone 1
    // for 351.
    task("usb1").answerInt(300, 1);
    task("usb1").answerInt(353, 0);
    task("usb1").answerInt(359, -1);
    task("usb1").answer(351, ints({1}));
    int32_t position = 0;
    EXPECT_FALSE(songs.changePath());
    EXPECT_EQ(Browser::bo_Pending, songs.outcome());
    EXPECT_FALSE(songs.tryGetListItem(3));
    EXPECT_EQ(Browser::bo_Pending, songs.outcome());
    EXPECT_FALSE(songs.getPickList({5}));
    EXPECT_FALSE(songs.idToIndex(0x77, position));
    EXPECT_EQ(Browser::bo_Pending, songs.outcome());
    // A leading 0 now says the answer is ready, and the position 12 follows it.
    task("usb1").answer(351, ints({0, 12}));
    EXPECT_TRUE(songs.idToIndex(0x77, position));
    EXPECT_EQ(12, position);
    EXPECT_EQ(packed({"'<iiiiiiii', 300, 1, 5, 259, 9, 0, 0, 0", "'<iii', 353, 5, 0", "'<iiiq', 359, 5, 1, 5",
                      "'<iiiiiiii', 300, 1, 5, 259, 9, 0, 0, 0", "'<iii', 353, 5, 3", "'<iiiq', 359, 5, 1, 5",
                      "'<iiq', 351, 5, 0x77", "'<iiq', 351, 5, 0x77"}),
              commandHex("usb1"));
}

TEST_F(BrowserTest, AlphabeticalIndexComesInChunks)
{
    int call = 0;
    task("usb1").answerBy(357, [&call](RpcBuffer&, RpcBuffer& reply, std::vector<common::Message>&) {
        ++call;
        // Calls 1 and 3 answer -1 for "not yet", call 2 brings 15 pairs, call 4 brings 3 and call
        // 5 brings 0, which ends the index.
        const int pairs = call == 2 ? 15 : call == 4 ? 3 : 0;
        reply.storeInt(call == 1 || call == 3 ? -1 : pairs);
        for (int i = 0; i < pairs; ++i) {
            reply.storeInt('A' + i);
            reply.storeInt(i * 10);
        }
    });
    task("usb1").answer(350, ints({40}));
    DbCategoryBrowser albums(usb1(), SLOT, 0, dl_AllAlbums, 0, 0, 0, 3);
    CharacterInfoList index;
    // The first call gets -1. The second gets 15 pairs, asks on and gets -1. The third gets 3
    // pairs, then 0, and returns 15 + 3 = 18 lines. The last word of 357 stays 1 until a first
    // chunk has arrived and is 0 from then on.
    EXPECT_FALSE(albums.getAlphabeticalIndex(index));
    EXPECT_FALSE(index);
    EXPECT_FALSE(albums.getAlphabeticalIndex(index));
    EXPECT_TRUE(albums.getAlphabeticalIndex(index));
    ASSERT_TRUE(index);
    EXPECT_EQ(18u, index->size());
    // The list's size is asked once, as the bound of the index.
    EXPECT_EQ(packed({"'<ii', 350, 5", "'<iii', 357, 5, 1", "'<iii', 357, 5, 1", "'<iii', 357, 5, 0",
                      "'<iii', 357, 5, 0", "'<iii', 357, 5, 0"}),
              commandHex("usb1"));
}

TEST_F(BrowserTest, AlphabeticalIndexEndsAtTheListSize)
{
    // A task that never answers 0 would be asked for chunks without end,
    // under the application mutex.
    task("usb1").answerBy(357, [](RpcBuffer&, RpcBuffer& reply, std::vector<common::Message>&) {
        reply.storeInt(15);
        for (int i = 0; i < 15; ++i) {
            reply.storeInt('A' + i);
            reply.storeInt(i);
        }
    });
    // With size 20 the second chunk is cut after 5 of its 15 pairs; with 15 the first chunk fills
    // the index; with 0 no chunk is requested.
    const struct {
        int32_t size;
        size_t lines, requests;
    } cases[] = {{20, 20, 2}, {15, 15, 1}, {0, 0, 0}};
    for (const auto& c : cases) {
        task("usb1").answer(350, ints({c.size}));
        DbCategoryBrowser albums(usb1(), SLOT, 0, dl_AllAlbums, 0, 0, 0, 3);
        EXPECT_EQ(c.size, albums.getListSize());
        // Drops the size request, so the count below covers only chunks. It also relies on the
        // browser keeping the size, since asking again would add a command.
        commandHex("usb1");
        CharacterInfoList index;
        EXPECT_TRUE(albums.getAlphabeticalIndex(index)) << c.size;
        // An empty list may leave the index null, which counts as 0 lines.
        EXPECT_EQ(c.lines, index ? index->size() : 0u) << c.size;
        EXPECT_EQ(c.requests, commandHex("usb1").size()) << c.size;
    }
}

}}}}
