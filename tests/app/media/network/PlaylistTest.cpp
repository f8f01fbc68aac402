// Pushed playlists: M3U reading in chunks, the entry records, stepping with
// wrap-around, the merge that keeps ids, and the network task's merge.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "app/media/network/EntryIds.h"
#include "app/media/network/Playlist.h"
#include "app/media/network/PlaylistParser.h"

using namespace qrn::halden2::media::network;
using qrn::common::ipc::RpcBuffer;

namespace {

// Gives the parser the whole text as a single chunk; finish also takes in a last line that has no
// LF. The caller owns the list, which is dereferenced even for empty text, so it must not be null.
std::unique_ptr<Playlist> parse(const std::string& text)
{
    PlaylistParser parser;
    parser.append(text.data(), text.size());
    return parser.finish();
}

struct Row {
    std::string title;
    std::string uri;
    int32_t id;
};

// Copies the fields out, so the rows stay usable after the list has changed or gone. The loop
// stops at size() because entryAt gives null beyond it.
std::vector<Row> rows(const Playlist& list)
{
    std::vector<Row> out;
    for (size_t i = 0; i < list.size(); ++i) {
        const PlaylistEntry* e = list.entryAt(static_cast<int64_t>(i));
        out.push_back(Row{e->getTitle(), e->getUri(), e->getId()});
    }
    return out;
}

// "u1 u2 u3" -> entries with the URIs and titles "t" + URI.
std::unique_ptr<Playlist> listOf(const std::vector<std::string>& uris, const std::string& titlePrefix = "t")
{
    std::unique_ptr<Playlist> list(new Playlist);
    for (const std::string& uri : uris) {
        // The list numbers its entries as they are added: 1, 2, 3 for a fresh list. The merge
        // tables below count on this order, and the entry is not deleted here after being handed
        // over.
        list->addNewEntry(new PlaylistEntry(titlePrefix + uri, uri));
    }
    return list;
}

std::vector<int32_t> ids(const Playlist& list)
{
    std::vector<int32_t> out;
    for (const Row& r : rows(list)) {
        out.push_back(r.id);
    }
    return out;
}

std::vector<std::string> uris(const Playlist& list)
{
    std::vector<std::string> out;
    for (const Row& r : rows(list)) {
        out.push_back(r.uri);
    }
    return out;
}

}

TEST(PlaylistParser, ReadsCrLfTextWithTitlesAndNamesFromUris)
{
    std::unique_ptr<Playlist> list = parse("#EXTM3U\r\n#EXTINF:123,Artist - Song\r\n"
                                           "http://10.0.0.2/a/song1.mp3\r\nhttp://10.0.0.2/b/My%20Song.mp3\r\n");
    // ASSERT rather than EXPECT, since the lines below dereference the entries and a missing one
    // would crash the test.
    ASSERT_EQ(2u, list->size());
    EXPECT_EQ("Artist - Song", list->entryAt(0)->getTitle());
    EXPECT_EQ("http://10.0.0.2/a/song1.mp3", list->entryAt(0)->getUri());
    // No #EXTINF stands before the second URI, so its title is the part after the last slash with
    // %20 decoded. The first title is used up and not carried over, and the URI itself keeps its
    // escape.
    EXPECT_EQ("My Song.mp3", list->entryAt(1)->getTitle());
    EXPECT_EQ("http://10.0.0.2/b/My%20Song.mp3", list->entryAt(1)->getUri());
    EXPECT_EQ(1, list->entryAt(0)->getId());
    EXPECT_EQ(2, list->entryAt(1)->getId());
    // Index 2 equals the size and -1 lies below the range; both give null instead of reading
    // outside the list.
    EXPECT_EQ(nullptr, list->entryAt(2));
    EXPECT_EQ(nullptr, list->entryAt(-1));
}

// Lines the track changer will refuse are read like any other: they stay
// listed with their display titles.
TEST(PlaylistParser, EveryUriLineBecomesAnEntry)
{
    std::unique_ptr<Playlist> list = parse("#EXTM3U\r\n#EXTINF:2,Tone 700\r\nhttp://10.0.0.2:8000/t700.mp3\r\n"
                                           "http://10.0.0.2:8000/with%20space.mp3\r\n/music/local.mp3\r\n"
                                           "file:///etc/passwd\r\n#EXTINF:-1,Loop\r\nhttp://127.0.0.1:9/x.mp3\r\n"
                                           "relative.ogg\r\n");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Tone 700", "http://10.0.0.2:8000/t700.mp3"},
        {"with space.mp3", "http://10.0.0.2:8000/with%20space.mp3"},
        {"local.mp3", "/music/local.mp3"},
        {"passwd", "file:///etc/passwd"},
        {"Loop", "http://127.0.0.1:9/x.mp3"},
        {"relative.ogg", "relative.ogg"},
    };
    ASSERT_EQ(expected.size(), list->size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const PlaylistEntry* entry = list->entryAt(static_cast<int64_t>(i));
        EXPECT_EQ(expected[i].first, entry->getDisplayTitle()) << i;
        EXPECT_EQ(expected[i].second, entry->getUri()) << i;
        // Ids follow the line order without gaps, so a line that cannot be played uses up a number
        // too.
        EXPECT_EQ(static_cast<int32_t>(i + 1), entry->getId());
    }
}

TEST(PlaylistParser, CommentLinesAndTitles)
{
    // Each text must give exactly one entry. The tag is case-sensitive: "#extinf:1,lower" is a
    // plain comment, so the title comes from the URI, where e%41 becomes eA. Empty lines neither
    // make an entry nor drop the pending title.
    struct Case {
        const char* text;
        const char* title;
        const char* uri;
    } cases[] = {
        // No comma: the title that was pending stays.
        {"#EXTINF:1,First\n#EXTINF:2 no comma\nu", "First", "u"},
        {"#EXTINF:1,First\n#EXTINF:2,Second\nx/u", "Second", "x/u"},
        // Only the first comma splits; any other comment is skipped.
        {"#EXTINF:1,A, B\n#EXTM3U\n#EXTINFO\nx/u", "A, B", "x/u"},
        {"#extinf:1,lower\n/d/e%41", "eA", "/d/e%41"},
        // CR and SUB are dropped wherever they are; the last line needs no LF.
        {"\x1a#EXTINF:1,T\n\n\nht\rtp://h/\x1ap", "T", "http://h/p"},
        {"plain", "plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<Playlist> list = parse(c.text);
        ASSERT_EQ(1u, list->size());
        EXPECT_EQ(c.title, list->entryAt(0)->getTitle());
        EXPECT_EQ(c.uri, list->entryAt(0)->getUri());
    }
    // NUL bytes inside lines.
    PlaylistParser parser;
    // An array, not a pointer, so that sizeof counts past the NULs inside the text; the -1 leaves
    // out the terminator of the literal. The NULs are dropped and the characters around them join:
    // "T\0i" reads as "Ti".
    const char text[] = "#EXTINF:1,T\0i\nu\0v";
    parser.append(text, sizeof text - 1);
    std::unique_ptr<Playlist> list = parser.finish();
    ASSERT_EQ(1u, list->size());
    EXPECT_EQ("Ti", list->entryAt(0)->getTitle());
    EXPECT_EQ("uv", list->entryAt(0)->getUri());
    EXPECT_EQ(0u, parse("")->size());
    // A title alone makes no entry; it needs a URI line after it.
    EXPECT_EQ(0u, parse("#EXTM3U\r\n\r\n#EXTINF:1,orphan\r\n")->size());
}

TEST(PlaylistParser, LongLinesKeepTheirFirst4096Bytes)
{
    // The prefix is 16 bytes long, so the line has 5000 bytes, of which 4096 are kept and 904 are
    // dropped.
    std::string uri = "http://10.0.0.2/" + std::string(5000 - 16, 'x');
    std::unique_ptr<Playlist> list = parse(uri + "\nhttp://10.0.0.2/next.mp3\n");
    ASSERT_EQ(2u, list->size());
    EXPECT_EQ(uri.substr(0, 4096), list->entryAt(0)->getUri());
    // The dropped rest must not turn up as an entry of its own, and the line after the long one
    // has to be read normally.
    EXPECT_EQ("http://10.0.0.2/next.mp3", list->entryAt(1)->getUri());
}

TEST(PlaylistParser, ChunksJoinAnywhereAndFinishOrClearStartAfresh)
{
    const std::string text = "#EXTINF:5,Title One\r\nhttp://10.0.0.2/1.mp3\r\nhttp://10.0.0.2/2.mp3";
    // The cut runs from 0 to the full size, so it falls inside the tag, between CR and LF and
    // within a URI once each, and at both ends one of the chunks is empty.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        PlaylistParser parser;
        parser.append(text.data(), cut);
        parser.append(text.data() + cut, text.size() - cut);
        std::unique_ptr<Playlist> list = parser.finish();
        ASSERT_EQ(2u, list->size()) << cut;
        EXPECT_EQ("Title One", list->entryAt(0)->getTitle()) << cut;
        EXPECT_EQ("http://10.0.0.2/2.mp3", list->entryAt(1)->getUri()) << cut;
    }
    PlaylistParser parser;
    parser.append("#EXTINF:1,Dropped\nhttp://h/a\nhttp://h/b", 38);
    // At this point the parser holds a finished entry and a line still open; clear has to forget
    // both.
    parser.clear();
    parser.append("http://h/c\n", 11);
    std::unique_ptr<Playlist> list = parser.finish();
    EXPECT_EQ(std::vector<std::string>{"http://h/c"}, uris(*list));
    // Numbering starts again at 1, so clear resets the id counter along with the entries.
    EXPECT_EQ(1, list->entryAt(0)->getId());
    // After finish the next text has nothing of the previous one.
    parser.append("#EXTINF:1,Pending\n", 18);
    parser.finish();
    parser.append("http://h/d", 10);
    list = parser.finish();
    ASSERT_EQ(1u, list->size());
    // The title is "d" from the URI, not "Pending": finish also drops a title that was still
    // waiting for its URI.
    EXPECT_EQ("d", list->entryAt(0)->getTitle());
}

TEST(PlaylistEntry, DisplayTitleAndRecord)
{
    EXPECT_EQ("T", PlaylistEntry("T", "http://h/a%20b").getDisplayTitle());
    // The fallback title keeps %20 as it stands. Decoding is done by the parser when it names an
    // entry, not by getDisplayTitle.
    EXPECT_EQ("a%20b", PlaylistEntry("", "http://h/a%20b").getDisplayTitle());
    EXPECT_EQ("noslash", PlaylistEntry("", "noslash").getDisplayTitle());
    EXPECT_EQ("", PlaylistEntry("", "http://h/").getDisplayTitle());

    PlaylistEntry entry("", "http://10.0.0.2/x.mp3");
    entry.setId(7);
    RpcBuffer out;
    writePlaylistEntry(out, entry);
    RpcBuffer& in = out;
    EXPECT_EQ(1, in.getInt());
    // The id is packed, not written plainly: 7 * 8 + 2 = 58.
    EXPECT_EQ(2 + 7 * 8, in.getInt64());
    // The entry has no title of its own, so the record carries the display title. Reads must
    // follow the order of the writes, because the buffer is read field by field.
    EXPECT_EQ("x.mp3", in.getString());
    EXPECT_EQ("http://10.0.0.2/x.mp3", in.getString());
    EXPECT_EQ(0, in.getInt());
    EXPECT_FALSE(in.hasError());
}

TEST(Playlist, IndexOfAndSteppingWrapAtBothEnds)
{
    std::unique_ptr<Playlist> three = listOf({"a", "b", "c"});
    Playlist empty;
    // indexOf takes an id and gives a position counted from 0, so id 3 is found at 2.
    EXPECT_EQ(2, three->indexOf(3));
    EXPECT_EQ(-1, three->indexOf(4));
    EXPECT_EQ(-1, empty.indexOf(0));
    // From a start inside the list the result is index + count modulo 3, never negative: 2 - 7 =
    // -5 gives 1. From a start outside, +1 leads to the first entry, -1 to the last, and 0 gives
    // -1. INT_MIN is there because it cannot be negated in 32 bits; it leads from 0 to 1, as does
    // INT_MAX.
    struct Case {
        int32_t index;
        int32_t count;
        int32_t three;
    } cases[] = {
        {2, 1, 0},  {0, -1, 2}, {0, 1, 1},   {1, 0, 1},   {3, 0, -1},         {-1, 0, -1}, {0, 4, 1},
        {0, -4, 2}, {0, 7, 1},  {2, -7, 1},  {9, 1, 0},   {9, -1, 2},         {-1, 1, 0},  {-5, -1, 2},
        {0, 3, 0},  {1, -3, 1}, {0, INT_MAX, 1}, {0, INT_MIN, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.count);
        EXPECT_EQ(c.three, three->step(c.index, c.count));
        EXPECT_EQ(-1, empty.step(c.index, c.count));
    }
    // previousIndex does not wrap as step does: a position past the end gives the last entry, and
    // 0 has nothing before it.
    EXPECT_EQ(2, three->previousIndex(10));
    EXPECT_EQ(-1, three->previousIndex(0));
}

TEST(Playlist, MergeKeepsIdsOfEntriesThatStay)
{
    // In "middle reordered" a, d, b and e keep 1, 4, 2 and 5, the new x gets 6, and the 3 of the
    // removed c is not used again. In "duplicates" the old ids of a are given out once each in
    // order, 1 then 2, so the third a needs the fresh 4.
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::vector<int32_t> ids;  // the counter stands at 3 + fresh ids
        bool changed;
    } cases[] = {
        {"same", {"a", "b", "c"}, {"a", "b", "c"}, {1, 2, 3}, false},
        {"appended", {"a", "b", "c"}, {"a", "b", "c", "d"}, {1, 2, 3, 4}, true},
        {"prepended", {"a", "b", "c"}, {"z", "a", "b", "c"}, {4, 1, 2, 3}, true},
        {"middle reordered", {"a", "b", "c", "d", "e"}, {"a", "d", "x", "b", "e"}, {1, 4, 6, 2, 5}, true},
        {"cut in the middle", {"a", "b", "c", "d"}, {"a", "d"}, {1, 4}, true},
        {"all new", {"a", "b"}, {"x"}, {3}, true},
        {"emptied", {"a", "b"}, {}, {}, true},
        {"from empty", {}, {"a", "b"}, {1, 2}, true},
        {"duplicates", {"a", "a", "b"}, {"b", "a", "a", "a"}, {3, 1, 2, 4}, true},
        {"reversed", {"a", "b", "c"}, {"c", "b", "a"}, {3, 2, 1}, true},
    };
    // Copied from the new list, and taken over from it.
    for (const bool take : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (take ? ", taken over" : ", copied"));
            std::unique_ptr<Playlist> kept = listOf(c.before);
            // Read before the merge, so that ids above it are known to be the ones the merge gave
            // out.
            const int32_t counter = kept->getLastId();
            std::unique_ptr<Playlist> pushed = listOf(c.after);
            EXPECT_EQ(c.changed ? Playlist::Changed : Playlist::Unchanged,
                      take ? kept->merge(std::move(*pushed)) : kept->merge(*pushed));
            // Taking over empties the pushed list, even when the merge reports Unchanged; copying
            // leaves it whole.
            EXPECT_EQ(take ? 0u : c.after.size(), pushed->size());
            EXPECT_EQ(c.after, uris(*kept));
            EXPECT_EQ(c.ids, ids(*kept));
            int32_t fresh = 0;
            for (int32_t id : c.ids) {
                fresh += id > counter ? 1 : 0;
            }
            // The counter moves by exactly the number of fresh ids, so entries that stay use up
            // none.
            EXPECT_EQ(counter + fresh, kept->getLastId());
        }
    }
}

TEST(Playlist, MergeTakesNewTitlesAndTheCounterOnlyGrows)
{
    std::unique_ptr<Playlist> kept = listOf({"a", "b"});
    // Same URIs, corrected titles: a change that shows the new titles.
    EXPECT_EQ(Playlist::Changed, kept->merge(*listOf({"a", "b"}, "new ")));
    EXPECT_EQ("new a", kept->entryAt(0)->getTitle());
    EXPECT_EQ((std::vector<int32_t>{1, 2}), ids(*kept));
    // Emptying a filled list is a change; merging empty into empty is not.
    EXPECT_EQ(Playlist::Changed, kept->merge(Playlist()));
    EXPECT_EQ(Playlist::Unchanged, kept->merge(Playlist()));
    EXPECT_EQ(Playlist::Changed, kept->merge(*listOf({"a"})));
    // Ids 1 and 2 stay used up although the list was empty in between, so the returning "a" counts
    // as new and gets 3.
    EXPECT_EQ(3, kept->entryAt(0)->getId());
}

TEST(Playlist, MergeRenumbersInsteadOfPassingTheLargestId)
{
    // The constructor sets the last id given out, so a gets INT_MAX - 1 and b gets INT_MAX.
    // Merging in c needs one more id, which would overflow; instead the whole list is numbered
    // afresh from 1 in its new order. Even a and b lose their ids, which is why the result is
    // Renumbered and not Changed.
    Playlist kept(INT_MAX - 2);
    kept.addNewEntry(new PlaylistEntry("ta", "a"));
    kept.addNewEntry(new PlaylistEntry("tb", "b"));
    EXPECT_EQ(INT_MAX, kept.getLastId());
    EXPECT_EQ(Playlist::Renumbered, kept.merge(*listOf({"b", "c", "a"})));
    EXPECT_EQ((std::vector<std::string>{"b", "c", "a"}), uris(kept));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), ids(kept));
    EXPECT_EQ(3, kept.getLastId());
    // Without a fresh id needed, the counter's end is no reason to renumber.
    Playlist full(INT_MAX - 1);
    // This entry takes INT_MAX itself. The merge below brings only a new title, so the id can
    // stay.
    full.addNewEntry(new PlaylistEntry("ta", "a"));
    EXPECT_EQ(Playlist::Changed, full.merge(*listOf({"a"}, "x")));
    EXPECT_EQ(INT_MAX, full.entryAt(0)->getId());
}
