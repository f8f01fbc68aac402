// The database manager on a temporary media folder: limits, reopening,
// schema versions and broken files, eviction, deletion of a database with
// its companion files, "delete all" and cover-art readers; the database
// context's information keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "lib/media/database/CoverArtReader.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/Manager.h"
#include "tests/lib/media/database/CoreTestSupport.h"
#include "tests/lib/media/database/DatabaseTestSupport.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::test::LockHolder;
using qrn::cppsqlite::test::TempDir;
using qrn::cppsqlite::test::sqliteCli;
using test::LogCapture;
using test::ProjectSettings;

namespace {

// The folder ends in a slash because file names are appended to it directly, as the path in the
// message about z.sqlite shows. Members are initialised in declaration order, so manager has to
// stay after folder and settings.
struct ManagerTest : ::testing::Test {
    ManagerTest() : folder(dir.path() + "/"), manager(folder, settings, 6) {}

    std::unique_ptr<DatabaseContext> open(const std::string& id, bool writable = true)
    {
        return manager.openDatabase(id, writable, DatabaseCallbacks(), "test");
    }
    // Opens, writes the schema and closes a database.
    void make(const std::string& id)
    {
        std::unique_ptr<DatabaseContext> c = open(id);
        // A fatal assertion in a helper returns from the helper only, and the calling test carries
        // on.
        ASSERT_TRUE(c != nullptr) << id;
        c->setupMainDatabase();
        manager.closeDatabase(std::move(c));
    }
    // Makes closed databases through `m`, each with its last-update time.
    void makeUpdated(Manager& m, const std::vector<std::pair<std::string, int>>& databases)
    {
        for (const auto& db : databases) {
            std::unique_ptr<DatabaseContext> ctx = m.openDatabase(db.first, true, DatabaseCallbacks(), "test");
            ASSERT_TRUE(ctx != nullptr) << db.first;
            m.closeDatabase(std::move(ctx));
            // The time can be set only after closing: an open database is locked exclusively, and
            // closing writes key 2 itself, which would overwrite the value.
            sqliteCli(dir.file(db.first + ".sqlite"),
                      "UPDATE DatabaseInfo SET Value=" + std::to_string(db.second) + " WHERE Key=2;");
        }
    }
    std::vector<std::string> files() const
    {
        // ls -A includes dot files, so stray hidden files would show up in the comparisons too.
        std::vector<std::string> names;
        std::istringstream in(qrn::cppsqlite::test::run("ls -A " + qrn::cppsqlite::test::shellQuote(dir.path())));
        for (std::string line; std::getline(in, line);) {
            names.push_back(line);
        }
        return names;
    }
    bool hasFile(const std::string& name) const
    {
        // Compares whole names, so "m0.sqlite" does not match "m0.sqlite-wal".
        const std::vector<std::string> all = files();
        return std::find(all.begin(), all.end(), name) != all.end();
    }
    void write(const std::string& name, const std::string& bytes) const
    {
        // Replaces an existing file. The temporary stream is closed at the end of the statement,
        // so the bytes are in place for the next call.
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(dir.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool logged(const std::string& text) const
    {
        // Searches the messages captured since the last log.clear(). Tests clear the log first
        // where an earlier message could satisfy the check.
        for (const std::string& line : log.texts()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    TempDir dir;
    std::string folder;
    ProjectSettings settings;
    LogCapture log;
    Manager manager;
};

}

TEST_F(ManagerTest, OpensUpToTheLimitOncePerIdentifier)
{
    std::vector<std::unique_ptr<DatabaseContext>> open6;
    for (int i = 0; i < 6; ++i) {
        open6.push_back(open("m" + std::to_string(i)));
        ASSERT_TRUE(open6.back() != nullptr);
        EXPECT_EQ("m" + std::to_string(i), open6.back()->getIdentifier());
    }
    log.clear();
    const std::vector<std::string> before = files();
    // Refused because six databases are open; the next open is refused because m0 already is.
    // Neither may log anything or leave a file behind.
    EXPECT_TRUE(open("m6") == nullptr);
    EXPECT_TRUE(open("m0") == nullptr);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(before, files());
    // While open, the database has its log; no shared-memory file, since the
    // database is locked exclusively.
    EXPECT_TRUE(hasFile("m0.sqlite-wal"));
    EXPECT_FALSE(hasFile("m0.sqlite-shm"));
    for (auto& c : open6) {
        // Closing takes ownership of the context. The file list below shows that the log file is
        // gone afterwards.
        manager.closeDatabase(std::move(c));
    }
    EXPECT_TRUE(logged("closeDatabase: Closed Database \"m0\""));
    EXPECT_EQ((std::vector<std::string>{"m0.sqlite", "m1.sqlite", "m2.sqlite", "m3.sqlite", "m4.sqlite", "m5.sqlite"}),
              files());
    // A reopened database keeps its creation time; closing writes key 2.
    std::unique_ptr<DatabaseContext> again = open("m0");
    ASSERT_TRUE(again != nullptr);
    // Key 0 holds the schema version, key 1 the creation time and key 2 the time of the last
    // update. The version is there although setupMainDatabase was not called, so closing has
    // written it.
    EXPECT_EQ(16u, again->getDatabaseInfo(0));
    EXPECT_NE(0u, again->getDatabaseInfo(1));
    EXPECT_LE(again->getDatabaseInfo(1), again->getDatabaseInfo(2));
    manager.closeDatabase(std::move(again));
}

TEST_F(ManagerTest, IdentifiersFromOutsideStayInTheFolder)
{
    // Characters that matter to paths, quotes or URIs appear in the file name as '=' and two hex
    // digits: an apostrophe becomes =27, a slash =2F, a dot =2E. The 300-character identifier
    // exceeds the 255-byte name limit of common file systems and still has to open.
    // getIdentifier() returns the original text in each case.
    for (const std::string& id : {std::string("it's/../x"), std::string("a\"b?c#d%e"), std::string(300, 'z')}) {
        std::unique_ptr<DatabaseContext> c = open(id);
        ASSERT_TRUE(c != nullptr) << id;
        EXPECT_EQ(id, c->getIdentifier());
        manager.closeDatabase(std::move(c));
    }
    EXPECT_TRUE(hasFile("it=27s=2F=2E=2E=2Fx.sqlite"));
    EXPECT_TRUE(hasFile("a=22b=3Fc=23d=25e.sqlite"));
    EXPECT_EQ(3u, files().size());
}

TEST_F(ManagerTest, WrongVersionIsRecreatedWhenWritableAndKeptWhenReadOnly)
{
    make("old");
    sqliteCli(dir.file("old.sqlite"), "UPDATE DatabaseInfo SET Value=15 WHERE Key=0;");
    log.clear();
    // A read-only open must not change the file: it returns null and the version stays 15.
    EXPECT_TRUE(open("old", false) == nullptr);
    EXPECT_TRUE(logged("couldn't open fast old, wrong Database Version (15 != 16)"));
    EXPECT_EQ("15", sqliteCli(dir.file("old.sqlite"), "SELECT Value FROM DatabaseInfo WHERE Key=0;"));
    // Stale companions of the old database go with it.
    write("old.sqlite-wal", std::string(4096, 'w'));
    write("old.sqlite-shm", std::string(4096, 's'));
    std::unique_ptr<DatabaseContext> c = open("old");
    ASSERT_TRUE(c != nullptr);
    EXPECT_TRUE(logged("deleted Database old, wrong Database Version (15 != 16)"));
    // Version 0 means a new, empty database; the version is written later.
    EXPECT_EQ(0u, c->getDatabaseInfo(0));
    EXPECT_FALSE(hasFile("old.sqlite-shm"));
    manager.closeDatabase(std::move(c));
    EXPECT_EQ(std::vector<std::string>{"old.sqlite"}, files());
    EXPECT_EQ("ok", sqliteCli(dir.file("old.sqlite"), "PRAGMA integrity_check;"));
}

TEST_F(ManagerTest, OnlyBrokenFilesAreDeletedAtOpen)
{
    const std::string garbage(8192, 'x');
    // Bytes that are no database make SQLite report code 26, not a database. Read-only leaves the
    // file as it is, writable replaces it.
    write("bad.sqlite", garbage);
    EXPECT_TRUE(open("bad", false) == nullptr);
    EXPECT_TRUE(logged("couldn't open fast bad, Reason: 26"));
    EXPECT_TRUE(garbage == read("bad.sqlite"));
    std::unique_ptr<DatabaseContext> c = open("bad");
    ASSERT_TRUE(c != nullptr);
    EXPECT_TRUE(logged("deleted Database bad, Reason: 26"));
    manager.closeDatabase(std::move(c));

    // A database another process keeps locked is busy, not broken.
    settings.m_BusyTimeout = 100;
    sqliteCli(dir.file("busy.sqlite"), "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
    const std::string bytes = read("busy.sqlite");
    {
        // The lock lasts to the end of this block. Code 5 is SQLite's busy result, and it must not
        // lead to deletion.
        LockHolder holder(dir.file("busy.sqlite"), "EXCLUSIVE");
        EXPECT_TRUE(open("busy") == nullptr);
    }
    EXPECT_TRUE(logged("couldn't open busy, Reason: 5"));
    EXPECT_TRUE(bytes == read("busy.sqlite"));
    // Unlocked, it is still no media database (no DatabaseInfo): refused,
    // and its contents stay.
    EXPECT_TRUE(open("busy") == nullptr);
    EXPECT_EQ("1", sqliteCli(dir.file("busy.sqlite"), "SELECT x FROM t;"));
}

TEST_F(ManagerTest, EvictsTheUnreadableThenTheLeastRecentlyUpdated)
{
    // A limit of 3 counts the database files in the folder, open or closed. Opening "d" as the
    // fourth removes "b", which has the lowest update time, 100.
    Manager small(folder, settings, 3);
    makeUpdated(small, {{"a", 300}, {"b", 100}, {"c", 200}});
    // "b" is not "xb": identifiers match whole file names only.
    std::unique_ptr<DatabaseContext> d = small.openDatabase("d", true, DatabaseCallbacks(), "test");
    ASSERT_TRUE(d != nullptr);
    EXPECT_EQ((std::vector<std::string>{"a.sqlite", "c.sqlite", "d.sqlite", "d.sqlite-wal"}), files());
    // The open "d" is never a victim; an unreadable file goes first.
    write("c.sqlite", std::string(4096, 'x'));
    std::unique_ptr<DatabaseContext> e = small.openDatabase("e", true, DatabaseCallbacks(), "test");
    ASSERT_TRUE(e != nullptr);
    EXPECT_FALSE(hasFile("c.sqlite"));
    EXPECT_TRUE(hasFile("a.sqlite"));
    small.closeDatabase(std::move(d));
    small.closeDatabase(std::move(e));

    // A victim that cannot be deleted: no database, a message naming it,
    // and the identifier can be opened later.
    ASSERT_EQ(0, rename(dir.file("a.sqlite").c_str(), dir.file("keep").c_str()));
    ASSERT_EQ(0, mkdir(dir.file("z.sqlite").c_str(), 0755));
    log.clear();
    EXPECT_TRUE(small.openDatabase("f", true, DatabaseCallbacks(), "test") == nullptr);
    EXPECT_TRUE(logged("couldn't create database space for \"f\", couldn't delete \"" + folder + "z.sqlite\""));
    ASSERT_EQ(0, rmdir(dir.file("z.sqlite").c_str()));
    // With the directory gone there is room again, and the failed attempt has left nothing that
    // blocks the identifier.
    std::unique_ptr<DatabaseContext> f = small.openDatabase("f", true, DatabaseCallbacks(), "test");
    EXPECT_TRUE(f != nullptr);
    small.closeDatabase(std::move(f));
}

// A database or cover-art file that another process holds is in use, not
// broken: making room passes it over, and a cover-art open leaves it alone.
TEST_F(ManagerTest, FilesInUseElsewhereAreNeverDeleted)
{
    settings.m_BusyTimeout = 100;
    Manager small(folder, settings, 3);
    makeUpdated(small, {{"a", 100}, {"b", 200}, {"c", 300}});
    {
        // "a" has the lowest update time and would be the first to go, but it is locked, so the
        // next one, "b" with 200, is deleted instead.
        LockHolder holder(dir.file("a.sqlite"), "EXCLUSIVE");
        std::unique_ptr<DatabaseContext> d = small.openDatabase("d", true, DatabaseCallbacks(), "test");
        ASSERT_TRUE(d != nullptr);
        small.closeDatabase(std::move(d));
    }
    EXPECT_TRUE(logged("a.sqlite\" is in use by another connection, not deleted"));
    EXPECT_FALSE(hasFile("b.sqlite"));
    // The time is still 100, which shows the file was neither recreated nor written.
    EXPECT_EQ("100", sqliteCli(dir.file("a.sqlite"), "SELECT Value FROM DatabaseInfo WHERE Key=2;"));

    // The flag switches cover art on; with the default settings prepareCADB returns false, as
    // CoverArtReaders shows.
    ProjectSettings covers(true);
    covers.m_BusyTimeout = 100;
    Manager withCovers(folder, covers, 6);
    std::unique_ptr<DatabaseContext> c = withCovers.openDatabase("cd", true, DatabaseCallbacks(), "test");
    ASSERT_TRUE(c != nullptr);
    sqliteCli(dir.file("cdcoverart-sqlite"), "CREATE TABLE t(x); INSERT INTO t VALUES(7);");
    {
        LockHolder holder(dir.file("cdcoverart-sqlite"), "EXCLUSIVE");
        // A locked cover-art file fails with code 5 and keeps its contents, unlike the unreadable
        // one in CoverArtReaders, which is deleted and made anew.
        EXPECT_FALSE(withCovers.prepareCADB(*c));
    }
    EXPECT_TRUE(logged("couldn't open CoverArt Database cd, Reason: 5"));
    EXPECT_EQ("7", sqliteCli(dir.file("cdcoverart-sqlite"), "SELECT x FROM t;"));
    withCovers.closeDatabase(std::move(c));
}

TEST_F(ManagerTest, IdentifiersMatchWholeFileNames)
{
    Manager small(folder, settings, 3);
    for (const char* id : {"xsd1", "a", "c"}) {
        std::unique_ptr<DatabaseContext> ctx = small.openDatabase(id, true, DatabaseCallbacks(), "test");
        ASSERT_TRUE(ctx != nullptr);
        small.closeDatabase(std::move(ctx));
    }
    // Makes "xsd1" the oldest by far, so which file goes does not depend on how quickly the three
    // were opened and closed.
    sqliteCli(dir.file("xsd1.sqlite"), "UPDATE DatabaseInfo SET Value=1 WHERE Key=2;");
    // "sd1" has no file yet although "xsd1.sqlite" contains its name: room
    // is made, and the oldest database goes.
    std::unique_ptr<DatabaseContext> sd1 = small.openDatabase("sd1", true, DatabaseCallbacks(), "test");
    ASSERT_TRUE(sd1 != nullptr);
    small.closeDatabase(std::move(sd1));
    EXPECT_EQ((std::vector<std::string>{"a.sqlite", "c.sqlite", "sd1.sqlite"}), files());
}

TEST_F(ManagerTest, DeleteAllRemovesOnlyThisLayersFiles)
{
    make("closed");
    // The first two files belong to this layer: an empty log of a closed database and a cover-art
    // file without a database. The other three have to survive, including "sd1.sqlite.bak", which
    // contains the ending but does not end in it.
    write("closed.sqlite-wal", "");
    write("gonecoverart-sqlite", "x");
    write("mix_state_1.dat", "mix");
    write("notes.txt", "n");
    write("sd1.sqlite.bak", "b");
    std::unique_ptr<DatabaseContext> one = open("one");
    std::unique_ptr<DatabaseContext> two = open("two");
    // Open databases are passed over together with their log files.
    manager.deleteAllDatabases();
    EXPECT_EQ((std::vector<std::string>{"mix_state_1.dat", "notes.txt", "one.sqlite", "one.sqlite-wal",
                                        "sd1.sqlite.bak", "two.sqlite", "two.sqlite-wal"}),
              files());
    // Nothing was closed since: a second call does not list the folder.
    write("late.sqlite", "l");
    manager.deleteAllDatabases();
    EXPECT_TRUE(hasFile("late.sqlite"));
    // Closing after the call only removes the log here: "late.sqlite" is still there at the end,
    // while "one" and "two" are gone once they are closed.
    manager.closeDatabase(std::move(one));
    manager.closeDatabase(std::move(two));
    EXPECT_EQ((std::vector<std::string>{"late.sqlite", "mix_state_1.dat", "notes.txt", "sd1.sqlite.bak"}), files());
}

TEST_F(ManagerTest, CoverArtReaders)
{
    std::unique_ptr<DatabaseContext> plain = open("plain");
    ASSERT_TRUE(plain != nullptr);
    EXPECT_FALSE(manager.prepareCADB(*plain));
    EXPECT_TRUE(manager.getCoverArtReader("plain") == nullptr);
    EXPECT_TRUE(manager.getCoverArtReader("nothing") == nullptr);
    manager.closeDatabase(std::move(plain));

    ProjectSettings covers(true);
    Manager withCovers(folder, covers, 6);
    std::unique_ptr<DatabaseContext> c = withCovers.openDatabase("cd", true, DatabaseCallbacks(), "test");
    ASSERT_TRUE(c != nullptr);
    EXPECT_TRUE(withCovers.getCoverArtReader("cd") == nullptr);  // no file yet: silent
    write("cdcoverart-sqlite", std::string(8192, 'x'));
    // Unreadable bytes are deleted with code 26, and the call still succeeds. The tables are then
    // set up by initCADB before a reader is asked for.
    EXPECT_TRUE(withCovers.prepareCADB(*c));
    EXPECT_TRUE(logged("deleted CoverArt Database cd, Reason: 26"));
    EXPECT_TRUE(c->m_Connection.initCADB());
    CoverArtReader* reader = withCovers.getCoverArtReader("cd");
    ASSERT_TRUE(reader != nullptr);
    // A second request returns the same reader, not another connection.
    EXPECT_EQ(reader, withCovers.getCoverArtReader("cd"));
    EXPECT_TRUE(reader->isConnected());
    withCovers.closeDatabase(std::move(c));
    // Closing the database disconnects the reader but does not destroy it. The pointer stays
    // usable, with openID failing, until it is released.
    EXPECT_FALSE(reader->isConnected());
    EXPECT_FALSE(reader->openID(1));
    withCovers.releaseCoverArtReader(reader);
}

TEST_F(ManagerTest, DatabaseInfoKeys)
{
    std::unique_ptr<DatabaseContext> c = open("info");
    ASSERT_TRUE(c != nullptr);
    // A newly opened database already has a checkpoint of the main database pending.
    EXPECT_TRUE(c->m_PendingOperations.hasOperation(PendingOperations::CheckpointMain));
    EXPECT_EQ(0u, c->getDatabaseInfo(0));
    c->updateDatabaseInfoTable();
    const uint64_t created = c->getDatabaseInfo(1);
    EXPECT_EQ(16u, c->getDatabaseInfo(0));
    // The first update writes the same time as creation and last update.
    EXPECT_EQ(created, c->getDatabaseInfo(2));
    log.clear();
    // Key 2 can be read but not set through this call: the value is refused with a message. Key 9
    // is unknown for reading and gives 0.
    c->setDatabaseInfo(2, 5);
    EXPECT_TRUE(logged("DatabaseContext::setDatabaseInfo: unknown Info Kind: 2, Value: 5"));
    EXPECT_EQ(0u, c->getDatabaseInfo(9));
    EXPECT_TRUE(logged("DatabaseContext::getDatabaseInfo: unknown Info Kind: 9"));
    EXPECT_EQ(0u, c->getDatabaseInfo(4));
    c->setDatabaseInfo(5, 77);
    EXPECT_EQ(77u, c->getDatabaseInfo(5));
    manager.closeDatabase(std::move(c));
    // Key 2 is left out because closing writes the current time there. The creation time and the
    // value under key 5 have to reach the file unchanged.
    EXPECT_EQ("0|16\n1|" + std::to_string(created) + "\n5|77",
              sqliteCli(dir.file("info.sqlite"), "SELECT Key,Value FROM DatabaseInfo WHERE Key!=2 ORDER BY Key;"));
}

}}}
