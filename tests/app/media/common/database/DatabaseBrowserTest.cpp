// Database browsing through the player's commands, on a medium made with
// ffmpeg on a tmpfs (file names that sort against their track numbers,
// accents and case, several albums, artists and genres, a playlist, a cover
// picture file): every list of query codes 1-3, 5-8 and 257-261 answers in
// the order, count, filter names and records that python3 sqlite3 with
// python3-icu computes from the database file on its own; the browser's
// cached answers and its "not yet" with the completion messages; command
// 359 within its 1024-byte collection; the letter table; arguments out of
// range; the memory collector and a change of the database's covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/media/common/FSDatabaseBrowser.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabasePositionModifier.h"
#include "common/logging/LoggingManager.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/playlist/Item.h"
#include "tests/app/media/common/database/BrowseMedium.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/Sanitizer.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

namespace {

using qrn::common::ipc::RpcBuffer;

using test::BrowseMediumTest;
using test::ids;
using test::REPLY_TIMEOUT_MS;
using test::SYNC_TIMEOUT_MS;

class DatabaseBrowserTest : public BrowseMediumTest {
protected:
    void query(const std::vector<uint32_t>& path, uint32_t extra = 0)
    {
        std::vector<int64_t> args = {0, 0};
        for (size_t i = 0; i < 4; ++i) {
            args.push_back(i < path.size() ? path[i] : 0);
        }
        args.push_back(extra);
        EXPECT_EQ(0, ask(300, args, 1, 34).getInt());
    }
    // A record as the reference prints it.
    static std::string record(RpcBuffer& reply)
    {
        const int32_t flags = reply.getInt();
        const int64_t id = reply.getInt64();
        const std::string name = reply.getString();
        const std::string title = reply.getString();
        reply.getInt();
        reply.getString();
        const int32_t albumId = reply.getInt();
        reply.getString();
        const int32_t artistId = reply.getInt();
        reply.getString();
        std::string out = std::to_string(flags) + "|" + std::to_string(id) + "|" + name;
        if (flags != 2052) {
            out += "|" + title + "|" + std::to_string(albumId) + "|" + std::to_string(artistId);
        }
        return out;
    }
    // Filter names and records of slot 0's list, through 355 and 353/358.
    std::vector<std::string> browse(bool titles)
    {
        std::vector<std::string> lines;
        RpcBuffer names = h->command(355, {0});
        for (int i = 0; i < 3; ++i) {
            lines.push_back(names.getString());
        }
        RpcBuffer count = h->command(350, {0});
        EXPECT_EQ(4u, count.getSize());
        const int32_t n = count.getInt();
        for (int32_t index = 0; index < n; ++index) {
            RpcBuffer reply = ask(titles ? 353 : 358, {0, index}, 0, titles ? 36 : 35);
            lines.push_back(record(reply));
        }
        return lines;
    }
};

struct Category {
    int64_t id = 0;
    std::string name;
    std::string artist;
    int32_t artistId = 0;
    std::string cover;
};

Category category(RpcBuffer reply)
{
    Category c;
    EXPECT_EQ(0x804, reply.getInt());
    c.id = reply.getInt64();
    c.name = reply.getString();
    EXPECT_EQ(c.name, reply.getString());
    reply.getInt();
    reply.getString();
    reply.getInt();
    c.artist = reply.getString();
    c.artistId = reply.getInt();
    c.cover = reply.getString();
    EXPECT_FALSE(reply.hasError());
    return c;
}


TEST_F(DatabaseBrowserTest, EveryListAnswersWhatSqliteWithIcuPredicts)
{
    insertAndSync();
    std::vector<std::vector<uint32_t>> paths = {{1}, {2}, {3}, {8}, {257}};
    for (const std::string& r : rows("SELECT DISTINCT ArtistID FROM Files")) {
        paths.push_back({5, ids(r)[0]});
    }
    for (const std::string& r : rows("SELECT DISTINCT GenreID FROM Files WHERE GenreID IS NOT NULL")) {
        paths.push_back({6, ids(r)[0]});
    }
    for (const std::string& r : rows("SELECT DISTINCT GenreID, ArtistID FROM Files WHERE GenreID IS NOT NULL")) {
        paths.push_back({7, ids(r)[0], ids(r)[1]});
    }
    for (const std::string& r : rows("SELECT DISTINCT ArtistID, AlbumID FROM Files")) {
        paths.push_back({258, ids(r)[0], ids(r)[1]});
        paths.push_back({259, ids(r)[1]});
    }
    for (const std::string& r :
         rows("SELECT DISTINCT GenreID, ArtistID, AlbumID FROM Files WHERE GenreID IS NOT NULL")) {
        paths.push_back({260, ids(r)[0], ids(r)[1], ids(r)[2]});
    }
    ASSERT_GT(paths.size(), 15u);
    if (qrn::test::threadSanitizerRuntime()) {
        // There the browsing across the threads is what is checked: one
        // list of each query code is enough, and every list takes seconds.
        std::vector<std::vector<uint32_t>> first;
        for (const std::vector<uint32_t>& path : paths) {
            const auto sameCode = [&](const std::vector<uint32_t>& p) { return p[0] == path[0]; };
            if (std::none_of(first.begin(), first.end(), sameCode)) {
                first.push_back(path);
            }
        }
        paths = first;
    }
    for (const std::vector<uint32_t>& path : paths) {
        std::string name;
        for (uint32_t v : path) {
            name += std::to_string(v) + " ";
        }
        SCOPED_TRACE("list " + name);
        query(path);
        const std::vector<std::string> got = browse(path[0] >= 257);
        EXPECT_EQ(reference(path), got);
        // Each entry's id leads back to its index.
        for (size_t index = 3; index < got.size(); ++index) {
            const int64_t id = std::stoll(got[index].substr(got[index].find('|') + 1));
            RpcBuffer reply = ask(351, {0, id}, 1, 37, {false, true});
            EXPECT_EQ(0, reply.getInt());
            EXPECT_EQ(static_cast<int32_t>(index - 3), reply.getInt());
        }
    }
}

TEST_F(DatabaseBrowserTest, PlaylistListsItsEntriesByPositionAndAlbumsCarryTheirCover)
{
    insertAndSync();
    const std::string playlist = rows("SELECT rowid FROM Playlists WHERE Name LIKE 'list.m3u'").at(0);
    query({261, ids(playlist)[0]});
    EXPECT_EQ((std::vector<std::string>{"list.m3u", "list.m3u", "list.m3u", "2049|7|x.mp3|x.mp3|0|0",
                                        "2049|11|b.mp3|b.mp3|0|0"}),
              browse(true));
    RpcBuffer reply = ask(351, {0, 11}, 1, 37, {false, true});
    EXPECT_EQ(0, reply.getInt());
    EXPECT_EQ(1, reply.getInt());

    // Albums with cover values: Alpha's cover is its folder's picture file;
    // the albums of an artist name the artist from the filter.
    const uint32_t ann = ids(rows("SELECT ID FROM Artists WHERE Name LIKE 'Ann'").at(0))[0];
    const int64_t alpha = ids(rows("SELECT ID FROM Albums WHERE Name LIKE 'Alpha'").at(0))[0];
    query({2}, 3);
    bool seen = false;
    for (int index = 0; index < 4; ++index) {
        const Category entry = category(ask(358, {0, index}, 0, 35));
        if (entry.id == alpha) {
            seen = true;
            // The link's header (the picture's size first) goes before the
            // picture file's path on the medium.
            const std::string link = rows("SELECT CFLiteCoverLink FROM Albums WHERE ID=" + std::to_string(alpha)).at(0);
            ASSERT_EQ(0u, link.find("H#64:48:")) << link;
            EXPECT_EQ("COVER#" + link.substr(0, link.find('#', 2) + 1) + m_Medium + "/A/folder.jpg", entry.cover);
            EXPECT_EQ("Ann", entry.artist);
        }
    }
    EXPECT_TRUE(seen);
    query({5, ann}, 2);
    for (int index = 0; index < 2; ++index) {
        const Category entry = category(ask(358, {0, index}, 0, 35));
        EXPECT_EQ("Ann", entry.artist);
        EXPECT_EQ(static_cast<int32_t>(ann), entry.artistId);
        EXPECT_EQ("", entry.cover);
    }
}

// Messages of a kind (and slot or partition) from position `from` on.
size_t countMessages(const std::vector<Message>& messages, size_t from, int32_t kind, int32_t index = 0)
{
    size_t n = 0;
    for (size_t i = from; i < messages.size(); ++i) {
        n += messages[i].kind == kind && messages[i].index == index ? 1 : 0;
    }
    return n;
}

TEST_F(DatabaseBrowserTest, CachedAnswersComeAtOnceAndMissesAfterTheirCompletionMessage)
{
    insertAndSync();
    const uint32_t alpha = ids(rows("SELECT ID FROM Albums WHERE Name LIKE 'Alpha'").at(0))[0];
    query({257});
    // The same list again: no job, no message.
    size_t from = h->messages().size();
    EXPECT_EQ(0, h->command(300, {0, 0, 257, 0, 0, 0, 0}).getInt());
    ASSERT_TRUE(h->waitForQuiet());
    EXPECT_EQ(0u, countMessages(h->messages(), from, 34));

    // A query while the browser's job runs keeps the old path; the one
    // Message 34 invites the application to send it again.
    from = h->messages().size();
    EXPECT_EQ(1, h->command(300, {0, 0, 259, alpha, 0, 0, 0}).getInt());
    EXPECT_EQ(1, h->command(300, {0, 0, 2, 0, 0, 0, 0}).getInt());
    // Commands 352 and 358 that both miss while the job runs: one Message 35.
    EXPECT_EQ(1, h->command(352, {0, 0}).getInt());
    EXPECT_EQ(0, h->command(358, {0, 0}).getInt());
    ASSERT_TRUE(h->waitForQuiet());
    EXPECT_EQ(1u, countMessages(h->messages(), from, 34));
    EXPECT_EQ(1u, countMessages(h->messages(), from, 35));
    EXPECT_EQ("Alpha", h->command(355, {0}).getString());
    EXPECT_EQ(3, h->command(350, {0}).getInt());

    // A title that is not cached: "not yet", then after Message 36 the record.
    from = h->messages().size();
    EXPECT_EQ(0, h->command(353, {0, 0}).getInt());
    ASSERT_LE(0, h->waitForMessage(36, from, REPLY_TIMEOUT_MS, 0)) << "no Message 36";
    RpcBuffer title = h->command(353, {0, 0});
    EXPECT_EQ(reference({259, alpha}).at(3), record(title));
    // Now cached: an answer without a job or message.
    from = h->messages().size();
    RpcBuffer again = h->command(353, {0, 2});
    EXPECT_EQ(reference({259, alpha}).at(5), record(again));
    ASSERT_TRUE(h->waitForQuiet());
    EXPECT_EQ(from, h->messages().size());
}

TEST_F(DatabaseBrowserTest, EntriesByIdFillAtMostTheCollectionAndTheRestComesOnAskingAgain)
{
    insertAndSync();
    query({257});
    const std::vector<std::string> expected = reference({257});
    std::vector<int64_t> wanted;
    for (size_t i = 3; i < expected.size(); ++i) {
        wanted.push_back(std::stoll(expected[i].substr(5)));
    }
    // An id of no title is answered with nothing.
    wanted.insert(wanted.begin() + 4, 999999 * 4 + 3);
    std::vector<std::string> got;
    size_t next = 0;
    int misses = 0;
    while (next < wanted.size() && misses < 3) {
        std::vector<int64_t> args = {0, static_cast<int64_t>(wanted.size() - next)};
        args.insert(args.end(), wanted.begin() + static_cast<long>(next), wanted.end());
        std::vector<bool> wide(args.size(), true);
        wide[0] = wide[1] = false;
        const size_t from = h->messages().size();
        RpcBuffer reply = h->command(359, args, wide);
        const int32_t count = reply.getInt();
        if (count == -1) {
            ++misses;
            ASSERT_LE(0, h->waitForMessage(53, from, REPLY_TIMEOUT_MS, 0)) << "no Message 53";
            continue;
        }
        misses = 0;
        EXPECT_LE(reply.getSize(), 4u + 1024u);
        for (int32_t i = 0; i < count; ++i) {
            got.push_back(record(reply));
        }
        // The records answer the ids in order; the missing id counts too.
        size_t answered = static_cast<size_t>(count);
        for (size_t i = next; i < next + answered + 1 && i < wanted.size(); ++i) {
            if (wanted[i] == 999999 * 4 + 3) {
                ++answered;
            }
        }
        ASSERT_GT(count, 0);
        next += answered;
    }
    EXPECT_EQ(std::vector<std::string>(expected.begin() + 3, expected.end()), got);
}

TEST_F(DatabaseBrowserTest, LetterTableComesAfterMessage52AndOnlyOnce)
{
    insertAndSync();
    query({257});
    size_t from = h->messages().size();
    EXPECT_EQ(-1, h->command(357, {0, 0}).getInt());
    ASSERT_LE(0, h->waitForMessage(52, from, REPLY_TIMEOUT_MS, 0)) << "no Message 52";
    RpcBuffer table = h->command(357, {0, 0});
    const int32_t count = table.getInt();
    std::vector<int32_t> positions;
    std::string letters;
    for (int32_t i = 0; i < count; ++i) {
        letters += static_cast<char>(table.getInt());
        positions.push_back(table.getInt());
    }
    // alpha, Ça va, Émile, T10... to T21..., Xray, yankee, Zulu.
    EXPECT_EQ("ACETXYZ", letters);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 15, 16, 17}), positions);
    // The table was handed out: the next call asks anew.
    from = h->messages().size();
    EXPECT_EQ(-1, h->command(357, {0, 0}).getInt());
    ASSERT_LE(0, h->waitForMessage(52, from, REPLY_TIMEOUT_MS, 0)) << "no second Message 52";
}

TEST_F(DatabaseBrowserTest, ArgumentsOutOfRangeGetTheEmptySlotAnswers)
{
    insertAndSync();
    query({257});
    struct Case {
        int32_t id;
        std::vector<int64_t> args;
        std::vector<int32_t> reply;
    };
    const Case cases[] = {
        {350, {7}, {}},
        {350, {-1}, {}},
        {352, {9, 0}, {0}},
        {353, {7, 0}, {1}},
        {358, {-5, 0}, {1}},
        {355, {8}, {}},
        {357, {7, 0}, {}},
        {359, {7, 0}, {0}},
        {359, {0, 1000}, {0}},
        {359, {0, -1}, {0}},
        {300, {2, 0, 257, 0, 0, 0, 0}, {0}},
        {300, {-1, 0, 257, 0, 0, 0, 0}, {0}},
        {300, {0, 7, 257, 0, 0, 0, 0}, {0}},
        {300, {0, 0, 4, 0, 0, 0, 0}, {0}},
        {300, {0, 0, 262, 0, 0, 0, 0}, {0}},
        {356, {5, 257, 0, 0, 0}, {}},
        {356, {0, 8, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.id) + " first argument " + std::to_string(c.args[0]));
        RpcBuffer reply = h->command(c.id, c.args);
        std::vector<int32_t> ints;
        while (reply.getRemaining() >= 4) {
            ints.push_back(reply.getInt());
        }
        EXPECT_EQ(c.reply, ints);
    }
    // 351 with its 64-bit id.
    RpcBuffer index = h->command(351, {-1, 7}, {false, true});
    EXPECT_EQ(0, index.getInt());
    EXPECT_EQ(-1, index.getInt());
    // Nothing of that reached slot 0's list.
    ASSERT_TRUE(h->waitForQuiet());
    EXPECT_EQ(18, h->command(350, {0}).getInt());
}

TEST_F(DatabaseBrowserTest, MemoryPressureReleasesTheCachedLists)
{
    insertAndSync();
    query({2});
    ask(358, {0, 0}, 0, 35);
    EXPECT_NE(0, h->command(358, {0, 0}).peekInt());
    qrn::cppsqlite::Database& connection =
        h->player().getPartition(0)->getDatabase()->getDatabaseContext().m_Connection;
    for (int level : {3, 4}) {
        const int cached = connection.getCacheUsed();
        ASSERT_LT(0, cached) << "level " << level;
        h->command(23, {0, level});
        ASSERT_TRUE(h->waitForQuiet());
        // Only the highest level gives the database's page cache back.
        if (level == 4) {
            EXPECT_GT(cached / 2, connection.getCacheUsed());
        } else {
            EXPECT_EQ(cached, connection.getCacheUsed());
        }
        const size_t from = h->messages().size();
        EXPECT_EQ(0, h->command(358, {0, 0}).getInt()) << "level " << level;
        ASSERT_LE(0, h->waitForMessage(35, from, REPLY_TIMEOUT_MS, 0)) << "no Message 35";
        EXPECT_EQ(0x804, h->command(358, {0, 0}).getInt());
    }
}

// A tag changed in place (the medium's stamp stays, so the database is
// usable at once and the check finds the change): the list open at that
// time is dropped with Message 22 and shows the new album when asked again.
TEST_F(DatabaseBrowserTest, ATagChangedInPlacePostsMessage22ForTheOpenList)
{
    insertAndSync();
    h->eject();
    ASSERT_EQ(0, test::run("cd '" + m_Medium + "' && /usr/bin/python3 -c \"b=open('A/z.mp3','rb').read(); "
                           "assert b.count(b'Alpha')==1; open('A/z.mp3','r+b').write(b.replace(b'Alpha', b'Alpho'))\""));
    h->holdWorkerWhen([&] { return h->isDatabaseReportedUsable(); });
    h->insert(m_Medium, "SD1");
    ASSERT_TRUE(h->runUntil([&] { return h->isWorkerHeld(); }, SYNC_TIMEOUT_MS)) << "the database was not usable";
    const size_t from = h->messages().size();
    EXPECT_EQ(1, h->command(300, {0, 0, 2, 0, 0, 0, 0}).getInt());
    h->releaseWorker();
    ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS));
    EXPECT_LE(0, h->waitForMessage(22, from, REPLY_TIMEOUT_MS, 0)) << "no Message 22";
    query({2});
    const std::vector<std::string> albums = browse(false);
    const auto named = [&](const std::string& name) {
        return std::any_of(albums.begin(), albums.end(), [&](const std::string& line) {
            return line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
        });
    };
    EXPECT_TRUE(named("|Alpho")) << ::testing::PrintToString(albums);
}

TEST_F(DatabaseBrowserTest, FinishedCoversMakeTheBrowsersQueryAgainAndPostMessage22)
{
    // The background turns pause once the database has been reported
    // usable: the cover pass, which starts in a later turn, cannot end
    // before the list below is open.
    h->holdWorkerWhen([&] { return h->isDatabaseReportedUsable(); });
    h->insert(m_Medium, "SD1");
    size_t seen = 0;
    ASSERT_TRUE(h->runUntil([&] {
        for (; seen < h->messages().size(); ++seen) {
            const Message& m = h->messages()[seen];
            if (m.kind == 23 && (m.value & 1) != 0) {
                return h->isWorkerHeld();
            }
        }
        return false;
    }, SYNC_TIMEOUT_MS)) << "the database did not become usable; held " << h->isWorkerHeld() << ", reported usable "
                         << h->isDatabaseReportedUsable() << ", messages" << [&] {
                                std::string all;
                                for (const Message& m : h->messages()) {
                                    all += " {" + std::to_string(m.kind) + "," + std::to_string(m.index) + "," +
                                           std::to_string(m.value) + "," + std::to_string(m.value2) + "}";
                                }
                                return all;
                            }();
    const size_t from = h->messages().size();
    for (size_t i = 0; i < from; ++i) {
        ASSERT_FALSE(h->messages()[i].kind == 23 && (h->messages()[i].value & 2) != 0) << "covers before the query";
    }
    EXPECT_EQ(1, h->command(300, {0, 0, 2, 0, 0, 0, 1}).getInt());
    h->releaseWorker();
    ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS));
    int covers = -1;
    int changed = -1;
    for (size_t i = from; i < h->messages().size(); ++i) {
        const Message& m = h->messages()[i];
        covers = m.kind == 23 && m.value == 7 ? static_cast<int>(i) : covers;
        changed = m.kind == 22 && m.index == 0 ? static_cast<int>(i) : changed;
    }
    const auto all = [&] {
        std::string text;
        for (size_t i = 0; i < h->messages().size(); ++i) {
            const Message& m = h->messages()[i];
            text += (i == from ? " | {" : " {") + std::to_string(m.kind) + "," + std::to_string(m.index) + "," +
                    std::to_string(m.value) + "," + std::to_string(m.value2) + "}";
        }
        return text;
    };
    ASSERT_LE(0, covers) << "the cover pass did not end after the query:" << all();
    // The pass may also have ended, and its change been handled, before the
    // list was read; it reports the covers a turn later. Then the list has
    // them already and needs no Message 22.
    if (changed >= 0) {
        EXPECT_LT(covers, changed) << "Message 22 came before the covers:" << all();
        // The same list runs its query again.
        EXPECT_EQ(1, h->command(300, {0, 0, 2, 0, 0, 0, 1}).getInt());
    }
    // Either way the application ends up with Alpha's cover.
    query({2}, 1);
    bool covered = false;
    for (int index = 0; index < 4; ++index) {
        const Category entry = category(ask(358, {0, index}, 0, 35));
        covered = covered || (entry.name == "Alpha" && !entry.cover.empty());
    }
    EXPECT_TRUE(covered) << "Alpha's record has no cover; messages:" << all();
}

TEST_F(DatabaseBrowserTest, DeletedDatabasesEmptyTheSlotsUntilReopened)
{
    insertAndSync();
    query({2});
    h->command(12, {});
    ASSERT_TRUE(h->waitForQuiet());
    EXPECT_EQ(nullptr, h->player().getDatabaseBrowser(0));
    EXPECT_EQ(0, h->command(300, {0, 0, 2, 0, 0, 0, 0}).getInt());
    EXPECT_EQ(0u, h->command(350, {0}).getSize());
    h->command(13, {});
    ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS));
    ASSERT_NE(nullptr, h->player().getDatabaseBrowser(0));
    query({2});
    EXPECT_EQ(4, h->command(350, {0}).getInt());
}

}  // namespace

// Command 356 sets the database range the partition plays through, for
// title-giving lists only; the others are logged and change nothing.
TEST_F(DatabaseBrowserTest, PlayRangeTakesValidListsAndLogsWhyItRefusesTheRest)
{
    insertAndSync();
    const uint32_t alpha = ids(rows("SELECT ID FROM Albums WHERE Name LIKE 'Alpha'").at(0))[0];
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("0"));
    struct Case {
        std::vector<int64_t> args;
        std::string log;
    } cases[] = {
        {{0, 8, 0, 0, 0}, "doDbSetRange error, part=0, query: 8"},
        {{0, 4, 0, 0, 0}, "doDbSetRange error, part=0, query: 4"},
        {{0, 999, 0, 0, 0}, "doDbSetRange error, part=0, query: 999"},
        {{3, 259, alpha, 0, 0}, "doDbSetRange error, part=3"},
    };
    const DatabasePath before = h->player().getPartition(0)->getTransitionPlayMode().getDatabaseRange();
    for (const Case& c : cases) {
        h->command(356, c.args);
        EXPECT_TRUE(capture.backEnd().contains(c.log)) << c.log;
    }
    EXPECT_TRUE(before == h->player().getPartition(0)->getTransitionPlayMode().getDatabaseRange());
    capture.backEnd().clear();
    h->command(356, {0, 259, alpha, 0, 0});
    EXPECT_FALSE(capture.backEnd().contains("doDbSetRange error"));
    EXPECT_TRUE(DatabasePath(259, alpha, 0, 0) == h->player().getPartition(0)->getTransitionPlayMode().getDatabaseRange());
}

// Command 253 with slot -1 plays a database title from the first browser
// that shows titles and whose list the partition's playing list is a prefix
// of; slot 0 when none is.
TEST_F(DatabaseBrowserTest, ChosenTitleWithoutSlotComesFromTheBrowserTheQueryPrefixPicks)
{
    insertAndSync();
    const uint32_t alpha = ids(rows("SELECT ID FROM Albums WHERE Name LIKE 'Alpha'").at(0))[0];
    const uint32_t eclair = ids(rows("SELECT AlbumID FROM Files WHERE Name='b.mp3'").at(0))[0];
    const uint32_t zulu = ids(rows("SELECT rowid FROM Files WHERE Name='z.mp3'").at(0))[0];
    const uint32_t yankee = ids(rows("SELECT rowid FROM Files WHERE Name='y.mp3'").at(0))[0];
    FSPartitionContext& partition = *h->player().getPartition(0);
    const auto show = [&](int64_t slot, const std::vector<int64_t>& path) {
        std::vector<int64_t> args = {0, slot};
        args.insert(args.end(), path.begin(), path.end());
        args.push_back(0);
        EXPECT_EQ(0, ask(300, args, 1, 34, {}, static_cast<int32_t>(slot)).getInt());
    };
    const auto playing = [&](const DatabasePath& list, uint32_t row, uint32_t mode) {
        partition.setMode(mode);
        partition.setPlayModeRootDatabase(list);
        partition.setTrackDatabase(list, row, -1);
        h->player().scheduleNextOperation();
        ASSERT_TRUE(h->waitForQuiet(test::SYNC_TIMEOUT_MS));
    };
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("0"));
    struct Case {
        DatabasePath position;
        uint32_t mode;
        int expected;
    } cases[] = {
        // Repeat medium plays through all titles, a prefix of every title
        // list: slot 0's albums are passed over, slot 1 shows Éclair's.
        {DatabasePath(257, 0, 0, 0), 0, 1},
        // Repeat folder keeps to Alpha's titles: only slot 2 shows them.
        {DatabasePath(259, alpha, 0, 0), 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        playing(c.position, zulu, c.mode);
        show(0, {2, 0, 0, 0});
        show(1, {259, eclair, 0, 0});
        show(2, {259, alpha, 0, 0});
        capture.backEnd().clear();
        h->command(253, {0, -1, static_cast<int64_t>(yankee) * 4 + 3}, {false, false, true});
        EXPECT_TRUE(capture.backEnd().contains("using database browser " + std::to_string(c.expected) +
                                               " because of query comparison"));
        ASSERT_TRUE(h->waitForQuiet(test::SYNC_TIMEOUT_MS));
        if (c.expected == 2) {
            qrn::media::playlist::Item* item = partition.getCurrentItem();
            ASSERT_NE(nullptr, item);
            EXPECT_EQ("y.mp3", item->getName());
        }
    }
    // No browser fits Alpha's titles: slot 0 is taken, whose albums are no
    // title list.
    playing(DatabasePath(259, alpha, 0, 0), zulu, 2);
    show(2, {2, 0, 0, 0});
    capture.backEnd().clear();
    h->command(253, {0, -1, static_cast<int64_t>(yankee) * 4 + 3}, {false, false, true});
    EXPECT_FALSE(capture.backEnd().contains("because of query comparison"));
    EXPECT_TRUE(capture.backEnd().contains("setentry error, databaseid="));
}

// A database that stops being usable stops the browsers of its partition:
// their query job fails, and Message 34 has the application ask again.
TEST_F(DatabaseBrowserTest, StoppedBrowserReportsItsFailedQueryWithMessage34)
{
    insertAndSync();
    query({2});
    FSDatabaseBrowser* browser = h->player().getDatabaseBrowser(0);
    ASSERT_TRUE(browser->stopPartition(h->player().getPartition(0)));
    const size_t from = h->messages().size();
    h->player().scheduleNextOperation();
    EXPECT_LE(0, h->waitForMessage(34, from, REPLY_TIMEOUT_MS, 0)) << "no Message 34 after the stop";
    ASSERT_TRUE(h->waitForQuiet());
    EXPECT_EQ(0u, h->command(350, {0}).getSize()) << "the stopped list still answers";
}

// A title whose record alone is larger than a reply's 1024 bytes: command
// 359 passes it over instead of asking the application again for ever.
class DatabaseBrowserLongTitleTest : public DatabaseBrowserTest {
protected:
    bool makeMedium() override
    {
        return test::makeBrowseMedium(m_Medium) &&
               test::run("cd '" + m_Medium + "' && ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -metadata title=\"W" +
                         std::string(1100, 'w') + "\" A/w.mp3") == 0;
    }
};

TEST_F(DatabaseBrowserLongTitleTest, RecordLargerThanAReplyIsPassedOverBy359)
{
    insertAndSync();
    query({257});
    const int64_t longId = ids(rows("SELECT rowid FROM Files WHERE Name='w.mp3'").at(0))[0] * 4 + 3;
    const int64_t xray = ids(rows("SELECT rowid FROM Files WHERE Name='x.mp3'").at(0))[0] * 4 + 3;
    // Every title cached first: 353 over the list.
    const int32_t n = h->command(350, {0}).getInt();
    for (int32_t index = 0; index < n; ++index) {
        ask(353, {0, index}, 0, 36);
    }
    for (const auto& wanted : {std::vector<int64_t>{longId}, std::vector<int64_t>{longId, xray}}) {
        std::vector<int64_t> args = {0, static_cast<int64_t>(wanted.size())};
        args.insert(args.end(), wanted.begin(), wanted.end());
        std::vector<bool> wide(args.size(), true);
        wide[0] = wide[1] = false;
        RpcBuffer reply = ask(359, args, -1, 53, wide);
        ASSERT_EQ(static_cast<int32_t>(wanted.size()) - 1, reply.getInt()) << wanted.size() << " ids";
        if (wanted.size() == 2) {
            reply.getInt();
            EXPECT_EQ(xray, reply.getInt64());
        }
    }
}

}}}}}
