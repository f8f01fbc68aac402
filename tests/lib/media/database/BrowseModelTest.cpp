// The browse side of the media database on small hand-made databases with
// the project's schema (Album, Artist and Genre types) and a byte-order
// collation: cache fragments, the SQL texts of the entry filter (recorded
// from SQLite's statement trace and compared with the fixed texts), its
// entry lookups and list windows, and the window placement, slot reuse and
// probes of the metadata entry cache.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "DatabaseTestSupport.h"
#include "app/media/common/database/DatabaseMetadataTypes.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/CacheFragment.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/ExtraInfoRequest.h"
#include "lib/media/database/MetadataEntryCache.h"
#include "lib/media/database/MetadataEntryExtra.h"
#include "lib/media/database/MetadataEntryFilter.h"
#include "lib/media/database/SortOrder.h"
#include "tests/cppsqlite/SqliteTestSupport.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::test::TempDir;
using qrn::halden2::media::common::database::DatabaseMetadataTypes;
using test::ProjectSettings;

namespace {

// These numbers are both the type argument of the filter and cache calls and the position of a
// type's id in an entry's id list or in the filter ids: an album id sits at 3, an artist id at 4,
// a genre id at 5.
const uint8_t kTitles = 0;
const uint8_t kPlaylists = 1;
const uint8_t kDirectories = 2;
const uint8_t kAlbums = 3;
const uint8_t kArtists = 4;
const uint8_t kGenres = 5;

// ---------------------------------------------------------------- fragments

TEST(CacheFragment, FullFragmentsDropFurtherEntries)
{
    EntryFragment entries(true, false);
    TrackFragment tracks(true, false);
    // One entry more than an entry fragment holds and 38 more than a track fragment holds. The
    // capacities seen here are 62 entries and 25 tracks, which is why list windows further down
    // end after that many rows. What does not fit is dropped without an error, so ids 63 and 26
    // must not be found.
    for (uint32_t i = 1; i <= 63; ++i) {
        entries.addEntry(MetadataEntry(i, "e", nullptr), 0);
        tracks.addEntry(TrackEntry(i, "t", nullptr), 0);
    }
    EXPECT_EQ(62u, entries.getElementCount());
    EXPECT_EQ(25u, tracks.getElementCount());
    MetadataEntry found;
    EXPECT_FALSE(entries.getEntryByID(63, found));
    TrackEntry track;
    EXPECT_FALSE(tracks.getEntryByID(26, track));
    EXPECT_TRUE(tracks.getEntryByID(25, track));
}

TEST(CacheFragment, WindowsPlaceTheirEntriesThemselves)
{
    TrackFragment up(true, true);
    up.setStartIndex(10);
    for (uint32_t i = 0; i < 25; ++i) {
        // The 999 must be ignored: a window numbers its entries from the start index, so the 25
        // tracks take 10 to 34 and index 12 is the third one, id 102.
        up.addEntry(TrackEntry(100 + i, "t", nullptr), 999);
    }
    int32_t index = 0;
    const TrackEntry* entry = nullptr;
    ASSERT_TRUE(up.getNearestEntry(12, 0, index, entry));
    EXPECT_EQ(12, index);
    EXPECT_EQ(102u, entry->getEntryID());

    // [10, 34]: 40 at distance 10 finds 34, at distance 5 nothing.
    struct Case {
        uint32_t request;
        uint32_t distance;
        bool found;
        int32_t index;
    } cases[] = {{40, 10, true, 34}, {40, 5, false, 0}, {3, 7, true, 10}, {3, 6, false, 0}, {20, 0, true, 20}};
    for (const Case& c : cases) {
        index = -5;
        EXPECT_EQ(c.found, up.getNearestEntry(c.request, c.distance, index, entry)) << c.request;
        if (c.found) {
            EXPECT_EQ(c.index, index) << c.request;
        }
    }

    TrackFragment down(true, true);
    down.setStartIndex(50);
    // Descending entries count down from the start index: ids 200 to 204 get 50, 49, 48, 47 and
    // 46. So 48 is id 202, a request for 40 reaches 46 at distance 6, and 60 is 10 away from 50
    // and misses with a distance of 9.
    down.setDirection(false);
    for (uint32_t i = 0; i < 5; ++i) {
        down.addEntry(TrackEntry(200 + i, "t", nullptr), 0);
    }
    ASSERT_TRUE(down.getNearestEntry(48, 0, index, entry));
    EXPECT_EQ(202u, entry->getEntryID());
    ASSERT_TRUE(down.getNearestEntry(40, 10, index, entry));
    EXPECT_EQ(46, index);
    EXPECT_FALSE(down.getNearestEntry(60, 9, index, entry));
    // Previous in a descending run is the element after.
    uint32_t neighbour = 0;
    // The flag asks for the previous entry in list order, not in storage order. Id 202 is at 48,
    // so its previous neighbour is 203 at 47 and its next one is 201 at 49.
    ASSERT_TRUE(down.getAdjacentEntryID(202, true, neighbour));
    EXPECT_EQ(203u, neighbour);
    ASSERT_TRUE(down.getAdjacentEntryID(202, false, neighbour));
    EXPECT_EQ(201u, neighbour);
    EXPECT_TRUE(up.getAdjacentEntryID(124, true, neighbour));
    EXPECT_FALSE(up.getAdjacentEntryID(124, false, neighbour));
    EXPECT_FALSE(up.getAdjacentEntryID(300, false, neighbour));
}

TEST(CacheFragment, EmptyWindowsAnswerOnTheirSideAndLooseOnesNever)
{
    EntryFragment window(true, true);
    window.setStartIndex(100);
    int32_t index = 0;
    const MetadataEntry placeholder;
    const MetadataEntry* entry = &placeholder;
    for (uint32_t r : {100u, 101u, 5000u}) {
        // An empty ascending window stands for the end of the list: it answers for its start index
        // and for what lies above with success and a null entry. Index 99 is on the other side and
        // gets no answer, even at distance 50.
        ASSERT_TRUE(window.getNearestEntry(r, 0, index, entry));
        EXPECT_EQ(static_cast<int32_t>(r), index);
        EXPECT_EQ(nullptr, entry);
    }
    EXPECT_FALSE(window.getNearestEntry(99, 50, index, entry));

    EntryFragment loose(false, false);
    loose.addEntry(MetadataEntry(7, "x", nullptr), 0);
    // A negative entry records that an id is known not to exist. Looking it up succeeds but yields
    // an entry with id 0, while id 8, about which nothing was stored, returns false. The
    // difference tells a caller whether a query is still due.
    loose.addNegativeEntry(9);
    EXPECT_FALSE(loose.getNearestEntry(0, 100, index, entry));
    MetadataEntry found(1, "old", nullptr);
    ASSERT_TRUE(loose.getEntryByID(9, found));
    EXPECT_EQ(0u, found.getEntryID());
    ASSERT_TRUE(loose.getEntryByID(7, found));
    EXPECT_EQ("x", found.getName());
    EXPECT_FALSE(loose.getEntryByID(8, found));
    uint32_t neighbour = 0;
    EXPECT_FALSE(loose.getAdjacentEntryID(7, false, neighbour));
    // Copies carry the elements.
    EntryFragment copy(loose);
    EXPECT_TRUE(copy.getEntryByID(7, found));
}

// ---------------------------------------------------------------- database

// Records the SQL of every statement SQLite starts, as prepared and with
// its bound values.
struct Trace {
    std::vector<std::string> sql;
    std::vector<std::string> expanded;

    // Callback for sqlite3_trace_v2. For SQLITE_TRACE_STMT SQLite passes the prepared statement as
    // the third argument, and the context is the Trace given at registration, which must therefore
    // stay alive while the trace is set.
    static int record(unsigned, void* context, void* statement, void*)
    {
        Trace* self = static_cast<Trace*>(context);
        sqlite3_stmt* stmt = static_cast<sqlite3_stmt*>(statement);
        self->sql.push_back(sqlite3_sql(stmt));
        // SQLite allocates this string and returns null when memory runs out or the text would be
        // too long. An empty text is recorded then, which keeps both lists the same length; the
        // string itself is released with sqlite3_free.
        char* full = sqlite3_expanded_sql(stmt);
        self->expanded.push_back(full != nullptr ? full : "");
        sqlite3_free(full);
        return 0;
    }
    bool ran(const std::string& text) const
    {
        for (const std::string& s : sql) {
            if (s == text) {
                return true;
            }
        }
        return false;
    }
    std::string all() const
    {
        std::string text;
        for (const std::string& s : sql) {
            text += s + "\n";
        }
        return text;
    }
    void clear()
    {
        sql.clear();
        expanded.clear();
    }
};

// A medium database with the project schema and a few hand-written rows.
class BrowseModelTest : public ::testing::Test {
protected:
    BrowseModelTest() : log("test.browse")
    {
        connection.reset(new Connection(&log, dir.file("m.sqlite"), std::string(), true, settings,
                                        test::collatingCallbacks()));
        connection->setupMainDatabase();
        int step = 0;
        while (step >= 0) {
            connection->createIndexStep(step);
            step += connection->getSettings().m_TypeList.getProjectTypeCount() + 2 + 1;
            if (step > 5) {
                break;
            }
        }
        // Set after the schema is built, so set-up statements are not recorded. The rows that a
        // test inserts are, which is why tests clear the trace before they look at the last
        // statement or expect none.
        sqlite3_trace_v2(connection->getHandle(), SQLITE_TRACE_STMT, &Trace::record, &trace);
    }
    ~BrowseModelTest() override
    {
        // The trace is declared after the connection and so is destroyed before it. Without
        // removing the callback here, a statement run while the connection closes would write into
        // a destroyed object. A test may have dropped or closed the connection already, hence the
        // two checks.
        if (connection && connection->isOpen()) {
            sqlite3_trace_v2(connection->getHandle(), 0, nullptr, nullptr);
        }
    }

    void sql(const std::string& text) { connection->executeSql(text); }

    // titles "T000" .. in rowid order, one directory, album 1, artist 1.
    void addTitles(uint32_t count, const std::string& prefix = "T")
    {
        // OR IGNORE allows a second call on the same database. The files start at rowid 1 in an
        // empty table, so title T030 has rowid 31 and list index 30; several tests rely on this
        // offset of one.
        sql("INSERT OR IGNORE INTO Directories VALUES(1,NULL,'d')");
        sql("INSERT OR IGNORE INTO Albums(ID,Name) VALUES(1,'A')");
        sql("INSERT OR IGNORE INTO Artists(ID,Name) VALUES(1,'R')");
        sql("INSERT OR IGNORE INTO Genres(ID,Name) VALUES(1,'G')");
        for (uint32_t i = 0; i < count; ++i) {
            char title[32];
            std::snprintf(title, sizeof title, "%s%03u", prefix.c_str(), i);
            const std::string n = std::to_string(nextFile++);
            sql("INSERT INTO Files VALUES(1," + n + ",'f" + n + ".mp3',0,1,1,'" + title + "'," +
                std::to_string(i % 9 + 1) + ",1,1,1)");
        }
    }

    // Albums "A0000".. "A{n-1}" with ids 1..n; album i has one title, by
    // artist 5 when i is even, else by artist 6.
    void addAlbums(uint32_t count)
    {
        sql("INSERT INTO Directories VALUES(1,NULL,'d')");
        sql("INSERT INTO Artists(ID,Name) VALUES(5,'Even'),(6,'Odd')");
        sql("INSERT INTO Genres(ID,Name) VALUES(1,'G')");
        // The album made from i has id i + 1 and name number i. Artist 5 therefore owns the ids 1,
        // 3, 5 and so on, and with that filter list index k is the album with name number 2 * k
        // and id 2 * k + 1. With 200 albums, index 99 is A0198 with id 199.
        for (uint32_t i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "A%04u", i);
            const std::string id = std::to_string(i + 1);
            sql("INSERT INTO Albums(ID,Name) VALUES(" + id + ",'" + name + "')");
            sql("INSERT INTO Files VALUES(1," + id + ",'f.mp3',0,1,1,'t'," + id + "," + id + "," +
                (i % 2 == 0 ? "5" : "6") + ",1)");
        }
    }

    // The order matters for destruction: the directory, the settings and the log come before the
    // connection that uses them, so they outlive it.
    TempDir dir;
    ProjectSettings settings;
    qrn::media::common::Loggable log;
    std::unique_ptr<Connection> connection;
    Trace trace;
    uint32_t nextFile = 1;
};

TEST_F(BrowseModelTest, ListAndCountTextsAreTheFixedOnes)
{
    addAlbums(10);
    MetadataEntryFilter filter(connection.get(), 0, nullptr);
    // Counts.
    EXPECT_EQ(10u, filter.getEntryCount(kTitles));
    EXPECT_TRUE(trace.ran("SELECT COUNT(*) FROM Files ")) << trace.all();
    EXPECT_EQ(1u, filter.getEntryCount(kGenres));
    EXPECT_TRUE(trace.ran("SELECT COUNT(*) FROM Genres ")) << trace.all();
    // A filtered album count goes through Files, where an album can occur in many rows, hence the
    // DISTINCT. Ten albums with alternating artists leave five.
    filter.setFilter(kArtists, 5);
    EXPECT_EQ(5u, filter.getEntryCount(kAlbums));
    EXPECT_TRUE(trace.ran("SELECT COUNT(DISTINCT AlbumID) FROM Files WHERE ArtistID=5")) << trace.all();
    // Album 7 was made from i = 6, so it belongs to artist 5 and its one title passes both
    // filters. The conditions come in type order, album before artist, although the artist was set
    // first.
    filter.setFilter(kAlbums, 7);
    EXPECT_EQ(1u, filter.getEntryCount(kTitles));
    EXPECT_TRUE(trace.ran("SELECT COUNT(*) FROM Files WHERE AlbumID=7 AND ArtistID=5")) << trace.all();

    // The first window of the albums of artist 5; the unfiltered titles.
    filter.setFilter(kAlbums, 0);
    EntryFragment albums(true, true);
    // The LIMIT is bounded by the count passed in and by the capacity of the fragment: it is 5
    // here, and 25 for the titles below although 100 is passed.
    filter.getMetadataList(kAlbums, albums, 0, MetadataEntry(), 5, nullptr);
    EXPECT_TRUE(trace.ran("SELECT ID,Name FROM Albums WHERE +(ID IN (SELECT DISTINCT AlbumID FROM Files WHERE "
                          "ArtistID=5)) ORDER BY Name LIMIT 5 OFFSET ?1"))
        << trace.all();
    ASSERT_EQ(5u, albums.getElementCount());
    EXPECT_EQ("A0008", albums.getElement(4).entry.getName());
    filter.clearFilter();
    TrackFragment titles(true, true);
    filter.getMetadataList(kTitles, titles, 0, TrackEntry(), 100, nullptr);
    EXPECT_TRUE(trace.ran("SELECT rowid,Title,Name,FileFlags,TrackNumber,AlbumID,ArtistID,GenreID FROM Files ORDER "
                          "BY Title,rowid LIMIT 25 OFFSET ?1"))
        << trace.all();
    // A title row of three project types carries six ids.
    ASSERT_EQ(10u, titles.getElementCount());
    // The titles are all called t, so the rowid decides and the third row is album 3 by artist 5
    // in genre 1. The first three positions belong to types without an id here and stay 0.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 3, 5, 1}), titles.getElement(2).entry.getMetadataIDs());
    EXPECT_EQ(1u, titles.getElement(2).entry.getReadability());
}

TEST_F(BrowseModelTest, QueryPartsFollowTheFixedFragments)
{
    MetadataEntryFilter filter(connection.get(), 0, nullptr);
    filter.setFilter(kArtists, 5);
    filter.setFilter(kAlbums, 7);
    QueryInformation q;
    filter.prepareQueryInfo(q, kTitles, 0, 25, 100, nullptr);
    std::string text;
    filter.prepareFilterPart(q, text);
    EXPECT_EQ("AlbumID=7 AND ArtistID=5", text);
    q.Descending = true;
    text.clear();
    filter.prepareOrderPart(q, text);
    EXPECT_EQ(" ORDER BY Title DESC,rowid DESC", text);

    // A sort order of three columns after the reference.
    SortOrder order;
    order.addColumn(SortOrder::SortColumnTrackNumber);
    order.addColumn(SortOrder::SortColumnName);
    order.setBuiltInTargetActive(true);
    filter.clearFilter();
    filter.prepareQueryInfo(q, kTitles, 0, 25, 100, &order);
    // With a reference, the rows up to and including it are excluded column by column. For a
    // reference with track number 4, title T030 and rowid 31, a row with 4, T030 and 32 stays,
    // while one with 4 and T029 goes whatever its rowid. The number ?1 is left free because the
    // list queries use it for the OFFSET.
    q.UseReference = true;
    text.clear();
    filter.prepareReferenceQueryPart(q, text, 1);
    EXPECT_EQ("TrackNumber >= ?2 AND NOT (TrackNumber = ?2 AND Title < ?3) AND NOT (TrackNumber = ?2 AND Title = ?3 "
              "AND rowid <= ?4)",
              text);
    // The second instance of three columns keeps clear of the first.
    q.ReferenceDirection = 1;
    text.clear();
    filter.prepareReferenceQueryPart(q, text, 2);
    EXPECT_EQ("TrackNumber <= ?6 AND NOT (TrackNumber = ?6 AND Title > ?7) AND NOT (TrackNumber = ?6 AND Title = ?7 "
              "AND rowid >= ?8)",
              text);

    // The extra columns of a request.
    const uint32_t codes[] = {0, 256, 1, 257, 258, 259, 2, 3};
    ExtraInfoRequest request(codes, 8);
    filter.setExtraInfoRequest(&request);
    filter.prepareQueryInfo(q, kAlbums, 0, 0, 0, nullptr);
    text.clear();
    filter.prepareSelectPart(q, text);
    EXPECT_EQ("SELECT ID,Name,ArtistID,CFLiteCoverLink,CFLiteFileID,CFLiteDirectoryID", text);
}

TEST_F(BrowseModelTest, ScopeTablesAreNamedByIdentifier)
{
    auto scopeTables = [&]() {
        std::string names;
        qrn::cppsqlite::Query q =
            connection->executeQuery("SELECT name FROM sqlite_temp_master WHERE type='table' ORDER BY name");
        for (; !q.atEnd(); q.step()) {
            names += q.readTextColumn(0) + " ";
        }
        return names;
    };
    {
        // Identifier 0 creates no table. The other two get a table named after their identifier,
        // so two filters on one connection do not disturb each other, and the tables are gone once
        // the filters are destroyed at the end of the block.
        MetadataEntryFilter none(connection.get(), 0, nullptr);
        EXPECT_EQ("", scopeTables());
        MetadataEntryFilter three(connection.get(), 3, nullptr);
        MetadataEntryFilter four(connection.get(), 4, nullptr);
        EXPECT_EQ("FilterScope3 FilterScope4 ", scopeTables());
        // The result tells whether the filter changed: setting the same id again returns false,
        // removing it returns true.
        EXPECT_TRUE(three.setFilter(kGenres, 2));
        EXPECT_FALSE(three.setFilter(kGenres, 2));
        EXPECT_TRUE(three.setFilter(kGenres, 0));
    }
    EXPECT_EQ("", scopeTables());
}

TEST_F(BrowseModelTest, ScopeWalkTextsAndResult)
{
    addAlbums(1200);
    MetadataEntryFilter filter(connection.get(), 7, nullptr);
    filter.setFilter(kArtists, 5);
    // Albums of artist 5 from index 280: two scope passes of 500 candidates
    // hold 250 of them each.
    EntryFragment window(true, true);
    // The first 500 candidates, A0000 to A0499, hold list indices 0 to 249, and the next 500 hold
    // 250 to 499. Index 280 is thus the 31st hit of the second pass, and the 62 rows up to index
    // 341 end at A0682, inside that pass.
    window.setStartIndex(280);
    filter.getMetadataList(kAlbums, window, 0, MetadataEntry(), 600, nullptr);
    EXPECT_TRUE(trace.ran("INSERT INTO temp.FilterScope7 SELECT ID FROM Albums ORDER BY Name LIMIT 500")) << trace.all();
    EXPECT_TRUE(trace.ran("INSERT INTO temp.FilterScope7 SELECT ID FROM Albums WHERE Name > ?2 ORDER BY Name LIMIT 500"))
        << trace.all();
    EXPECT_TRUE(trace.ran("SELECT ID,Name FROM Albums WHERE (EXISTS (SELECT 1 FROM Files WHERE AlbumID=Albums.ID AND "
                          "ArtistID=5)) AND ID IN (SELECT ForeignRowID FROM temp.FilterScope7) ORDER BY Name LIMIT "
                          "500 OFFSET ?1"))
        << trace.all();
    ASSERT_EQ(62u, window.getElementCount());
    for (uint32_t k = 0; k < 62; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "A%04u", 2 * (280 + k));
        EXPECT_EQ(name, window.getElement(k).entry.getName());
        EXPECT_EQ(static_cast<int32_t>(280 + k), window.getElement(k).index);
    }
    EXPECT_EQ(0, connection->queryScalar("SELECT COUNT(*) FROM temp.FilterScope7"));
    // Identifier 0 never walks scopes.
    MetadataEntryFilter plain(connection.get(), 0, nullptr);
    plain.setFilter(kArtists, 5);
    QueryInformation q;
    plain.prepareQueryInfo(q, kAlbums, 0, 62, 2000, nullptr);
    EXPECT_FALSE(q.UseScope);
    filter.prepareQueryInfo(q, kAlbums, 0, 62, 2000, nullptr);
    EXPECT_TRUE(q.UseScope);
}

TEST_F(BrowseModelTest, WindowsStartAtTheNearestReference)
{
    addTitles(90);
    MetadataEntryFilter filter(connection.get(), 0, nullptr);
    const TrackEntry at30 = filter.getEntryDetail(kTitles, 31, true);
    ASSERT_EQ("T030", at30.getTitle());

    // A window at 40 after the title at 30 skips 9 rows.
    TrackFragment window(true, true);
    window.setStartIndex(40);
    trace.clear();
    // The reference is passed with its index 30. The condition already excludes the reference row
    // itself, so the offset is 40 - 30 - 1 = 9.
    filter.getMetadataList(kTitles, window, 30, at30, 90, nullptr);
    ASSERT_FALSE(trace.expanded.empty());
    EXPECT_EQ("SELECT rowid,Title,Name,FileFlags,TrackNumber,AlbumID,ArtistID,GenreID FROM Files WHERE Title >= "
              "'T030' AND NOT (Title = 'T030' AND rowid <= 31) ORDER BY Title,rowid LIMIT 25 OFFSET 9",
              trace.expanded.back());
    EXPECT_EQ("T040", window.getElement(0).entry.getTitle());

    // A descending window ending at 39 with the reference at 40.
    const TrackEntry at40 = filter.getEntryDetail(kTitles, 41, false);
    TrackFragment down(true, true);
    down.setStartIndex(39);
    down.setDirection(false);
    trace.clear();
    filter.getMetadataList(kTitles, down, 40, at40, 90, nullptr);
    // Here the offset is 40 - 39 - 1 = 0, and 25 rows down from 39 end at 15.
    EXPECT_NE(std::string::npos, trace.expanded.back().find("ORDER BY Title DESC,rowid DESC LIMIT 25 OFFSET 0"));
    ASSERT_EQ(25u, down.getElementCount());
    EXPECT_EQ("T039", down.getElement(0).entry.getTitle());
    EXPECT_EQ(15, down.getElement(24).index);
    EXPECT_EQ("T015", down.getElement(24).entry.getTitle());

    // A descending window at 0 is turned ascending and holds index 0 only.
    TrackFragment zero(true, true);
    zero.setDirection(false);
    filter.getMetadataList(kTitles, zero, 0, TrackEntry(), 90, nullptr);
    EXPECT_TRUE(zero.isAscending());
    ASSERT_EQ(1u, zero.getElementCount());
    EXPECT_EQ("T000", zero.getElement(0).entry.getTitle());

    // At 80 of 90 ascending only 10 are left.
    TrackFragment tail(true, true);
    tail.setStartIndex(80);
    trace.clear();
    filter.getMetadataList(kTitles, tail, 0, TrackEntry(), 90, nullptr);
    EXPECT_NE(std::string::npos, trace.sql.back().find("LIMIT 10 OFFSET ?1"));
    EXPECT_EQ(10u, tail.getElementCount());

    // Without a reference a descending window is read from its low end.
    TrackFragment back(true, true);
    back.setStartIndex(60);
    back.setDirection(false);
    // The low end is 60 - 24 = 36. The elements come out ascending, so the first one is 36 and the
    // requested index 60 is the last.
    filter.getMetadataList(kTitles, back, 0, TrackEntry(), 90, nullptr);
    ASSERT_EQ(25u, back.getElementCount());
    EXPECT_EQ(36, back.getElement(0).index);
    EXPECT_EQ("T036", back.getElement(0).entry.getTitle());
    EXPECT_EQ("T060", back.getElement(24).entry.getTitle());

    // A run after the last title gets only the end marker.
    TrackFragment run(false, true);
    const TrackEntry last = filter.getEntryDetail(kTitles, 90, false);
    // The run is continued from the entry passed as the reference. Rowid 90 is the last title,
    // T089, so no row follows and an entry with id 0 is added instead, which marks the end of the
    // list.
    run.addEntry(last, 0);
    filter.getMetadataList(kTitles, run, 0, last, 90, nullptr);
    ASSERT_EQ(2u, run.getElementCount());
    EXPECT_EQ(0u, run.getElement(1).entry.getEntryID());

    // An id list with an id that is not in the table.
    TrackFragment loose(false, false);
    // The result keeps the order of the request, and the missing id 4000 keeps its place with
    // index -1, so positions still match the id list.
    filter.getEntryDetails(kTitles, loose, {3, 4000, 5});
    ASSERT_EQ(3u, loose.getElementCount());
    EXPECT_EQ(-1, loose.getElement(1).index);
    EXPECT_EQ("T004", loose.getElement(2).entry.getTitle());
}

// An album extra record that keeps every value it is given.
class RecordingExtra : public MetadataEntryExtra {
public:
    std::unique_ptr<MetadataEntryExtra> clone() const override { return std::make_unique<RecordingExtra>(*this); }
    void setIntValue(uint32_t code, int value) override { ints[code] = value; }
    void setStringValue(uint32_t code, const std::string& value) override { texts[code] = value; }
    int getIntValue(uint32_t code) const override { return ints.count(code) ? ints.at(code) : 0; }
    std::string getStringValue(uint32_t code) const override { return texts.count(code) ? texts.at(code) : ""; }
    std::map<uint32_t, int> ints;
    std::map<uint32_t, std::string> texts;
};

TEST_F(BrowseModelTest, LookupsAndExtraValues)
{
    // The root directory has id 0 and is its own parent, so a walk up has to stop at 0. Directory
    // 12 is b inside a, which gives the cover of album 1 the folder /a/b/.
    sql("INSERT INTO Directories VALUES(0,0,'')");
    sql("INSERT INTO Directories VALUES(4,0,'a')");
    sql("INSERT INTO Directories VALUES(12,4,'b')");
    sql("INSERT INTO Artists(ID,Name) VALUES(5,'Five')");
    sql("INSERT INTO Genres(ID,Name) VALUES(1,'G')");
    sql("INSERT INTO Albums(ID,Name,ArtistID,CFLiteCoverLink,CFLiteFileID,CFLiteDirectoryID) VALUES(1,'Lp',5,'x',"
        "3,12),(2,'None',0,NULL,0,0)");
    sql("INSERT INTO Files VALUES(12,3,'cover.mp3',0,1,0,'Same',1,1,5,1)");
    sql("INSERT INTO Files VALUES(12,4,'b.mp3',0,1,0,'Same',2,1,5,1)");
    sql("INSERT INTO Files VALUES(4,5,'c.mp3',0,1,0,'Other',3,2,5,1)");

    MetadataEntryFilter filter(connection.get(), 0, nullptr);
    // Codes 256, 1, 257, 258, 259, 2, 3 (cover art is not attached here).
    const uint32_t* codes = DatabaseMetadataTypes::AlbumInfoRequestCFLiteAll.getSlotCodes();
    ASSERT_EQ(256u, codes[0]);
    filter.setExtraInfoRequest(&DatabaseMetadataTypes::AlbumInfoRequestCFLiteAll);
    TrackEntry album = filter.getEntryDetail(kAlbums, 1, true);
    ASSERT_EQ("Lp", album.getName());
    ASSERT_NE(nullptr, album.getExtra());
    EXPECT_EQ(5, album.getExtra()->getIntValue(256));
    EXPECT_EQ("Five", album.getExtra()->getStringValue(1));
    EXPECT_EQ("/a/b/", album.getExtra()->getStringValue(2));
    EXPECT_EQ("cover.mp3", album.getExtra()->getStringValue(3));
    // Without artist and cover: nothing is looked up.
    TrackEntry none = filter.getEntryDetail(kAlbums, 2, true);
    ASSERT_NE(nullptr, none.getExtra());
    EXPECT_EQ("", none.getExtra()->getStringValue(1));
    EXPECT_EQ("", none.getExtra()->getStringValue(2));
    // Without details only the name is read.
    EXPECT_EQ(nullptr, filter.getEntryDetail(kAlbums, 1, false).getExtra());
    filter.setExtraInfoRequest(nullptr);

    // Id 0: no query, except for directories.
    trace.clear();
    EXPECT_EQ(0u, filter.getEntryDetail(kAlbums, 0, true).getEntryID());
    EXPECT_TRUE(trace.sql.empty());
    // 0 is the real id of the root directory, so it has to be looked up. The returned id is 0 in
    // both cases; the trace shows the difference.
    EXPECT_EQ(0u, filter.getEntryDetail(kDirectories, 0, true).getEntryID());
    EXPECT_FALSE(trace.sql.empty());

    // Filters and positions.
    EXPECT_TRUE(filter.includesEntryID(kAlbums, 999));
    filter.setFilter(kArtists, 5);
    trace.clear();
    EXPECT_TRUE(filter.includesEntryID(kAlbums, 1));
    EXPECT_TRUE(trace.ran("SELECT 1 FROM Albums WHERE ID=?1  AND +(ID IN (SELECT DISTINCT AlbumID FROM Files WHERE "
                          "ArtistID=5)) LIMIT 1"))
        << trace.all();
    EXPECT_TRUE(filter.includesEntryID(kTitles, 3));
    EXPECT_TRUE(trace.ran("SELECT 1 FROM Files WHERE rowid=?1  AND ArtistID=5 LIMIT 1")) << trace.all();
    filter.clearFilter();
    uint32_t index = 77;
    EXPECT_FALSE(filter.getIndexFromEntryID(kTitles, TrackEntry(), nullptr, index, false));
    // List order: Other (rowid 3), Same (1), Same (2).
    const TrackEntry other = filter.getEntryDetail(kTitles, 3, false);
    const TrackEntry first = filter.getEntryDetail(kTitles, 1, false);
    const TrackEntry second = filter.getEntryDetail(kTitles, 2, false);
    trace.clear();
    // The index is the number of rows sorted before the entry. For the second Same, rowid 2, these
    // are Other and the Same with rowid 1, so the result is 2.
    ASSERT_TRUE(filter.getIndexFromEntryID(kTitles, other, nullptr, index, false));
    EXPECT_EQ(0u, index);
    EXPECT_TRUE(trace.ran("SELECT COUNT(*) FROM Files WHERE Title <= ?4 AND NOT (Title = ?4 AND rowid >= ?6)"))
        << trace.all();
    ASSERT_TRUE(filter.getIndexFromEntryID(kTitles, first, nullptr, index, false));
    EXPECT_EQ(1u, index);
    ASSERT_TRUE(filter.getIndexFromEntryID(kTitles, second, nullptr, index, false));
    EXPECT_EQ(2u, index);

    // Neighbours without wrap-around.
    trace.clear();
    // The flag asks for the previous entry. From id 0 the walk enters the list at its end or its
    // start, giving 2 and 3, while the last entry's successor and an unknown id both give 0.
    EXPECT_EQ(2u, filter.getNextEntry(kTitles, 1, false, nullptr).getEntryID());
    EXPECT_TRUE(trace.ran("SELECT rowid,Title,Name,FileFlags,TrackNumber,AlbumID,ArtistID,GenreID FROM Files WHERE "
                          "Title >= ?2 AND NOT (Title = ?2 AND rowid <= ?3) ORDER BY Title,rowid LIMIT 1 OFFSET ?1"))
        << trace.all();
    EXPECT_EQ(0u, filter.getNextEntry(kTitles, 2, false, nullptr).getEntryID());
    EXPECT_EQ(2u, filter.getNextEntry(kTitles, 0, true, nullptr).getEntryID());
    EXPECT_EQ(3u, filter.getNextEntry(kTitles, 0, false, nullptr).getEntryID());
    EXPECT_EQ(0u, filter.getNextEntry(kTitles, 4000, false, nullptr).getEntryID());
    std::string name;
    EXPECT_TRUE(filter.getNameFromID(kArtists, 5, name));
    EXPECT_EQ("Five", name);
    EXPECT_FALSE(filter.getNameFromID(kArtists, 6, name));

    // Folder chains.
    std::vector<uint32_t> path;
    // Goes from the file with rowid 1 to its directory 12 and then up to the root, which is
    // included. The four calls after it share one path, so the single check at the end covers them
    // together.
    MetadataEntryFilter::getFilePathBackwards(connection.get(), 1, path);
    EXPECT_EQ((std::vector<uint32_t>{12, 4, 0}), path);
    path.clear();
    MetadataEntryFilter::getDirectoryPathBackwards(connection.get(), 0, path);
    MetadataEntryFilter::getDirectoryPathBackwards(connection.get(), 99, path);
    MetadataEntryFilter::getFilePathBackwards(connection.get(), 99, path);
    MetadataEntryFilter::getPlaylistPathBackwards(connection.get(), 1, path);
    EXPECT_TRUE(path.empty());
}

TEST_F(BrowseModelTest, FailedQueriesAreLoggedAndAnswerEmpty)
{
    addTitles(3);
    test::LogCapture logs;
    MetadataEntryFilter filter(connection.get(), 0, nullptr);
    // Removing the table makes the genre queries fail. The filter must turn the exception into a
    // count of 0 or a false result, and the log is what tells such a failure from an empty list.
    sql("DROP TABLE Genres");
    EXPECT_EQ(0u, filter.getEntryCount(kGenres));
    std::string name;
    EXPECT_FALSE(filter.getNameFromID(kGenres, 1, name));
    bool logged = false;
    for (const std::string& text : logs.texts()) {
        logged = logged || text.find("MetadataEntryFilter::getEntryCount caught cppsqlite Exception 1") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// ---------------------------------------------------------------- cache

TEST_F(BrowseModelTest, CachePlacesWindowsNextToCachedRuns)
{
    addTitles(100);
    MetadataEntryCache cache(*connection, 0);
    EXPECT_EQ(100u, cache.prepare());
    EXPECT_EQ(0u, cache.getTrackEntry(100).getEntryID());
    trace.clear();
    // A window of 25 is placed 5 below the requested index, so one query for 50 loads 45 to 69,
    // and the next few steps in either direction need no further one.
    EXPECT_EQ("T050", cache.getTrackEntry(50).getTitle());
    EXPECT_EQ(1u, trace.sql.size());
    auto cached = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i <= to; ++i) {
            if (!cache.isIndexCached(i)) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(cached(45, 69));
    EXPECT_FALSE(cache.isIndexCached(44));
    EXPECT_FALSE(cache.isIndexCached(70));
    // 5 below 72 would be 67, which is cached already, so the window starts right after the cached
    // run, at 70, and no row is read twice.
    EXPECT_EQ("T072", cache.getTrackEntry(72).getTitle());
    EXPECT_TRUE(cached(70, 94));
    EXPECT_FALSE(cache.isIndexCached(95));
    EXPECT_EQ("T044", cache.getTrackEntry(44).getTitle());
    EXPECT_TRUE(cached(20, 44));
    EXPECT_FALSE(cache.isIndexCached(19));
    // Answers from the cache run no query.
    trace.clear();
    EXPECT_EQ("T060", cache.getTrackEntry(60).getTitle());
    EXPECT_EQ("T020", cache.getTrackEntry(20).getTitle());
    EXPECT_TRUE(trace.sql.empty());
    // A fourth window, then a fifth replaces the first (45..69).
    EXPECT_EQ("T000", cache.getTrackEntry(0).getTitle());
    // The cache keeps four track windows here. The oldest one is replaced, not the one unused for
    // longest: 60 was read from the window 45 to 69 after the last read from 70 to 94, and yet 70
    // to 94 is the run that stays.
    EXPECT_EQ("T096", cache.getTrackEntry(96).getTitle());
    EXPECT_FALSE(cache.isIndexCached(50));
    EXPECT_TRUE(cached(70, 94));
}

TEST_F(BrowseModelTest, CacheEntryListsLookupsAndConfiguration)
{
    addAlbums(200);
    MetadataEntryCache cache(*connection, 0);
    cache.setTargetType(kAlbums);
    cache.setFilter(kArtists, 5);
    EXPECT_EQ(100u, cache.prepare());
    // An entry window below the look-back starts at 0.
    EXPECT_EQ("A0020", cache.getEntry(10).getName());
    EXPECT_TRUE(cache.isIndexCached(0));
    EXPECT_TRUE(cache.isIndexCached(61));
    EXPECT_FALSE(cache.isIndexCached(62));
    // An id that no album has: the negative answer is cached.
    EXPECT_FALSE(cache.isEntryCached(5000));
    EXPECT_EQ(0u, cache.getEntryByID(5000).getEntryID());
    EXPECT_TRUE(cache.isEntryCached(5000));
    trace.clear();
    EXPECT_EQ(0u, cache.getEntryByID(5000).getEntryID());
    EXPECT_TRUE(trace.sql.empty());
    // An odd album is not in the list: it has no index, also when asked
    // again from the cache.
    int32_t oddIndex = 0;
    EXPECT_FALSE(cache.getIndexFromEntryID(2, oddIndex, true));
    EXPECT_EQ(-1, oddIndex);
    trace.clear();
    EXPECT_FALSE(cache.getIndexFromEntryID(2, oddIndex, true));
    EXPECT_TRUE(trace.sql.empty());
    EXPECT_EQ("A0198", cache.getEntryByID(199).getName());
    // Neighbours of an entry outside every window.
    EXPECT_EQ(197u, cache.getAdjacentEntryID(199, true));
    EXPECT_EQ(0u, cache.getAdjacentEntryID(199, false));
    EXPECT_EQ(3u, cache.getAdjacentEntryID(1, false));
    int32_t index = 0;
    EXPECT_TRUE(cache.getIndexFromEntryID(199, index, true));
    EXPECT_EQ(99, index);
    EXPECT_TRUE(cache.isIndexOfEntryCached(199));
    // Loading details of ids into the cache.
    cache.getEntryDetails({101, 102, 103});
    EXPECT_TRUE(cache.isEntryCached(102));

    // The same target keeps the data; another one drops them.
    cache.setTargetType(kAlbums);
    EXPECT_TRUE(cache.isDataValid());
    cache.setTargetType(kGenres);
    EXPECT_FALSE(cache.isDataValid());
    cache.setFilter(kArtists, 0);
    EXPECT_EQ(1u, cache.prepare());
    EXPECT_EQ("G", cache.getEntry(0).getName());
}

TEST_F(BrowseModelTest, AssignKeepsAReceiverWithACompleteJumpList)
{
    addTitles(100);
    MetadataEntryCache receiver(*connection, 0);
    MetadataEntryCache other(*connection, 0);
    receiver.prepare();
    other.prepare();
    receiver.getTrackEntry(0);
    other.getTrackEntry(80);
    // Type and filter are the same on both sides, so the receiver keeps its own window at 0 and
    // does not take over the one at 80.
    receiver.assign(&other);
    EXPECT_TRUE(receiver.isIndexCached(0));
    EXPECT_FALSE(receiver.isIndexCached(80));
    // A different filter is taken over with the other's fragments.
    other.invalidate();
    // The titles made by addTitles are all in genre 1, so the list has the same content as before
    // and the filter id alone makes the two caches differ.
    other.setFilter(kGenres, 1);
    other.prepare();
    other.getTrackEntry(80);
    receiver.assign(&other);
    EXPECT_FALSE(receiver.isIndexCached(0));
    EXPECT_TRUE(receiver.isIndexCached(80));
    EXPECT_EQ(1u, receiver.getFilter().getFilterIDs()[kGenres]);
}

TEST_F(BrowseModelTest, CachesMayOutliveTheirConnection)
{
    // The loop replaces the fixture's connection, so the trace is taken off first. After the
    // second round the destructor of the fixture finds a closed connection and leaves it alone.
    sqlite3_trace_v2(connection->getHandle(), 0, nullptr, nullptr);
    for (bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        connection.reset();
        connection.reset(new Connection(&log, dir.file(destroy ? "d.sqlite" : "c.sqlite"), std::string(), true, settings,
                                        test::collatingCallbacks()));
        connection->setupMainDatabase();
        addTitles(100);
        // With a scope of its own: a jump list table and a filter table.
        std::unique_ptr<MetadataEntryCache> cache(new MetadataEntryCache(*connection, 7));
        EXPECT_EQ(100u, cache->prepare());
        EXPECT_EQ("T050", cache->getTrackEntry(50).getName());
        if (destroy) {
            connection.reset();
        } else {
            connection->close();
        }
        // The cache is destroyed after its connection was destroyed or closed, when its temporary
        // tables are gone too. It must not use the handle any more; the test passes when this
        // returns without a crash.
        cache.reset();
    }
}

}

}}}
