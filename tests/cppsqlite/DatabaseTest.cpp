#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "common/errors/NotImplementedException.h"
#include "cppsqlite/Database.h"
#include "cppsqlite/DatabaseClosingException.h"
#include "cppsqlite/LowLevelException.h"
#include "SqliteTestSupport.h"

namespace qrn { namespace cppsqlite {

using test::sqliteCli;

namespace {
const int kCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Any failure of stat counts as absence, a missing directory on the way included.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}


class DatabaseTest : public ::testing::Test {
protected:
    // The defaults give NORMAL locking on the unix-excl VFS. Tests that need another process to
    // get in while the connection is open must pass "unix", because the default VFS keeps the file
    // locked.
    void openFile(const std::string& lockingMode = "NORMAL", bool unqualified = true,
                  const std::string& vfs = "unix-excl")
    {
        path = dir.file("media.db");
        db.open(Database::fileUri(path, vfs), kCreate, lockingMode, unqualified);
    }

    // Members are destroyed in reverse order, so the connection goes before the directory that
    // holds its file.
    test::TempDir dir;
    std::string path;
    Database db;
};
}

TEST_F(DatabaseTest, ExclusiveLockingKeepsOtherProcessesOutUntilClose)
{
    openFile("EXCLUSIVE", false, "unix");
    EXPECT_EQ("exclusive", db.executeQuery("PRAGMA main.locking_mode").readTextColumn(0));
    db.executeSql("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
    // No transaction is open at this point. In exclusive locking mode SQLite keeps its file lock
    // after a transaction ends, so the other process is still refused. Its error text comes back
    // in the returned output.
    EXPECT_NE(std::string::npos, sqliteCli(path, "SELECT count(*) FROM t").find("database is locked"));
    db.close();
    EXPECT_EQ("1", sqliteCli(path, "SELECT count(*) FROM t"));
}

TEST_F(DatabaseTest, NormalLockingLetsOtherProcessesRead)
{
    openFile("NORMAL", true, "unix");
    EXPECT_EQ("normal", db.executeQuery("PRAGMA locking_mode").readTextColumn(0));
    // The result counts changed rows: CREATE TABLE adds none and the INSERT adds one.
    EXPECT_EQ(1, db.executeSql("CREATE TABLE t(a); INSERT INTO t VALUES(7)"));
    EXPECT_EQ("7", sqliteCli(path, "SELECT a FROM t"));
}

TEST_F(DatabaseTest, ExclusiveVfsKeepsOtherProcessesOutInNormalMode)
{
    openFile("NORMAL", true);
    db.executeSql("CREATE TABLE t(a); INSERT INTO t VALUES(7)");
    // The lock comes from the VFS here, not from the locking mode: unix-excl holds an exclusive
    // lock for as long as the file is open.
    EXPECT_NE(std::string::npos, sqliteCli(path, "SELECT a FROM t").find("database is locked"));
    db.close();
    EXPECT_EQ("7", sqliteCli(path, "SELECT a FROM t"));
}

TEST_F(DatabaseTest, FileUriIsPercentEncoded)
{
    // The space becomes %20, ? becomes %3F, # becomes %23 and % becomes %25, while slashes stay as
    // separators. A bare ? would start the URI parameters and a bare # the fragment, cutting the
    // file name short.
    EXPECT_EQ("file:/a%20b/c%3Fd%23e%25f.db?vfs=unix-excl", Database::fileUri("/a b/c?d#e%f.db"));
    // The name contains a literal %41, which URI decoding would turn into the letter A if its
    // percent sign were not encoded first.
    std::string odd = dir.file("my media?x=1#2%41.db");
    db.open(Database::fileUri(odd), kCreate, "NORMAL", true);
    db.executeSql("CREATE TABLE t(a)");
    EXPECT_EQ(odd, db.getFileName("main"));
    db.close();
    EXPECT_TRUE(exists(odd));
    // Exactly one directory entry means that no second file appeared under a shortened or decoded
    // name, and that the journal is gone after close. Taking one character drops the line end.
    EXPECT_EQ("1", test::run("ls -A " + test::shellQuote(dir.path()) + " | wc -l").substr(0, 1));
}

TEST_F(DatabaseTest, SecondOpenFailsAndKeepsFirstConnection)
{
    openFile();
    // 1000 is the wrapper's own error code and 0 its extended code; SQLite itself reports no error
    // here. The query that follows shows that the first handle was not replaced or closed.
    test::expectLowLevel([&] { db.open(Database::fileUri(path), kCreate, "NORMAL", true); }, 1000,
                   "[" + path + "]: Database already open! (1000, 0)");
    EXPECT_EQ(3, db.queryScalar("SELECT 3"));
}

TEST_F(DatabaseTest, FailedOpenLeavesObjectClosedAndReusable)
{
    // SQLITE_OPEN_CREATE makes a missing file but not a missing directory, hence code 14,
    // SQLITE_CANTOPEN. The context reads NoOpenDatabase rather than a path because no database is
    // open.
    test::expectLowLevel([&] { db.open(Database::fileUri(dir.file("missing/x.db")), kCreate, "NORMAL", true); }, 14,
                   "[NoOpenDatabase]: unable to open database file (14, 0)");
    EXPECT_FALSE(db.isOpen());
    // The locking mode is rejected by name, so the text after the semicolon does not get to run as
    // SQL. This error uses the form whose text carries no codes.
    test::expectLowLevel([&] { db.open(Database::fileUri(dir.file("y.db")), kCreate, "SHARED; DROP", true); }, 1000,
                   "[NoOpenDatabase]: Invalid locking mode 'SHARED; DROP'");
    // Opening the same object again shows that neither failure left a half-open handle behind,
    // which would have caused "Database already open!".
    openFile();
    EXPECT_TRUE(db.isOpen());
}

TEST_F(DatabaseTest, QueryScalarAndTableEmptiness)
{
    openFile();
    db.executeSql("CREATE TABLE t(a)");
    EXPECT_TRUE(db.isTableEmpty("t"));
    // A query without a row is an error, whereas a row holding NULL reads as 0 further down. A
    // caller of queryScalar therefore cannot tell NULL from a stored 0.
    test::expectLowLevel([&] { db.queryScalar("SELECT a FROM t"); }, 1000,
                         "[" + path + "]: Invalid scalar query (1000, 0)");
    db.executeSql("INSERT INTO t VALUES(NULL)");
    // A row counts even if its only value is NULL, and a schema-qualified name is accepted.
    EXPECT_FALSE(db.isTableEmpty("main.t"));
    EXPECT_EQ(0, db.queryScalar("SELECT a FROM t"));
    EXPECT_EQ(-12, db.queryScalar("SELECT -12"));
}

TEST_F(DatabaseTest, NamesAndPragmasOutsideThePatternAreRefused)
{
    openFile();
    db.executeSql("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
    // SQLite cannot bind a table name as a parameter, so the pattern has to stop extra SQL. The
    // list covers appended statements, a comment start, an empty name, a leading digit, one dot
    // too many and quoting.
    for (const char* name : {"t LIMIT 0; DELETE FROM t", "t--", "", "1t", "a.b.c", "`t`"}) {
        EXPECT_THROW(db.isTableEmpty(name), LowLevelException) << name;
        EXPECT_THROW(db.dropTable(name), LowLevelException) << name;
    }
    // The second entry hides its semicolon behind a doubled quote, which keeps the string literal
    // open. The others add a statement or a stray word after a complete value.
    for (const char* pragma : {"cache_size = 1; DROP TABLE t", "cache_size = '1'';DROP'", "journal_mode = x y",
                               "table_info(t) x"}) {
        EXPECT_THROW(db.executePragma(pragma), LowLevelException) << pragma;
    }
    EXPECT_THROW(db.setJournalMode("WAL; DROP TABLE t", "main"), LowLevelException);
    // The single row is still there, so none of the DELETE or DROP texts above was executed.
    EXPECT_EQ(1, db.queryScalar("SELECT count(*) FROM t"));
}

TEST_F(DatabaseTest, PragmasReachTheFile)
{
    openFile();
    // Page size and encoding must come before the first table, because SQLite fixes both when the
    // database is created. The page size must also precede WAL, since it cannot change in that
    // mode.
    db.executePragma("page_size = 8192");
    db.executePragma("encoding = \"UTF-8\"");
    db.executePragma("main.cache_size = 500");
    db.setJournalMode("WAL", "main");
    db.executeSql("CREATE TABLE t(a)");
    EXPECT_EQ(500, db.queryScalar("PRAGMA cache_size"));
    // A positive cache_size counts pages, so 500 pages of 8192 bytes give 4096000 bytes.
    EXPECT_EQ(8192 * 500, db.getCacheSizeInBytes());
    db.close();
    // Page size and WAL mode are stored in the file, so another process sees them after close. The
    // cache size belongs to the connection and was therefore checked on db itself.
    EXPECT_EQ("8192", sqliteCli(path, "PRAGMA page_size"));
    EXPECT_EQ("wal", sqliteCli(path, "PRAGMA journal_mode"));
    EXPECT_EQ("ok", sqliteCli(path, "PRAGMA integrity_check"));
}

TEST_F(DatabaseTest, ExtensionLoadingStaysOff)
{
    openFile();
    try {
        db.executeQuery("SELECT load_extension('/nonexistent/ext.so')");
        ADD_FAILURE() << "load_extension ran";
    } catch (const LowLevelException& e) {
        EXPECT_EQ(SQLITE_ERROR, e.getCode());
        // The message matters because the path does not exist either. "not authorized" shows that
        // the call was refused as such, rather than failing on the missing file.
        EXPECT_NE(std::string::npos, std::string(e.what()).find("not authorized"));
    }
    EXPECT_THROW(db.loadExtension("/nonexistent/ext.so"), LowLevelException);
}

TEST_F(DatabaseTest, ClosedConnectionSaysNotOpen)
{
    openFile();
    db.close();
    EXPECT_FALSE(db.isOpen());
    // With no open file there is no context, so the text has no bracketed prefix.
    test::expectLowLevel([&] { db.executeSql("SELECT 1"); }, 1000, "Database not open (1000, 0)");
    test::expectLowLevel([&] { db.createStatement("SELECT 1"); }, 1000, "Database not open (1000, 0)");
    test::expectLowLevel([&] { db.getFileName("main"); }, 1000, "Database not open (1000, 0)");
    test::expectLowLevel([&] { db.setBusyTimeout(5); }, 1000, "Database not open (1000, 0)");
    // Closing a second time must be harmless and not throw, unlike the other calls on a closed
    // connection.
    db.close();
}

TEST_F(DatabaseTest, UnregisteredStatementKeepsConnectionUntilItGoes)
{
    std::unique_ptr<Database> owner(new Database());
    owner->open(":memory:", kCreate, "NORMAL", true);
    // Passing false leaves the statement out of the set that close finalises. The Database is held
    // by pointer so that it can be destroyed while this statement is still alive.
    Statement loose = owner->createStatement("SELECT 41 + 1", false);
    // close cannot finalise what it does not know: the handle stays open.
    owner->close();
    EXPECT_TRUE(owner->isOpen());
    owner.reset();
    // The connection lives on until its last statement is finalised.
    loose.step();
    EXPECT_EQ(42, loose.readIntColumn(0));
}

TEST_F(DatabaseTest, FileNameOfMemoryDatabaseIsEmpty)
{
    db.open(":memory:", kCreate, "NORMAL", true);
    EXPECT_EQ("", db.getFileName("main"));
}

namespace {
// SQLite passes lengths because the texts need not end in a zero byte. Negating the comparison
// reverses the order: 'a' against 'c' gives a positive result, so 'c' sorts first.
int reverseCompare(void*, int n1, const void* a, int n2, const void* b)
{
    return -std::string(static_cast<const char*>(a), n1).compare(std::string(static_cast<const char*>(b), n2));
}

void twice(sqlite3_context* context, int, sqlite3_value** values)
{
    sqlite3_result_int(context, 2 * sqlite3_value_int(values[0]));
}

void countStep(sqlite3_context* context, int, sqlite3_value**)
{
    // SQLite zeroes this memory when it is first requested for a group, so the count starts at 0
    // without an initial step.
    int* n = static_cast<int*>(sqlite3_aggregate_context(context, sizeof(int)));
    ++*n;
}

void countFinal(sqlite3_context* context)
{
    // Size 0 asks for the existing memory without allocating any. It is null when no row was
    // stepped, and the result is then 0; three rows give 30.
    int* n = static_cast<int*>(sqlite3_aggregate_context(context, 0));
    sqlite3_result_int(context, n ? *n * 10 : 0);
}

struct Counter : ProgressListener {
    void onProgress(void* argument) override { ++*static_cast<int*>(argument); }
};

void onUpdate(void* argument, int, const char*, const char*, sqlite3_int64 rowId)
{
    *static_cast<sqlite3_int64*>(argument) = rowId;
}
}

TEST_F(DatabaseTest, CollationsFunctionsHooksAndStatus)
{
    openFile();
    db.createCollation("REVERSED", reverseCompare, nullptr);
    db.createFunction("twice", 1, twice, nullptr, nullptr);
    db.createAggregateFunction("count10", 1, countStep, countFinal);
    // The name column sorts by REVERSED by default, so the collation has to be registered on this
    // connection before the column is used.
    db.executeSql("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL COLLATE REVERSED)");
    sqlite3_int64 hookedRow = 0;
    db.setUpdateHook(onUpdate, &hookedRow);
    db.executeSql("INSERT INTO t(name) VALUES('a'),('c'),('b')");
    // AUTOINCREMENT hands out 1, 2 and 3. The hook runs for each inserted row and overwrites its
    // argument, so it too ends at 3.
    EXPECT_EQ(3, db.lastInsertRowId());
    EXPECT_EQ(3, hookedRow);
    EXPECT_EQ("c", db.executeQuery("SELECT name FROM t ORDER BY name").readTextColumn(0));
    EXPECT_EQ(14, db.queryScalar("SELECT twice(7)"));
    EXPECT_EQ(30, db.queryScalar("SELECT count10(name) FROM t"));

    std::string type, collation;
    bool notNull = false, primaryKey = false, autoIncrement = false;
    db.getTableColumnMetadata("t", "name", type, collation, notNull, primaryKey, autoIncrement);
    EXPECT_EQ("TEXT", type);
    EXPECT_EQ("REVERSED", collation);
    EXPECT_TRUE(notNull);
    EXPECT_FALSE(primaryKey);
    db.getTableColumnMetadata("t", "id", type, collation, notNull, primaryKey, autoIncrement);
    EXPECT_TRUE(primaryKey);
    EXPECT_TRUE(autoIncrement);
    EXPECT_THROW(db.getTableColumnMetadata("t", "nope", type, collation, notNull, primaryKey, autoIncrement),
                 LowLevelException);

    EXPECT_GT(db.getCacheUsed(), 0);
    db.releaseMemory();

    Counter counter;
    int calls = 0;
    // The handler fires about every 10 virtual machine instructions, so the query has to be long
    // enough to trigger it. The sum of 1 to 100000 is 100000 * 100001 / 2 = 5000050000, which
    // needs the 64-bit read.
    db.setProgressHandler(&counter, 10, &calls);
    EXPECT_EQ(5000050000LL, db.executeQuery("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n "
                                            "WHERE x < 100000) SELECT sum(x) FROM n").readInt64Column(0));
    EXPECT_GT(calls, 0);
    // A null listener removes the handler. db belongs to the fixture and outlives counter and
    // calls, so the handler must be gone before they are.
    db.setProgressHandler(nullptr, 0, nullptr);
    int before = calls;
    db.queryScalar("SELECT count(*) FROM t");
    EXPECT_EQ(before, calls);

    EXPECT_THROW(db.bindIntArrayToVirtualTable("t", {1, 2}), qrn::common::errors::NotImplementedException);
}

TEST_F(DatabaseTest, SecondErrorListenerIsRefused)
{
    struct Listener : SqlErrorListener {
        void onReadError(const std::string&) override {}
        void onWriteError(const std::string&) override {}
        void onCorruption(const std::string&) override {}
    } first, second;
    // There is one listener slot. Setting it while it is occupied returns false and keeps the
    // first listener; clearing returns false when it is already empty.
    EXPECT_TRUE(db.setSqlErrorListener(&first));
    EXPECT_FALSE(db.setSqlErrorListener(&second));
    EXPECT_TRUE(db.clearSqlErrorListener());
    EXPECT_FALSE(db.clearSqlErrorListener());
    EXPECT_TRUE(db.setSqlErrorListener(&second));
}

TEST_F(DatabaseTest, DummyQueryModeRunsPragmasDropsAndCloses)
{
    Database withDummy(false);
    std::string file = dir.file("dummy.db");
    withDummy.open(Database::fileUri(file), kCreate, "NORMAL", true);
    withDummy.executeSql("CREATE TABLE a(x); CREATE TABLE b(x); INSERT INTO a VALUES(1),(2)");
    Query rows = withDummy.executeQuery("SELECT x FROM a");
    // The query must stand on the first of its two rows here, otherwise the drop would meet no
    // statement in progress. That is why this check is an ASSERT.
    ASSERT_FALSE(rows.atEnd());
    // Suspending statements finalises the one in the middle of its rows, so
    // the schema change is not blocked by it.
    withDummy.dropTable("b");
    // Dropping b ended this query although it reads a, so callers must not keep using a Query
    // across dropTable.
    EXPECT_THROW(rows.step(), LowLevelException);
    withDummy.executePragma("cache_size = 100");
    EXPECT_EQ(100, withDummy.queryScalar("PRAGMA cache_size"));
    withDummy.resetDummyQuery();
    withDummy.close();
    EXPECT_EQ("a", sqliteCli(file, "SELECT name FROM sqlite_master"));
}

}}
