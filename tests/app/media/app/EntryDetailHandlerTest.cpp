/*
 * Checks how missing album and artist names in a list are filled in from the device. The handler
 * opens the list of the wanted level with command 300 and then asks for the names by key with
 * command 359, in groups of up to 25. The tests script both answers on a task double, run
 * processDetailNameList(), and compare the entries as well as the commands the double recorded.
 * The last test leaves command 300 pending, so that the names come only after the matching device
 * message. Answers have to be scripted before the call that uses them.
 */
#include <gtest/gtest.h>

#include "app/media/app/EntryDetailHandler.h"
#include "tests/app/media/app/BrowseFixture.h"
#include "tests/app/media/app/RecordWriter.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;
using Strings = std::vector<std::string>;

namespace {

const int32_t USB1 = 6;

// A track entry whose album and artist names are missing.
ListEntryPtr track(int32_t album, int32_t artist, const char* albumName = "")
{
    ListEntryPtr e(new ListEntry);
    e->entryId = 9000 + album;
    e->type = ListEntry::AUDIO;
    e->details.reset(new ListEntryDetails);
    e->details->albumId = entryIdFromAlbum(album);
    // A missing name is an empty string, not a null pointer; this is what makes the handler ask
    // for it.
    e->details->album.reset(new std::string(albumName));
    // Tests that are about albums pass artist 0, which leaves no artist to ask for.
    e->details->artistId = entryIdFromArtist(artist);
    e->details->artist.reset(new std::string);
    return e;
}

std::string text(const TextPtr& t) { return t ? *t : "<null>"; }

// Answers c_DbGetPickList of slot 6 with one named record per key, but
// leaves out the keys in `missing` and gives `untitled` an empty name.
void answerNames(tools::FakeTask& task, std::vector<int64_t> missing, int64_t untitled)
{
    // The captures are copies because the function runs later, when the handler sends its command,
    // and answerNames() has returned by then.
    task.answerBy(359, [missing, untitled](RpcBuffer& args, RpcBuffer& reply, std::vector<common::Message>&) {
        args.getInt();
        const int32_t n = args.getInt();
        std::vector<Record> records;
        for (int32_t i = 0; i < n; ++i) {
            // The key is the plain index and not the entry id: the entry made with
            // entryIdFromAlbum(30) is asked for as 30 and gets the name "N30".
            const int64_t key = args.getInt64();
            if (std::find(missing.begin(), missing.end(), key) == missing.end()) {
                Record r;
                r.flags = 34;
                r.id = key;
                r.title = key == untitled ? "" : "N" + std::to_string(key);
                records.push_back(r);
            }
        }
        // The count goes first in the reply but is known only after the missing keys are dropped,
        // so the records are collected before anything is written.
        reply.storeInt(static_cast<int32_t>(records.size()));
        for (const Record& r : records) {
            r.write(reply);
        }
    });
}

}

class EntryDetailHandlerTest : public BrowseFixture {
protected:
    void SetUp() override
    {
        BrowseFixture::SetUp();
        // The answer 0 means that the list is ready at once. The last test answers 1 instead,
        // which leaves the caller waiting for a message.
        task("usb1").answerInt(300, 0);
        // The length is given explicitly because the three bytes are zero; without it the string
        // would end at the first one and be empty.
        task("usb1").answer(355, RpcBuffer(std::string("\0\0\0", 3).data(), 3, 3));
    }
    EntryDetailHandler& details() { return m_App->getEntryDetailHandler(); }

    // The level of every c_DbListPath and the key count of every c_DbGetPickList.
    Strings asked()
    {
        Strings out;
        for (const auto& command : task("usb1").commands()) {
            // The recorded bytes are put into a buffer of their own, so that the arguments can be
            // read from the start in the order they were sent.
            RpcBuffer b;
            b.storeBlob(command.bytes.data(), static_cast<uint32_t>(command.bytes.size()));
            const int32_t id = b.getInt();
            if (id == 300) {
                b.getInt();
                const int32_t slot = b.getInt();
                out.push_back("list " + std::to_string(slot) + " level " + std::to_string(b.getInt()));
            } else if (id == 359) {
                const int32_t slot = b.getInt();
                out.push_back("pick " + std::to_string(slot) + " n " + std::to_string(b.getInt()));
            }
        }
        // Forgetting the commands lets the next call report only what came after this one, which
        // the test with several cases relies on.
        task("usb1").clearCommands();
        return out;
    }
};

TEST_F(EntryDetailHandlerTest, ThirtyAlbumsTakeTwoPassesThenTheArtists)
{
    answerNames(task("usb1"), {}, 0);
    ListEntryList list(new std::vector<ListEntryPtr>);
    for (int32_t i = 1; i <= 30; ++i) {
        list->push_back(track(i, 0));
    }
    EXPECT_TRUE(details().processDetailNameList(USB1, 0, list));
    // One opening of the album list serves both groups: 25 keys, then the remaining 5. No level 1
    // list is opened, since the artists have index 0.
    EXPECT_EQ((Strings{"list 6 level 2", "pick 6 n 25", "pick 6 n 5"}), asked());
    EXPECT_EQ("N30", text((*list)[29]->details->album));
}

TEST_F(EntryDetailHandlerTest, MissingArtistsAskTheArtistList)
{
    answerNames(task("usb1"), {}, 0);
    // Both albums are named, so the album list at level 2 is skipped and only the artist list at
    // level 1 is opened.
    ListEntryList list(new std::vector<ListEntryPtr>{track(1, 7, "Named"), track(2, 8, "Named")});
    EXPECT_TRUE(details().processDetailNameList(USB1, 0, list));
    EXPECT_EQ((Strings{"list 6 level 1", "pick 6 n 2"}), asked());
    EXPECT_EQ("N7", text((*list)[0]->details->artist));
    EXPECT_EQ("N8", text((*list)[1]->details->artist));
}

TEST_F(EntryDetailHandlerTest, UnansweredAndUntitledIdsAreCleared)
{
    struct Case {
        std::vector<int64_t> missing;
        int64_t untitled;
        std::vector<int64_t> albumIds;
        Strings albums;
    };
    const Case cases[] = {
        // An empty answer clears exactly the asked ids; a named album keeps its id.
        {{1, 2}, 0, {0, 0, entryIdFromAlbum(3)}, {"", "", "Named"}},
        // An answer without id 2 retires it all the same; a nameless album
        // comes back as the unknown-album key.
        {{2}, 1, {entryIdFromAlbum(1), 0, entryIdFromAlbum(3)}, {"filterCriteria.unknownAlbum", "", "Named"}},
    };
    for (const Case& c : cases) {
        answerNames(task("usb1"), c.missing, c.untitled);
        ListEntryList list(new std::vector<ListEntryPtr>{track(1, 0), track(2, 0), track(3, 0, "Named")});
        EXPECT_TRUE(details().processDetailNameList(USB1, 0, list));
        std::vector<int64_t> ids;
        Strings albums;
        for (const auto& e : *list) {
            ids.push_back(e->details->albumId);
            albums.push_back(text(e->details->album));
        }
        EXPECT_EQ(c.albumIds, ids);
        EXPECT_EQ(c.albums, albums);
        const Strings commands = asked();
        // The named third album is not asked for, hence 2 keys, and the request is made exactly
        // once: an id the device did not answer must not be asked for again.
        EXPECT_EQ(1, std::count(commands.begin(), commands.end(), std::string("pick 6 n 2"))) << c.untitled;
    }
}

TEST_F(EntryDetailHandlerTest, FailedListLeavesTheNamesMissingAndCompletionsOfOtherDevicesAreIgnored)
{
    // An empty reply has no result to read, so opening the list fails. The call still returns true
    // and the name simply stays empty.
    task("usb1").answer(300, RpcBuffer());
    ListEntryList list(new std::vector<ListEntryPtr>{track(1, 0)});
    EXPECT_TRUE(details().processDetailNameList(USB1, 0, list));
    EXPECT_EQ("", text((*list)[0]->details->album));

    // The owner's pick list waits for the album list of slot 6.
    task("usb1").answerPending(300, [] { RpcBuffer b; b.storeInt(1); return b; }(), {34, 6, 0, 0},
                               [] { RpcBuffer b; b.storeInt(0); return b; }());
    answerNames(task("usb1"), {}, 0);
    task("usb1").answerBy(359, [](RpcBuffer& args, RpcBuffer& reply, std::vector<common::Message>&) {
        const int32_t slot = args.getInt();
        args.getInt();
        const int64_t key = args.getInt64();
        reply.storeInt(1);
        Record r;
        // Slot 6, which the handler uses, gets an album record; another slot gets a track record
        // that refers to album 4 but has no album name. That gap is what makes the pick list
        // depend on the handler.
        r.flags = slot == 6 ? 34 : (1 | 0x800);
        r.id = key;
        r.title = "T";
        r.albumIndex = 4;
        r.write(reply);
    });
    browser(2).setBrowseMedia(USB1, 0x600);
    browser(2).setBrowseMode(1);
    ListEntryList songs(new std::vector<ListEntryPtr>{makeRootEntry(), makeSongsCategoryEntry()});
    // Changing the folder needs a list that is ready at once. Command 300 is made pending again
    // only afterwards, for the pick list.
    task("usb1").answerInt(300, 0);
    browser(2).changeFolder(songs);
    task("usb1").answerPending(300, [] { RpcBuffer b; b.storeInt(1); return b; }(), {34, 6, 0, 0},
                               [] { RpcBuffer b; b.storeInt(0); return b; }());
    sent();
    browser(2).requestPickList(hmi::dsi::media::EntryIdList(new std::vector<int64_t>{77}));
    EXPECT_EQ(MediaBrowserImpl::WaitPickList, browser(2).getWaiting());
    EXPECT_TRUE(sent().empty());
    // The same message from device 3 must not release the pick list; only the one from the device
    // that was asked does.
    details().handleDeviceMessage(3, 34);
    EXPECT_TRUE(sent().empty());
    details().handleDeviceMessage(USB1, 34);
    const Strings out = sent();
    ASSERT_EQ(1u, out.size());
    // The answer carries the id of album 4, taken from albumIndex, together with the name that was
    // fetched for it.
    EXPECT_NE(std::string::npos, out[0].find("('T', " + std::to_string(entryIdFromAlbum(4)))) << out[0];
    EXPECT_EQ(0, browser(2).getWaiting());
}

}}}}
