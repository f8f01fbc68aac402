// The partition database's rules as tables: the collation callback, the
// letter buckets of the jump lists, the query codes, the languages that
// stop on a character switch, the database name; and the two state machines
// with the availability they report, on a database opened for a partition
// of a folder medium.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/task/MessageQueue.h"
#include "common/utils/Paths.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/Manager.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tools/fsplay/FSPlayerHarness.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

namespace {

// Lengths go in beside the raw pointers, so the callback cannot rely on a terminating zero. Only
// the sign of the answer is compared, never its size.
int compare(FSSortPredicate* predicate, const std::string& a, const std::string& b)
{
    return Database::sqliteCompare(predicate, static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()),
                                   b.data());
}

TEST(DatabaseRules, CollationAnswersEmptyAndEqualTextsWithoutThePredicate)
{
    // No predicate: these must not reach it.
    EXPECT_EQ(0, compare(nullptr, "", ""));
    // An empty text sorts before a text with content, and the reverse call must give the opposite
    // sign, or the order would contradict itself.
    EXPECT_LT(compare(nullptr, "", "a"), 0);
    EXPECT_GT(compare(nullptr, "abc", ""), 0);
    EXPECT_EQ(0, compare(nullptr, "Same", "Same"));

    qrn::hmi::i18n::test::setUpI18nData();
    FSSortPredicate predicate;
    predicate.setLanguage("en_GB");
    // Plain byte order would put "Banana" (B is 66) before "apple" (a is 97), so a negative answer
    // here shows that the predicate's order is used.
    EXPECT_LT(compare(&predicate, "apple", "Banana"), 0);
    EXPECT_GT(compare(&predicate, "Banana", "apple"), 0);
}

TEST(DatabaseRules, FirstLetterCountListsWhereEachLetterStarts)
{
    qrn::hmi::i18n::test::setUpI18nData();
    FSSortPredicate predicate;
    predicate.setLanguage("en_GB");
    std::vector<qrn::media::database::LetterPair> result;
    // 500 is the position of the first name in the batch: Apple 500, avocado 501, Banana 502. The
    // first entry of an empty list is nevertheless placed at 0, not 500; from the second on, the
    // entries carry real positions.
    Database::getFirstLetterCount(&predicate, result, 500, {"Apple", "avocado", "Banana"});
    ASSERT_EQ(2u, result.size());
    EXPECT_EQ(0u, result[0].position);
    EXPECT_EQ(502u, result[1].position);
    EXPECT_NE(result[0].letter, result[1].letter);
    // A next batch that starts with the same letter adds nothing for it.
    Database::getFirstLetterCount(&predicate, result, 503, {"Berry", "Cherry"});
    ASSERT_EQ(3u, result.size());
    // Berry at 503 falls under the letter Banana opened, so Cherry, one place further at 504,
    // opens the third entry. The same vector must be passed for successive batches for this to
    // work.
    EXPECT_EQ(504u, result[2].position);
    // Nothing for no names.
    Database::getFirstLetterCount(&predicate, result, 505, {});
    EXPECT_EQ(3u, result.size());
}

TEST(DatabaseRules, QueryCodesGiveTheirFiltersAndResult)
{
    // Each row holds a code, its number of filters, the filter types in order and the type it
    // lists. Code 258, for example, filters by artist, then album, and lists titles.
    const struct {
        uint32_t code;
        uint32_t size;
        std::vector<uint32_t> types;
        uint32_t result;
    } cases[] = {{1, 0, {}, Database::Artist},
                 {2, 0, {}, Database::Album},
                 {3, 0, {}, Database::Genre},
                 {5, 1, {Database::Artist}, Database::Album},
                 {6, 1, {Database::Genre}, Database::Artist},
                 {7, 2, {Database::Genre, Database::Artist}, Database::Album},
                 {8, 0, {}, Database::Playlist},
                 {257, 0, {}, Database::Title},
                 {258, 2, {Database::Artist, Database::Album}, Database::Title},
                 {259, 1, {Database::Album}, Database::Title},
                 {260, 3, {Database::Genre, Database::Artist, Database::Album}, Database::Title},
                 {261, 1, {Database::Playlist}, Database::Title}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_TRUE(Database::Query::isQueryValid(c.code));
        EXPECT_EQ(c.size, Database::Query::getFilterCount(c.code));
        Database::Query query;
        // Three values are passed whatever the code, but only the first m_Size are checked. Code
        // 260 gets genre 12, artist 13 and album 14; code 259 has just album 12.
        query.init(c.code, 12, 13, 14);
        EXPECT_EQ(c.size, query.m_Size);
        EXPECT_EQ(c.result, query.m_Result);
        for (uint32_t i = 0; i < c.size; ++i) {
            EXPECT_EQ(c.types[i], query.m_Type[i]);
            EXPECT_EQ(12 + i, query.m_Value[i]);
        }
    }
    // These sit in the gaps and at the borders of the valid codes: 4 between 3 and 5, 9 after 8,
    // 256 before 257, 262 after 261.
    for (uint32_t invalid : {0u, 4u, 9u, 100u, 256u, 262u, 1000u}) {
        EXPECT_FALSE(Database::Query::isQueryValid(invalid)) << invalid;
    }
    // Descending turns the listed type into one more filter. Code 1 lists artists, so it leads to
    // 5, the albums of an artist; 5 leads to 258, which adds the album and lists titles.
    const uint32_t descending[][2] = {{1, 5}, {2, 259}, {3, 6}, {5, 258}, {6, 7}, {7, 260}};
    for (const auto& d : descending) {
        EXPECT_EQ(d[1], Database::getDescendingQuery(d[0])) << d[0];
    }
}

TEST(DatabaseRules, QueriesPushPopAndCompareByTheirFilters)
{
    Database::Query artists;
    artists.init(Database::qc_AllArtists, 0, 0, 0);
    Database::Query albums;
    albums.init(Database::qc_ArtistAlbums, 7, 0, 0);
    Database::Query titles;
    titles.init(Database::qc_ArtistAlbumTitles, 7, 9, 0);
    // A query without filters is a prefix of one with filters, although the two list different
    // types. The result type therefore plays no part in the prefix test.
    EXPECT_TRUE(artists.isPrefixOf(titles));
    EXPECT_TRUE(albums.isPrefixOf(titles));
    EXPECT_FALSE(titles.isPrefixOf(albums));
    // Removes the last filter, album 9, and makes its type the result. What remains is artist 7
    // listing albums, the same query as albums.
    titles.pop();
    EXPECT_EQ(Database::Album, titles.m_Result);
    EXPECT_TRUE(titles == albums);
    titles.push(Database::Album, 9);
    EXPECT_FALSE(titles == albums);
    Database::Query other;
    other.init(Database::qc_ArtistAlbums, 8, 0, 0);
    // The filter type is the same, but artist 8 is not artist 7: values count as well as types.
    EXPECT_FALSE(other.isPrefixOf(albums));
    titles.push(Database::Genre, 1);
    EXPECT_EQ(3u, titles.m_Size);
    // Three filters are the limit, and a fourth push ends the process. The death test runs the
    // push in a child process, so titles here keeps its three filters.
    EXPECT_DEATH(titles.push(Database::Genre, 2), "");
}

TEST(DatabaseRules, LanguagesAndNames)
{
    // "zh_C" against "zh_CN" shows that a shortened code does not count as the full one.
    const struct {
        const char* language;
        bool stop;
    } cases[] = {{"", true},       {"en", true},     {"zh_C", true},   {"en_GB", true}, {"zh_CN", false},
                 {"zh_TW", false}, {"zh_HK", false}, {"ko_KR", false}, {"ja_JP", false}, {"de_DE", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.stop, Database::stopOnCharacterSwitchFor(c.language)) << c.language;
    }
    EXPECT_EQ("SD1en_GB", Database::makeName("SD1", "en_GB"));
    // A stamp of 0 is still written out as a digit, so it gives a different name from the call
    // without a stamp.
    EXPECT_EQ("SD1en_GB0", Database::makeName("SD1", "en_GB", 0));
    EXPECT_EQ("SD1en_GB18446744073709551615", Database::makeName("SD1", "en_GB", UINT64_MAX));
}

// A database of a partition of a small folder medium, with its own
// message queue (no connection: the posts are counted).
class DatabaseStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qrn::hmi::i18n::test::setUpI18nData();
        m_Dir = qrn::hmi::i18n::test::makeTempDir("qrn-dbstate");
        ::setenv("QRN_ROOT", (m_Dir + "/root").c_str(), 1);
        ASSERT_EQ(0, std::system(("mkdir -p " + m_Dir + "/m && : > " + m_Dir + "/m/a.mp3").c_str()));
        h.reset(new FSPlayerHarness("test.state", nullptr));
        h->setLanguage("en_GB");
        h->insert(m_Dir + "/m");
        // Resolved only after QRN_ROOT points into the temporary folder, so the databases land
        // there and go away with it.
        const std::string folder = qrn::common::utils::Paths::resolve(qrn::common::utils::Paths::MEDIA);
        qrn::common::utils::Paths::makeDirectories(folder);
        m_Manager.reset(new qrn::media::database::Manager(folder, Database::Settings, 6));
        std::unique_ptr<qrn::media::database::DatabaseContext> context = m_Manager->openDatabase(
            "STATE", true, Database::makeCallbacks(h->player().getSortPredicate()), "test.state");
        ASSERT_TRUE(context);
        // The database takes over the context but gets the manager as a plain pointer and the
        // player and partition from the harness, so these must outlive it.
        db.reset(new Database(std::move(context), m_Manager.get(), h->player(), *h->player().getPartition(0), true));
    }
    void TearDown() override
    {
        // Goes first because it was built on the harness's player and on the manager. The folder
        // is removed last, once nothing has a database open in it.
        db.reset();
        h.reset();
        m_Manager.reset();
        std::system(("rm -rf " + m_Dir).c_str());
    }

    std::string m_Dir;
    std::unique_ptr<FSPlayerHarness> h;
    std::unique_ptr<qrn::media::database::Manager> m_Manager;
    std::unique_ptr<Database> db;
    MessageQueue queue;
};

TEST_F(DatabaseStateTest, StateTransitionsFollowTheTable)
{
    // {from, to, state after}: legal moves are stored, others keep the state.
    const struct {
        // The states set one after the other on a fresh database, which starts in 0. {1, 6} ends
        // in 1 because the move to 6 is refused; {3} stays in 0.
        std::vector<int> path;
        int expected;
    } cases[] = {{{1}, 1},       {{2}, 2},       {{3}, 0},          {{1, 6}, 1},      {{1, 3}, 1},
                 {{1, 5}, 5},    {{1, 5, 5}, 5}, {{2, 7}, 2},       {{1, 5, 7}, 5},   {{0, 7}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        // Closes the database of the previous case before the same name is opened again, and lets
        // each path start from state 0.
        db.reset();
        std::unique_ptr<qrn::media::database::DatabaseContext> context = m_Manager->openDatabase(
            "STATE", true, Database::makeCallbacks(h->player().getSortPredicate()), "test.state");
        db.reset(new Database(std::move(context), m_Manager.get(), h->player(), *h->player().getPartition(0), true));
        for (int s : c.path) {
            db->setState(s);
        }
        EXPECT_EQ(c.expected, db->getState());
    }
    // 1 becomes 3 by the first internal step; then 3 to 4 marks a change.
    db.reset();
    db.reset(new Database(m_Manager->openDatabase("STATE", true, Database::makeCallbacks(h->player().getSortPredicate()),
                                                  "test.state"),
                          m_Manager.get(), h->player(), *h->player().getPartition(0), true));
    db->setState(Database::st_LooksCurrent);
    // The table shows that setState refuses the move from 1 to 3, so this step is the way to reach
    // st_Checking.
    db->performInternalJob();
    EXPECT_EQ(Database::st_Checking, db->getState());
    db->setState(Database::st_Updating);
    EXPECT_TRUE(db->isContentChanged());
    db->setState(Database::st_Synchronized);
    EXPECT_EQ(Database::st_Synchronized, db->getState());
}

TEST_F(DatabaseStateTest, CoverArtStatesAndAvailability)
{
    // Refused straight from ca_None; the calls below go through ca_Prepared first.
    db->setCAState(Database::ca_Full);
    EXPECT_EQ(Database::ca_None, db->getCAState());
    db->setCAState(Database::ca_Prepared);
    EXPECT_TRUE(db->isCAReady());
    EXPECT_FALSE(db->isCAFinished());
    db->setCAState(Database::ca_Unstable);
    db->setCAState(Database::ca_Unstable);
    EXPECT_EQ(Database::ca_Unstable, db->getCAState());
    EXPECT_FALSE(db->isCAReady());

    // Usable from state 1; stays usable in state 4, reported as updating.
    db->setState(Database::st_LooksCurrent);
    // The answer is true when the reported availability changed, and a message is posted then. The
    // repeated call finds nothing new, returns false and leaves the count at 1.
    EXPECT_TRUE(db->updateAvailability(queue, 0));
    EXPECT_EQ(1, queue.getCount());
    EXPECT_FALSE(db->updateAvailability(queue, 0));
    EXPECT_EQ(1, queue.getCount());
    db->performInternalJob();
    db->setState(Database::st_Updating);
    EXPECT_TRUE(db->isUsable());
    // Still usable, but the reported value differs, so the count rises to 2. The full state then
    // adds two messages, which gives the 4 below.
    EXPECT_TRUE(db->updateAvailability(queue, 0));
    db->setState(Database::st_Full);
    EXPECT_TRUE(db->updateAvailability(queue, 0));
    // Message 23 and 24 both changed.
    EXPECT_EQ(4, queue.getCount());
    EXPECT_TRUE(db->setUnavailable(queue, 0));
    // Once withdrawn, the database is not announced again, although its state is still st_Full.
    EXPECT_FALSE(db->updateAvailability(queue, 0));
}

TEST_F(DatabaseStateTest, StampsAndInfoKeys)
{
    db->setState(Database::st_NotCurrent);
    db->performInternalJob();
    // A stamp of 0 is stored as all ones and never equals an unset key 5.
    db->setMediumStamp(0);
    // The stamp has been set but not stored: the comparison is against the stored key, so it fails
    // until storeMediumStamp has run.
    EXPECT_FALSE(db->isMediumStampEqual(0));
    db->storeMediumStamp();
    EXPECT_TRUE(db->isMediumStampEqual(0));
    // Unset keys read as 0, as the last checks of this test show, so a stored 0 could not be told
    // from no stamp at all.
    EXPECT_EQ(UINT64_MAX, db->getDatabaseInfo(Database::Info_MediumStamp));
    db->setMediumStamp(1234);
    db->storeMediumStamp();
    EXPECT_TRUE(db->isMediumStampEqual(1234));
    db->clearMediumStamp();
    EXPECT_FALSE(db->isMediumStampEqual(1234));
    // One call writes both keys; two different values would reveal a swap of directory and file.
    db->setSyncPosition(7, 8);
    EXPECT_EQ(7u, db->getDatabaseInfo(Database::Info_SyncDirectory));
    EXPECT_EQ(8u, db->getDatabaseInfo(Database::Info_SyncFile));
    EXPECT_EQ(0u, db->getDatabaseInfo(2));
    EXPECT_EQ(0u, db->getDatabaseInfo(7));
}

}

}}}}}
