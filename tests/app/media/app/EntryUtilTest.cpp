/*
 * Exercises the functions that turn the device's numbers and records into list entries, ids and
 * browse paths, without an app or a device. Records are written into a buffer and read back
 * through the function under test. An entry id packs a category index and a type into one number;
 * the path tests build on that packing, both when a path is shown and when it is descended step by
 * step. Most checks are tables in which each row is one input with its whole expected result.
 */
#include <gtest/gtest.h>

#include "app/media/app/DatabaseBrowsePath.h"
#include "app/media/app/EntryUtil.h"
#include "tests/app/media/app/RecordWriter.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;

namespace {

std::string textOf(const TextPtr& t) { return t ? *t : "<null>"; }

// Writes the record and reads it back, so the result depends on both sides agreeing on the order
// of the fields.
ListEntryPtr built(const Record& r)
{
    RpcBuffer b;
    r.write(b);
    return buildListEntry(b);
}

}

// An id is 16 times the index, plus 256, plus the type: album 1 gives 16 + 256 + 2 = 274 and
// artist -1 gives -16 + 256 + 1 = 241. Index 0 is the exception and gives 0, not 258.
TEST(EntryIds, CategoryIdsRoundTripAndKeepTheirType)
{
    EXPECT_EQ(0, entryIdFromAlbum(0));
    EXPECT_EQ(274, entryIdFromAlbum(1));
    EXPECT_EQ(241, entryIdFromArtist(-1));
    // The value -5 shows that decoding has to round down: its genre id is 179, and (179 - 256) /
    // 16 is -4.8, which must give -5. INT32_MAX needs the id to be 64 bits wide.
    for (int32_t n : {1, 7, 255, 100000, -5, INT32_MAX}) {
        EXPECT_EQ(n, entryIndexOf(entryIdFromGenre(n))) << n;
        EXPECT_EQ(3, entryTypeOf(entryIdFromGenre(n))) << n;
        EXPECT_EQ(4, entryTypeOf(entryIdFromPlaylist(n))) << n;
    }
    // Any id the HMI sends decodes, the lowest ones too: the low 32 bits of
    // (id - 256) / 16.
    EXPECT_EQ(-16, entryIndexOf(INT64_MIN));
    // Taking 256 off leaves INT64_MIN, whose low 32 bits are still zero after the division. For
    // INT64_MIN itself the subtraction wraps round, which the code has to withstand.
    EXPECT_EQ(0, entryIndexOf(INT64_MIN + 0x100));
    EXPECT_EQ(-17, entryIndexOf(INT64_MAX));
    EXPECT_EQ(-16, entryIndexOf(0));
}

TEST(EntryIds, WronglyTypedIdIsLoggedAndDecodedAllTheSame)
{
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("1"));
    qrn::media::common::Loggable logger("qrn.test.entryutil");
    // Album 9 is 144 + 256 + 2 = 402, or 0x192, the number in the warning. The second call uses
    // the right type and must stay silent, so exactly one warning is counted.
    EXPECT_EQ(9, artistFromEntryId(logger, entryIdFromAlbum(9)));
    EXPECT_EQ(9, albumFromEntryId(logger, entryIdFromAlbum(9)));
    size_t warnings = 0;
    for (const auto& r : capture.backEnd().records()) {
        warnings += r.text.find("entryutil WARN: attempting to use $192 as artist") != std::string::npos;
    }
    EXPECT_EQ(1u, warnings);
}

TEST(EntryIds, KindTablesAndReadability)
{
    struct Case {
        int32_t kind, list, network;
    };
    // In these rows the two tables differ only for kinds 6, 7 and 64. Kinds without a type of
    // their own, such as 8 and 49, give 0, and 0x801 gives the same as 1 because the upper bits
    // are not part of the kind.
    const Case cases[] = {{0, 0, 0},   {1, 1, 1},   {2, 3, 3},    {6, 4, 22},   {7, 5, 21},  {8, 0, 0},
                          {16, 6, 6},  {19, 15, 15}, {24, 8, 8},  {25, 7, 7},   {31, 4, 4},  {32, 5, 5},
                          {35, 1, 1},  {39, 1, 1},  {46, 5, 5},   {48, 4, 4},   {49, 0, 0},  {64, 2, 4},
                          {65, 0, 0},  {0x801, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.list, listEntryTypeOf(c.kind)) << c.kind;
        EXPECT_EQ(c.network, networkEntryTypeOf(c.kind)) << c.kind;
    }
    // The highest of the three bits decides: 0x400 gives 8, otherwise 0x200 gives 4, otherwise
    // 0x100 gives 2. So 0x700 is 8 and not a sum, and 0x800 adds nothing.
    EXPECT_EQ(4, readabilityFlagsOf(0x300));
    EXPECT_EQ(8, readabilityFlagsOf(0x500));
    EXPECT_EQ(8, readabilityFlagsOf(0x700));
    EXPECT_EQ(2, readabilityFlagsOf(0x100));
    EXPECT_EQ(0, readabilityFlagsOf(0x800));
}

TEST(EntryIds, RecordTextsFollowTheirKind)
{
    struct Case {
        Record record;
        std::string name, title;
        int32_t type, flags, duration;
    };
    auto rec = [](int32_t flags, const char* name, const char* title, int32_t ms) {
        Record r;
        r.flags = flags;
        r.id = 77;
        r.name = name;
        r.title = title;
        r.ms = ms;
        return r;
    };
    // Flag 0x10 goes with a title that is a text key instead of a real name, whether put in for an
    // empty one or sent by the device. A track without a title shows its file name. Durations are
    // rounded to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
    const Case cases[] = {
        {rec(19, "x", "Whatever", 0), "filterCriteria.songs", "filterCriteria.songs", 15, 0x10, 0},
        {rec(34, "", "Blue Album", 0), "", "Blue Album", 14, 0, 0},
        {rec(34, "", "", 0), "filterCriteria.unknownAlbum", "filterCriteria.unknownAlbum", 14, 0x10, 0},
        {rec(1 | 0x200, "a.mp3", "", 1499), "a.mp3", "a.mp3", 1, 4, 1},
        {rec(1, "b.mp3", "T", 1500), "b.mp3", "T", 1, 0, 2},
        {rec(4, "dir", "filterCriteria.videos", 0), "dir", "filterCriteria.videos", 8, 0x10, 0},
    };
    for (const Case& c : cases) {
        ListEntryPtr e = built(c.record);
        EXPECT_EQ(c.name, textOf(e->name)) << c.record.flags;
        EXPECT_EQ(c.title, textOf(e->title)) << c.record.flags;
        EXPECT_EQ(c.type, e->type) << c.record.flags;
        EXPECT_EQ(c.flags, e->flags) << c.record.flags;
        EXPECT_EQ(c.duration, e->duration) << c.record.flags;
        EXPECT_EQ(77, e->entryId);
    }
}

TEST(EntryIds, AlbumArtistPlaceholders)
{
    Record r;
    // With 0x800 set and an album index present, the artist becomes the placeholder although the
    // record names one; the empty album name becomes the unknown-album key.
    r.flags = 1 | 0x800;
    r.albumIndex = 5;
    r.artist = "Someone";
    r.cover = "cover-9";
    ListEntryPtr e = built(r);
    ASSERT_TRUE(e->details);
    EXPECT_EQ("filterCriteria.unknownAlbum", textOf(e->details->album));
    EXPECT_EQ("filterCriteria.variousArtists", textOf(e->details->artist));
    EXPECT_EQ(entryIdFromAlbum(5), e->details->albumId);
    ASSERT_TRUE(e->details->coverArt);
    EXPECT_EQ("cover-9", textOf(e->details->coverArt->locator));
    // The flags stay as they were. Without an album index neither placeholder applies, so the
    // album stays empty and the record's own artist comes through.
    r.albumIndex = 0;
    r.cover.clear();
    e = built(r);
    EXPECT_EQ("", textOf(e->details->album));
    EXPECT_EQ("Someone", textOf(e->details->artist));
    EXPECT_FALSE(e->details->coverArt);
}

TEST(EntryIds, PathRepliesAndTheirBounds)
{
    RpcBuffer empty;
    empty.storeInt(0);
    ListEntryList path = readEntryList(empty, true);
    ASSERT_TRUE(path);
    ASSERT_EQ(1u, path->size());
    EXPECT_EQ(-1, (*path)[0]->entryId);
    EXPECT_EQ("/", textOf((*path)[0]->name));
    RpcBuffer again;
    again.storeInt(0);
    // An empty reply gives no list at all here, while the call above, with true, supplies the root
    // entry. Callers have to expect null in this case.
    EXPECT_FALSE(readEntryList(again, false));

    // A count far beyond the bytes reads only the records that are there.
    RpcBuffer lying;
    lying.storeInt(1000000);
    Record r;
    r.name = "only";
    r.write(lying);
    path = readEntryList(lying, true);
    ASSERT_EQ(1u, path->size());
    // The first record of a path stands for the root: the list keeps one entry, and it is named
    // "/" and not "only".
    EXPECT_EQ("/", textOf((*path)[0]->name));
}

TEST(EntryIds, DatabasePathsByLevel)
{
    struct Case {
        DatabaseBrowsePath path;
        std::vector<int64_t> ids;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{260, 3, 4, 5}, {0, 4, entryIdFromGenre(3), entryIdFromArtist(4), entryIdFromAlbum(5)},
         {"", "filterCriteria.genres", "Rock", "Band", "filterCriteria.unknownAlbum"}},
        {{261, 2, 0, 0}, {0, 1, entryIdFromPlaylist(2)}, {"", "filterCriteria.playlists", "Rock"}},
        {{257, 0, 0, 0}, {0, 5}, {"", "filterCriteria.songs"}},
        {{4, 0, 0, 0}, {0}, {""}},
    };
    for (const Case& c : cases) {
        // Reading uses up the names, so each case needs a new buffer. They are taken in order as
        // the path needs them: level 260 uses all three, and the empty last one becomes the
        // unknown-album key, while level 257 uses none.
        RpcBuffer names;
        names.storeString("Rock");
        names.storeString("Band");
        names.storeString("");
        ListEntryList list = buildDatabasePath(names, c.path);
        std::vector<int64_t> ids;
        std::vector<std::string> texts;
        for (const auto& e : *list) {
            ids.push_back(e->entryId);
            texts.push_back(textOf(e->name));
        }
        EXPECT_EQ(c.ids, ids) << c.path.level;
        EXPECT_EQ(c.names, texts) << c.path.level;
    }
}

TEST(EntryIds, EntryInfoOfAPlainRecordHasTheDefaults)
{
    Record r;
    r.name = "n.mp3";
    r.id = 9;
    RpcBuffer b;
    r.write(b);
    auto info = buildEntryInfo(b, false);
    // The record sets none of these three values, so they are what a caller sees for a track
    // without details; the title falls back to the file name.
    EXPECT_EQ(3, info->infoCode);
    EXPECT_EQ(128000, info->bitrate);
    EXPECT_EQ(44100, info->sampleRate);
    EXPECT_EQ("n.mp3", textOf(info->title));
}

TEST(DatabasePaths, DescendAndCategories)
{
    struct Case {
        DatabaseBrowsePath from;
        int32_t type;
        int64_t id;
        bool ok;
        DatabaseBrowsePath to;
    };
    // From level 1, artist 7 leads to {5, 7}, and album 9 from there to {258, 7, 9}. Choosing
    // artist 8 at level 5 replaces the 7 and keeps the level. Ids below 256, such as 2 or -1,
    // select a category: the level changes and the indices stay.
    const Case cases[] = {
        {{1, 0, 0, 0}, 13, entryIdFromArtist(7), true, {5, 7, 0, 0}},
        {{5, 7, 0, 0}, 14, entryIdFromAlbum(9), true, {258, 7, 9, 0}},
        {{5, 7, 0, 0}, 13, entryIdFromArtist(8), true, {5, 8, 0, 0}},
        {{3, 0, 0, 0}, 14, entryIdFromAlbum(9), false, {3, 0, 0, 0}},
        {{258, 7, 9, 0}, 13, 2, true, {1, 7, 9, 0}},
        {{0, 0, 0, 0}, 15, 5, true, {257, 0, 0, 0}},
        {{0, 0, 0, 0}, 16, -1, true, {3, 0, 0, 0}},
        {{0, 0, 0, 0}, 16, 256, false, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, 4, 3, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // descend() changes the path in place, so it works on a copy. When it refuses a step the
        // path must be exactly as before, which the second comparison checks.
        DatabaseBrowsePath p = c.from;
        EXPECT_EQ(c.ok, p.descend(c.type, c.id)) << c.from.level << " " << c.id;
        EXPECT_EQ(c.to, p) << c.from.level << " " << c.id;
    }
}

}}}}
