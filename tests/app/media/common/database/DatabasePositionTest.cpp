// Database folders and play positions over one generated database (see
// BrowseMedium.h): the play-mode range of each mode, the folder steps at a
// level with their wrap-around, the track view of a category list, shared
// caches, playlist positions; the position's ordered steps across lists and
// through an empty range, the mix's shuffler, leaving the mix, the step back
// past the mix history in album order, the list path and the published half.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayMode.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabaseFolder.h"
#include "app/media/common/database/DatabasePositionModifier.h"
#include "app/media/common/database/DatabaseUtil.h"
#include "lib/media/database/Shuffle.h"
#include "lib/media/database/TrackEntry.h"
#include "lib/media/playlist/Item.h"
#include "common/logging/LoggingManager.h"
#include "tests/app/media/common/database/BrowseMedium.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

namespace {

using qrn::common::ipc::RpcBuffer;
using qrn::media::database::TrackEntry;
using test::ids;

TEST(DatabasePlayModeRoot, EachModeRunsThroughItsRange)
{
    const struct {
        uint32_t mode;
        DatabasePath range;
        DatabasePath root;
    } cases[] = {
        {FSPlayMode::cm_RepeatMedium, {259, 17, 0, 0}, {2, 0, 0, 0}},
        {FSPlayMode::cm_RepeatFolder, {259, 17, 0, 0}, {259, 17, 0, 0}},
        {FSPlayMode::cm_MixMedium, {258, 3, 17, 0}, {1, 0, 0, 0}},
        {FSPlayMode::cm_RepeatMedium, {261, 4, 0, 0}, {257, 0, 0, 0}},
        {FSPlayMode::cm_RepeatTrack, {260, 5, 3, 17}, {3, 0, 0, 0}},
        {FSPlayMode::cm_MixTree, {5, 3, 0, 0}, {5, 3, 0, 0}},
        {FSPlayMode::cm_RepeatMedium, {2, 0, 0, 0}, {2, 0, 0, 0}},
        {FSPlayMode::cm_RepeatFolder, {2, 0, 0, 0}, {2, 0, 0, 0}},
        {FSPlayMode::cm_MixMedium, {2, 0, 0, 0}, {2, 0, 0, 0}},
        {FSPlayMode::cm_MixFolder, {2, 0, 0, 0}, {2, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        FSPlayMode mode;
        mode.setMode(c.mode);
        mode.setDatabaseRange(c.range);
        const DatabasePath root = getPlayModeRootForPlayMode(mode);
        EXPECT_TRUE(root == c.root) << "mode " << c.mode << " range " << c.range.getQueryCode() << " gives "
                                    << root.getQueryCode() << "," << root.getId(0);
    }
}

class DatabasePositionTest : public test::BrowseMediumTest {
protected:
    void SetUp() override
    {
        test::BrowseMediumTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        insertAndSync();
        FSPartitionContext* partition = h->player().getPartition(0);
        ASSERT_NE(nullptr, partition);
        m_Db = partition->getDatabase();
        ASSERT_NE(nullptr, m_Db);
        m_Tree = &partition->getTreeContext();
        for (const char* name : {"Alpha", "Éclair", "Long", "Mix"}) {
            m_Album[name] = ids(rows("SELECT ID FROM Albums WHERE Name LIKE '" + std::string(name) + "'").at(0))[0];
        }
        for (const char* name : {"Ann", "bob", "Cid"}) {
            m_Artist[name] = ids(rows("SELECT ID FROM Artists WHERE Name LIKE '" + std::string(name) + "'").at(0))[0];
        }
    }
    uint32_t row(const std::string& file)
    {
        return ids(rows("SELECT rowid FROM Files WHERE Name='" + file + "'").at(0))[0];
    }
    std::unique_ptr<DatabaseFolder> folder(const DatabasePath& path, uint8_t instance = 3)
    {
        std::unique_ptr<DatabaseFolder> f = DatabaseFolder::create(path, nullptr, m_Db, instance, m_Tree);
        f->update(false);
        return f;
    }
    static std::string name(qrn::media::playlist::Item* item) { return item != nullptr ? item->getName() : "-"; }
    // Inserts the medium again, holds the background turns once its
    // database is reported usable and asks for the repeat of `album` from
    // `file` there; the turns go on at releaseWorker.
    void reinsertAndHoldAt(uint32_t album, const std::string& file)
    {
        h->holdWorkerWhen([&] { return h->isDatabaseReportedUsable(); });
        h->insert(m_Medium, "SD1");
        ASSERT_TRUE(h->runUntil([&] { return h->isWorkerHeld(); }, test::SYNC_TIMEOUT_MS))
            << "the database was not usable";
        FSPartitionContext& partition = *h->player().getPartition(0);
        const DatabasePath range(Database::qc_AlbumTitles, album, 0, 0);
        partition.setMode(FSPlayMode::cm_RepeatFolder);
        partition.setPlayModeRootDatabase(range);
        partition.setTrackDatabase(range, row(file), -1);
    }
    // Every title file in album order, each album's in track order.
    std::vector<std::string> titlesByAlbum()
    {
        std::vector<std::string> out;
        for (const char* album : {"Alpha", "Éclair", "Long", "Mix"}) {
            for (const std::string& r : rows("SELECT Name FROM Files WHERE AlbumID=" + std::to_string(m_Album[album]) +
                                             " ORDER BY TrackNumber, Name")) {
                out.push_back(r);
            }
        }
        return out;
    }

    Database* m_Db = nullptr;
    qrn::media::playlist::TreeContext* m_Tree = nullptr;
    std::map<std::string, uint32_t> m_Album;
    std::map<std::string, uint32_t> m_Artist;
};

TEST_F(DatabasePositionTest, FoldersStepAtTheirLevelAndExpandToTheirTitles)
{
    // The next album after the last one is the first, and says so.
    std::unique_ptr<DatabaseFolder> f = folder({259, m_Album["Mix"], 0, 0});
    EXPECT_TRUE(f->gotoNextFolder(2));
    EXPECT_TRUE(f->getPath() == DatabasePath(259, m_Album["Alpha"], 0, 0));
    EXPECT_FALSE(f->gotoNextFolder(2));
    EXPECT_TRUE(f->getPath() == DatabasePath(259, m_Album["Éclair"], 0, 0));
    EXPECT_TRUE(f->gotoPreviousFolder(259));
    EXPECT_TRUE(f->getPath() == DatabasePath(259, m_Album["Éclair"], 0, 0));
    EXPECT_EQ(2u, f->getCount());

    // Two filters: the path carries both.
    std::unique_ptr<DatabaseFolder> g = folder({258, m_Artist["Ann"], m_Album["Mix"], 0});
    EXPECT_TRUE(g->getPath() == DatabasePath(258, m_Artist["Ann"], m_Album["Mix"], 0));
    EXPECT_EQ("Ann", g->getFilterName(0));
    EXPECT_EQ("Mix", g->getFilterName(1));
    // The next album of the artist, then the first one again.
    EXPECT_TRUE(g->gotoNextFolder(5));
    EXPECT_TRUE(g->getPath() == DatabasePath(258, m_Artist["Ann"], m_Album["Alpha"], 0));

    // Shared results only between different instances of the same list.
    std::unique_ptr<DatabaseFolder> same = DatabaseFolder::create({258, m_Artist["Ann"], m_Album["Alpha"], 0}, nullptr,
                                                                  m_Db, 3, m_Tree);
    EXPECT_FALSE(same->shareResults(g.get()));
    std::unique_ptr<DatabaseFolder> other = DatabaseFolder::create({258, m_Artist["Ann"], m_Album["Alpha"], 0},
                                                                   nullptr, m_Db, 4, m_Tree);
    EXPECT_TRUE(other->shareResults(g.get()));
    EXPECT_EQ(3u, other->getCount());
    EXPECT_EQ("Alpha", other->getFilterName(1));

    // The artists list without an entry: the first artist, its first album.
    std::unique_ptr<DatabaseFolder> artists = folder({1, 0, 0, 0});
    artists->expandToTrackView(nullptr);
    artists->update(false);
    EXPECT_TRUE(artists->getPath() == DatabasePath(258, m_Artist["Ann"], m_Album["Alpha"], 0));
    EXPECT_EQ(row("z.mp3"), artists->getNextEntryID(0));

    // A title of a playlist is never one of a tag list.
    TrackEntry title = artists->getTrackEntryByID(row("z.mp3"));
    EXPECT_TRUE(artists->containsTrack(title));
    std::vector<uint32_t> ids = title.getMetadataIDs();
    ids[Database::Playlist] = 1;
    EXPECT_FALSE(artists->containsTrack(TrackEntry(title.getEntryID(), "", "", nullptr, ids, 0, 0)));

    // Playlist positions wrap around.
    std::unique_ptr<DatabaseFolder> list = folder({261, test::ids(rows("SELECT rowid FROM Playlists").at(0))[0], 0, 0});
    ASSERT_EQ(2u, list->getCount());
    EXPECT_EQ(1u, list->getNextEntryID(2));
    EXPECT_EQ(2u, list->getPreviousEntryID(1));
    EXPECT_EQ("x.mp3", name(list->getTreeItem(1)));
}

TEST_F(DatabasePositionTest, OrderedStepsRunThroughTheRangeAndWrapAround)
{
    DatabasePositionModifier p;
    // Range all albums: after Mix's only title comes Alpha's first track.
    p.updateRoot({2, 0, 0, 0}, false, m_Db, m_Tree);
    p.setPosition(m_Db, {259, m_Album["Mix"], 0, 0}, 0, m_Tree, nullptr);
    EXPECT_EQ("c.mp3", name(p.getCurrentItem()));
    p.stepNext();
    EXPECT_EQ("z.mp3", name(p.getCurrentItem()));
    p.stepPrevious();
    EXPECT_EQ("c.mp3", name(p.getCurrentItem()));
    // Range one album: its last title goes on with its first.
    p.updateRoot({259, m_Album["Alpha"], 0, 0}, false, m_Db, m_Tree);
    p.setPosition(m_Db, {259, m_Album["Alpha"], 0, 0}, row("x.mp3"), m_Tree, nullptr);
    EXPECT_EQ("x.mp3", name(p.getCurrentItem()));
    p.stepNext();
    EXPECT_EQ("z.mp3", name(p.getCurrentItem()));
    // A range whose lists are all empty ends with no title.
    p.updateRoot({259, 999999, 0, 0}, false, m_Db, m_Tree);
    p.setPosition(m_Db, {259, 999999, 0, 0}, 0, m_Tree, nullptr);
    p.stepNext();
    EXPECT_EQ(0u, p.getEntryId());
    EXPECT_EQ(nullptr, p.getCurrentItem());
    // The list of all playlists plays its first playlist from the start.
    p.reset();
    p.updateRoot({257, 0, 0, 0}, false, m_Db, m_Tree);
    p.setPosition(m_Db, {8, 0, 0, 0}, 0, m_Tree, nullptr);
    EXPECT_EQ("x.mp3", name(p.getCurrentItem()));
    p.stepNext();
    EXPECT_EQ("b.mp3", name(p.getCurrentItem()));
}

TEST_F(DatabasePositionTest, MixShufflesOnceLeavesInOrderAndStepsBackInAlbumOrder)
{
    const std::vector<std::string> order = titlesByAlbum();
    DatabasePositionModifier p;
    p.updateRoot({2, 0, 0, 0}, true, m_Db, m_Tree);
    ASSERT_TRUE(p.hasShuffle());
    const auto* shuffler = p.getShuffle();
    EXPECT_EQ(order.size(), p.getPlayFolder()->getCount());
    p.updateRoot({2, 0, 0, 0}, true, m_Db, m_Tree);
    EXPECT_EQ(shuffler, p.getShuffle());

    // Back past the start of the history: the title before in album order.
    p.stepNextShuffled();
    const std::string first = name(p.getCurrentItem());
    const size_t at = std::find(order.begin(), order.end(), first) - order.begin();
    ASSERT_LT(at, order.size()) << first;
    p.stepPreviousShuffled(m_Db, m_Tree);
    EXPECT_EQ(order[(at + order.size() - 1) % order.size()], name(p.getCurrentItem()));
    p.stepPreviousShuffled(m_Db, m_Tree);
    EXPECT_EQ(order[(at + order.size() - 2) % order.size()], name(p.getCurrentItem()));
    p.stepNextShuffled();
    EXPECT_NE("-", name(p.getCurrentItem()));

    // Leaving the mix keeps the title and goes on in its album in order.
    const std::string current = name(p.getCurrentItem());
    const size_t here = std::find(order.begin(), order.end(), current) - order.begin();
    p.updateRoot({2, 0, 0, 0}, false, m_Db, m_Tree);
    EXPECT_FALSE(p.hasShuffle());
    EXPECT_EQ(259u, p.getPlayFolder()->getPath().getQueryCode());
    EXPECT_EQ(current, name(p.getCurrentItem()));
    p.stepNext();
    EXPECT_EQ(order[(here + 1) % order.size()], name(p.getCurrentItem()));
}

TEST_F(DatabasePositionTest, ListPathAndPublishedHalf)
{
    DatabasePositionModifier p;
    RpcBuffer nothing;
    p.writeListPath(nothing);
    EXPECT_EQ(0u, nothing.getSize());
    p.markDirty();
    EXPECT_FALSE(p.hasPublishedPosition());

    // Ordered play of one album: its path, the album's name from the folder.
    const uint32_t alpha = m_Album["Alpha"];
    p.updateRoot({259, alpha, 0, 0}, false, m_Db, m_Tree);
    p.setPosition(m_Db, {259, alpha, 0, 0}, 0, m_Tree, nullptr);
    ASSERT_EQ("z.mp3", name(p.getCurrentItem()));
    p.finishModification(h->player());
    p.publish();
    EXPECT_TRUE(p.getCurrentListPath() == DatabasePath(259, alpha, 0, 0));
    RpcBuffer path;
    p.writeListPath(path);
    EXPECT_EQ(259, path.getInt());
    EXPECT_EQ(static_cast<int32_t>(alpha), path.getInt());
    EXPECT_EQ(0, path.getInt());
    EXPECT_EQ(0, path.getInt());
    EXPECT_EQ("Alpha", path.getString());
    EXPECT_EQ(0u, path.getRemaining());
    RpcBuffer state;
    p.writeState(state);
    const std::vector<int32_t> expected = {259, 259, static_cast<int32_t>(alpha), 0, 0,
                                           static_cast<int32_t>(row("z.mp3"))};
    for (int32_t v : expected) {
        EXPECT_EQ(v, state.getInt());
    }

    // A mix over all albums: the title's album list with the album's name.
    p.reset();
    p.updateRoot({2, 0, 0, 0}, true, m_Db, m_Tree);
    p.stepNextShuffled();
    const std::string file = name(p.getCurrentItem());
    p.finishModification(h->player());
    p.publish();
    const uint32_t album = ids(rows("SELECT AlbumID FROM Files WHERE Name='" + file + "'").at(0))[0];
    EXPECT_TRUE(p.getCurrentListPath() == DatabasePath(259, album, 0, 0)) << file;
    EXPECT_EQ(rows("SELECT Name FROM Albums WHERE ID=" + std::to_string(album)).at(0), p.getPublishedName(0));
    EXPECT_TRUE(p.getPublishedRange() == DatabasePath(2, 0, 0, 0));

    // Without a folder nothing is published.
    p.reset();
    p.publish();
    EXPECT_FALSE(p.hasPublishedPosition());
}

// A title retagged in place keeps the medium's stamp: the same database
// reopens and its check for differences reads the new tag while the
// partition already plays Alpha's titles from it: the position is marked
// for a new reading. Zulu moved to another album, so the next move plays
// from Alpha's other two titles only.
TEST_F(DatabasePositionTest, ContentChangeMakesThePlayedListReadAgainAtTheNextMove)
{
    const uint32_t alpha = m_Album["Alpha"];
    h->eject();
    ASSERT_EQ(0, test::run("cd '" + m_Medium + "' && /usr/bin/python3 -c \"b=open('A/z.mp3','rb').read(); "
                           "assert b.count(b'Alpha')==1; open('A/z.mp3','r+b').write(b.replace(b'Alpha', b'Alpho'))\""));
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("0"));
    // The position is published before the check's turns go on.
    ASSERT_NO_FATAL_FAILURE(reinsertAndHoldAt(alpha, "x.mp3"));
    FSPartitionContext& partition = *h->player().getPartition(0);
    h->releaseWorker();
    ASSERT_TRUE(h->waitForQuiet(test::SYNC_TIMEOUT_MS));
    ASSERT_TRUE(partition.getDatabasePosition().hasPublishedPosition());
    ASSERT_EQ("x.mp3", name(partition.getCurrentItem()));
    ASSERT_EQ(std::vector<std::string>({"x.mp3", "y.mp3"}),
              rows("SELECT Name FROM Files WHERE AlbumID=" + std::to_string(alpha) + " ORDER BY Name"))
        << "the check did not read the new tag";
    EXPECT_TRUE(capture.backEnd().contains("FSPlayer: marked playing DB Connection dirty"));

    // After Xray (track 3) the album starts again: yankee, no longer Zulu.
    partition.advance(1, false);
    h->player().scheduleNextOperation();
    ASSERT_TRUE(h->waitForQuiet(test::SYNC_TIMEOUT_MS));
    EXPECT_EQ("y.mp3", name(partition.getCurrentItem()));
    ASSERT_NE(nullptr, partition.getDatabasePosition().getPlayFolder());
    EXPECT_EQ(2u, partition.getDatabasePosition().getPlayFolder()->getCount());
}

// The database becomes unusable (its tag reader's verdict on a corrupt
// file, set between two turns) under a held database position: the player
// stops using it, the position switches to the folder tree, and the next
// step plays from the tree.
TEST_F(DatabasePositionTest, AnUnusableDatabaseSwitchesTheHeldPositionToPhysical)
{
    const uint32_t alpha = m_Album["Alpha"];
    h->eject();
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("0"));
    ASSERT_NO_FATAL_FAILURE(reinsertAndHoldAt(alpha, "x.mp3"));
    FSPartitionContext& partition = *h->player().getPartition(0);
    h->releaseWorker();
    h->holdWorkerWhen([&] { return partition.getDatabasePosition().hasPublishedPosition(); });
    ASSERT_TRUE(h->runUntil([&] { return h->isWorkerHeld(); }, test::SYNC_TIMEOUT_MS)) << "no turn after the move";
    ASSERT_EQ("x.mp3", name(partition.getCurrentItem()));
    ASSERT_FALSE(partition.getTransitionPlayMode().isPhysical());
    ASSERT_FALSE(capture.backEnd().contains("FSPLAYER: setting Position to Physical"));

    partition.getDatabase()->setState(Database::st_Unstable);
    h->releaseWorker();
    ASSERT_TRUE(h->waitForQuiet(test::SYNC_TIMEOUT_MS));
    EXPECT_TRUE(capture.backEnd().contains("FSPLAYER: setting Position to Physical"));
    EXPECT_TRUE(partition.getTransitionPlayMode().isPhysical());

    partition.advance(1, false);
    h->player().scheduleNextOperation();
    ASSERT_TRUE(h->waitForQuiet(test::SYNC_TIMEOUT_MS));
    EXPECT_FALSE(partition.getDatabasePosition().hasPublishedPosition());
    EXPECT_TRUE(partition.getPlayMode().isPhysical());
    EXPECT_NE("-", name(partition.getCurrentItem()));
    EXPECT_NE("x.mp3", name(partition.getCurrentItem()));
}

}  // namespace

}}}}}
