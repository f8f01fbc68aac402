// Entry ids, entry records, path records and cover ids, byte for byte: the
// records are compared with hand-assembled byte strings (little-endian ints
// and 64-bit ints, zero-terminated strings).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/media/common/EntryId.h"
#include "app/media/common/EntryRecord.h"
#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSFile.h"
#include "lib/media/database/MetadataEntry.h"
#include "lib/media/playlist/FileLink.h"
#include "lib/media/playlist/Playlist.h"

using namespace qrn::halden2::media::common;
using qrn::common::ipc::RpcBuffer;
using qrn::media::playlist::Item;

namespace {

// Expected bytes, assembled independently of RpcBuffer.
struct Bytes {
    // Fields are appended in call order without padding, and each call returns the same object, so
    // i32(1).str("a") builds 01 00 00 00 61 00 in place.
    std::string b;
    // Lowest byte first: 0xA01 becomes 01 0A 00 00. The cast to unsigned comes before the shift,
    // so a negative value yields its two's complement bytes, four times FF for -1.
    Bytes& i32(int32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF));
        return *this;
    }
    Bytes& i64(int64_t v)
    {
        for (int k = 0; k < 8; ++k)
            b.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * k)) & 0xFF));
        return *this;
    }
    // The terminator is appended even for an empty string, which therefore still takes one byte
    // and keeps the later fields in place.
    Bytes& str(const std::string& s)
    {
        b += s;
        b.push_back('\0');
        return *this;
    }
};

// The size is passed along because records contain zero bytes; a string built from the pointer
// alone would end at the first one.
std::string written(const RpcBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize());
}

// /media (id 1) holding: sub (folder, id 0x40000000), a.mp3, list.m3u,
// b.mp3 (removed), c.mp3, d.mp3.
struct Tree {
    // The order of these calls fixes the raw indexes the tests use: sub 0, a 1, list 2, b 3, c 4,
    // d 5. The removed b keeps its index.
    Tree()
    {
        root.addChild(sub);
        root.addChild(a);
        root.addChild(list);
        root.addChild(b);
        root.addChild(c);
        root.addChild(d);
        b->setStatus(Item::Removed);
    }
    // Must stay declared before the children: members are initialised in declaration order, and
    // each child is given this folder as its parent.
    FSDirectory root{nullptr, "/media", 1};
    FSDirectory* sub = new FSDirectory(&root, "sub", 0x40000000u);
    FSFile* a = new FSFile(&root, "a.mp3", 11, 1, 0);
    qrn::media::playlist::Playlist* list = new qrn::media::playlist::Playlist(&root, 0, "list.m3u", 12);
    FSFile* b = new FSFile(&root, "b.mp3", 13, 1, 0);
    FSFile* c = new FSFile(&root, "c.mp3", 14, 1, 0);
    FSFile* d = new FSFile(&root, "d.mp3", 15, 1, 0);
};

}

// A database id is row * 4 + 3 in signed 64-bit arithmetic, so row 5 gives 23 and row -2 gives -5.
// Row 0 is the exception and gives 0.
TEST(EntryId, DatabaseRowsAndFolders)
{
    struct Case {
        int32_t row;
        int64_t id;
    } cases[] = {
        {0, 0}, {1, 7}, {5, 23}, {-1, -1}, {-2, -5}, {0x7FFFFFFF, 0x1FFFFFFFFLL}, {INT32_MIN, -0x200000000LL + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(c.id, makeEntryId(c.row));
        if (c.row != 0) {
            EXPECT_TRUE(isDatabaseEntryId(c.id));
            // The row comes back unsigned, so -2 is compared as 0xFFFFFFFE.
            EXPECT_EQ(static_cast<uint32_t>(c.row), rowOfEntryId(c.id));
        }
    }
    EXPECT_FALSE(isDatabaseEntryId(0));
    // 6 is 1 * 4 + 2, a folder id: the low two bits tell the kinds apart, 3 for a database row and
    // 2 for a folder.
    EXPECT_FALSE(isDatabaseEntryId(6));

    Tree t;
    // 0x40000000 * 4 no longer fits into 32 bits, so this fails if the id is multiplied before it
    // is widened.
    EXPECT_EQ(0x100000002LL, makeFolderEntryId(t.sub));
    EXPECT_EQ(1 * 4 + 2, makeFolderEntryId(&t.root));
    // A playlist gets a folder id as well, while a plain file gets 0.
    EXPECT_EQ(12 * 4 + 2, makeFolderEntryId(t.list));
    EXPECT_EQ(0, makeFolderEntryId(t.a));
    EXPECT_EQ(0, makeFolderEntryId(nullptr));
    FSDirectory high(nullptr, "/high", 0xFFFFFFFFu);
    EXPECT_EQ(0x3FFFFFFFELL, makeFolderEntryId(&high));
}

// A file's id holds the parent folder's id in the high 32 bits and its place among the files * 4 +
// 1 in the low ones. Folders and playlists take no place, so d.mp3 at raw index 5 is file 2 and
// ends in 9.
TEST(EntryId, ChildIdsCountFilesThatAreNotRemoved)
{
    Tree t;
    const int64_t group = 1LL << 32;
    // Raw index: expected id.
    std::vector<int64_t> expected = {
        0x100000002LL,        // sub
        group | 1,            // a.mp3: file 0
        12 * 4 + 2,           // list.m3u
        group | 5,            // b.mp3 (removed): its own place would be file 1
        group | 5,            // c.mp3: file 1, b does not count
        group | 9,            // d.mp3: file 2
    };
    for (uint32_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Ids are not unique across raw indexes: the removed b.mp3 yields the same id as c.mp3
        // behind it, and the look-ups below must settle on c.mp3.
        EXPECT_EQ(expected[i], getChildEntryId(&t.root, i));
    }
    // Look-ups skip Removed children.
    EXPECT_EQ(4, indexOfEntryId(&t.root, group | 5));
    EXPECT_EQ(t.c, childByEntryId(&t.root, group | 5));
    EXPECT_EQ(5, indexOfEntryId(&t.root, group | 9));
    // This id has the same high half as the files of folder 1; only the low bits, 2 instead of 1,
    // mark it as a folder.
    EXPECT_EQ(0, indexOfEntryId(&t.root, 0x100000002LL));
    EXPECT_EQ(2, indexOfEntryId(&t.root, 12 * 4 + 2));
    EXPECT_EQ(-1, indexOfEntryId(&t.root, group | 13));         // no file 3
    EXPECT_EQ(-1, indexOfEntryId(&t.root, (2LL << 32) | 1));    // another group's file
    EXPECT_EQ(-1, indexOfEntryId(&t.root, 0));
    EXPECT_EQ(nullptr, childByEntryId(&t.root, 99 * 4 + 2));
    // Third file of a folder whose first two children are a folder and a file.
    FSDirectory f(nullptr, "/f", 77);
    f.addChild(new FSDirectory(&f, "x", 78));
    f.addChild(new FSFile(&f, "1.mp3", 79, 1, 0));
    f.addChild(new FSFile(&f, "2.mp3", 80, 1, 0));
    // Raw index 2 is file place 1, since the folder x is not counted: 1 * 4 + 1 = 5.
    EXPECT_EQ((77LL << 32) | 5, getChildEntryId(&f, 2));
}

TEST(EntryId, ReadabilityFlags)
{
    // The position is the readability value: 2 and 3 share one flag, and values from 4 on give
    // none.
    const int32_t expected[] = {0, 0x100, 0x200, 0x200, 0, 0};
    for (uint32_t r = 0; r < 6; ++r) {
        EXPECT_EQ(expected[r], readabilityFlags(r)) << r;
    }
}

TEST(EntryRecord, FileRecordsPlainAndDetailed)
{
    Tree t;
    auto& tags = t.a->getMetadata();
    tags.setTitle("Title");
    tags.setAlbum("Album");
    tags.setArtist("Artist");
    tags.setGenre("Genre");
    tags.setYearString("1999");
    tags.setComment("Note");
    tags.setTrackNumber(4);
    tags.setVbr(true);
    t.a->setAlbumId(21);
    t.a->setArtistId(22);
    t.a->setGenreId(23);
    t.a->setReadability(2);
    t.a->setCover("cover.jpg", 1);
    const int64_t id = (1LL << 32) | 1;

    RpcBuffer plain;
    writeEntry(id, t.a, plain, false);
    Bytes head;
    // 0xA01 is the 0x801 of an ordinary file plus 0x200 for readability 2.
    head.i32(0xA01).i64(id).str("a.mp3");
    // A copy, because appending changes the object and the detailed record below starts from the
    // same three fields.
    Bytes expectedPlain = head;
    // The plain form repeats the file name where the detailed form has the title, even though a
    // title is set.
    expectedPlain.str("a.mp3").i32(0).str("Album").i32(21).str("Artist").i32(22).str("COVER#/media/cover.jpg");
    EXPECT_EQ(expectedPlain.b, written(plain));

    RpcBuffer detailed;
    writeEntry(id, t.a, detailed, true);
    Bytes expectedDetailed = head;
    expectedDetailed.str("Title").i32(0).str("Album").i32(21).str("Artist").i32(22).str("COVER#/media/cover.jpg");
    // The detailed form only appends to the plain layout. The track number comes first here, and
    // the -1 before the final 44100 stands for the variable bit rate.
    expectedDetailed.i32(4).i32(0).str("Genre").i32(23).str("1999").str("Note").i32(0).i32(-1).i32(44100);
    EXPECT_EQ(expectedDetailed.b, written(detailed));

    // No track number, constant bit rate, readable, no cover anywhere.
    RpcBuffer other;
    // The id is written as passed in: 7 is not the id c.mp3 has in this tree.
    writeEntry(7, t.c, other, true);
    Bytes expectedOther;
    expectedOther.i32(0x801).i64(7).str("c.mp3").str("").i32(0).str("").i32(0).str("").i32(0).str("");
    // 999999999 marks a missing track number, and a file without the variable bit rate mark gets
    // 128000 in place of -1.
    expectedOther.i32(999999999).i32(0).str("").i32(0).str("").str("").i32(0).i32(128000).i32(44100);
    EXPECT_EQ(expectedOther.b, written(other));
}

TEST(EntryRecord, FolderAndPlaylistRecordsHaveTheSameShape)
{
    Tree t;
    struct Case {
        const Item* item;
        int32_t flags;
        bool detailed;
    } cases[] = {{t.sub, 0x804, false}, {t.sub, 0x804, true}, {t.list, 0x803, false}, {t.list, 0x803, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item->getName() + (c.detailed ? " detailed" : ""));
        RpcBuffer reply;
        writeEntry(makeFolderEntryId(c.item), c.item, reply, c.detailed);
        Bytes e;
        // Unlike a file, a folder or playlist has its name in both places in the detailed form
        // too.
        e.i32(c.flags).i64(makeFolderEntryId(c.item)).str(c.item->getName()).str(c.item->getName());
        e.i32(0).str("").i32(0).str("").i32(0).str("");
        if (c.detailed) {
            // The track number is 0 here, not the 999999999 of a file without one.
            e.i32(0).i32(0).str("").i32(0).str("").str("").i32(0).i32(128000).i32(44100);
        }
        EXPECT_EQ(e.b, written(reply));
    }
}

TEST(EntryRecord, LinksAreFilesUntilTheirTargetIsResolved)
{
    Tree t;
    qrn::media::playlist::FileLink* link =
        new qrn::media::playlist::FileLink(t.list, &t.root, "x.mp3", "x.mp3", 1);
    t.list->addOwnedEntry(link);
    // The unresolved state has to come first, as the link is shared by both rounds and setResolved
    // is not undone.
    for (bool resolved : {false, true}) {
        if (resolved)
            link->setResolved();
        RpcBuffer reply;
        writeEntry(5, link, reply, false);
        Bytes e;
        // Resolving adds 0x400 to the flags; the rest of the record stays the same.
        e.i32(resolved ? 0xC01 : 0x801).i64(5).str("x.mp3").str("x.mp3");
        e.i32(0).str("").i32(0).str("").i32(0).str("");
        EXPECT_EQ(e.b, written(reply)) << resolved;
    }
}

TEST(EntryRecord, PathRecordRunsFromTheRootDown)
{
    Tree t;
    FSDirectory* deep = new FSDirectory(t.sub, "deep", 5);
    t.sub->addChild(deep);
    RpcBuffer reply;
    writePath(deep, reply);
    Bytes e;
    // The number of folders precedes their records, which are in the plain form.
    e.i32(3);
    for (const Item* f : std::vector<const Item*>{&t.root, t.sub, deep}) {
        e.i32(0x804).i64(makeFolderEntryId(f)).str(f->getName()).str(f->getName());
        e.i32(0).str("").i32(0).str("").i32(0).str("");
    }
    EXPECT_EQ(e.b, written(reply));
    RpcBuffer none;
    writePath(nullptr, none);
    // A null folder still produces a valid path, a count of zero with no records.
    EXPECT_EQ(Bytes().i32(0).b, written(none));
}

TEST(EntryRecord, CoverIds)
{
    Tree t;
    struct Case {
        const char* locator;     // tag cover locator
        const char* ownCover;    // picture beside the file for it alone
        const char* folderCover; // the folder's picture
        const char* entry;       // id in an entry record
        const char* bare;        // id for the database
    } cases[] = {
        {"F/r:1F:5A3:", "", "", "COVER#RANGE#1F:5A3#/media/a.mp3", "MEDIA#F#r:1F:5A3:|/media/a.mp3"},
        {"F/r:40:80:b:2A:T:4:", "", "", "COVER#MEDIA#F#r:40:80:b:2A:T:4:|/media/a.mp3",
         "MEDIA#F#r:40:80:b:2A:T:4:|/media/a.mp3"},
        {"F/", "a.jpg", "", "COVER#/media/a.jpg", "/media/a.jpg"},
        {"D/x.jpg", "a.jpg", "folder.jpg", "COVER#/media/a.jpg", "/media/a.jpg"},
        {"", "", "folder.jpg", "COVER#/media/folder.jpg", "/media/folder.jpg"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locator);
        // All three cover sources are set again for each row, so nothing carries over from the row
        // before.
        t.a->getMetadata().setCover(c.locator, 3);
        t.a->setCover(c.ownCover, 1);
        t.root.setCoverFileName(c.folderCover);
        // The file's own picture wins over the folder's. The bare form drops the COVER# prefix,
        // and a locator with just two numbers also changes from RANGE# to the MEDIA#F# notation.
        EXPECT_EQ(c.entry, makeFileCoverId(*t.a, false));
        EXPECT_EQ(c.bare, makeFileCoverId(*t.a, true));
    }
    // The largest 32-bit id shows that it is printed as unsigned; a signed conversion would give
    // -1.
    qrn::media::database::MetadataEntry album(4294967295u, "Album", nullptr);
    EXPECT_EQ("MEDIA#D#4294967295|/media/db/medium.db", makeDatabaseCoverId("/media/db/medium.db", album));
}
