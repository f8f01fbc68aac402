// Transactions, table checks and drops, table iteration and comparison on
// real files, checked with the sqlite3 tool.
#include <gtest/gtest.h>

#include <string>

#include "cppsqlite/Database.h"
#include "cppsqlite/LowLevelException.h"
#include "cppsqlite/TableInfo.h"
#include "cppsqlite/TableIterator.h"
#include "cppsqlite/WriteTransaction.h"
#include "SqliteTestSupport.h"

namespace qrn { namespace cppsqlite {

using qrn::common::types::SmartPtr;
using test::sqliteCli;

namespace {
// Every test gets a fresh database file and an open connection, and checks results through the
// sqlite3 tool, a separate process that sees only what has been committed to the file.
class SchemaTest : public ::testing::Test {
protected:
    // The plain VFS lets the sqlite3 tool look at the file while it is open.
    SchemaTest()
    {
        db.open(Database::fileUri(path, "unix"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "NORMAL", true);
    }

    // Member order matters: path is initialised from dir, and db, declared last, is destroyed
    // first, so the connection object is gone before the folder is deleted.
    test::TempDir dir;
    std::string path = dir.file("media.db");
    Database db;
};
}

TEST_F(SchemaTest, UncommittedTransactionRollsBackCommittedOneStays)
{
    db.executeSql("CREATE TABLE t(a)");
    {
        // The pointer leaves scope without a commit, and destroying the transaction is what has to
        // roll the insert back.
        SmartPtr<Database::WriteTransaction> transaction = db.createWriteTransaction();
        db.executeSql("INSERT INTO t VALUES(1)");
        // SQLite reports 0 here while a transaction is open, which proves that the constructor
        // sent its BEGIN at once.
        EXPECT_EQ(0, sqlite3_get_autocommit(db.getHandle()));
    }
    EXPECT_EQ("0", sqliteCli(path, "SELECT count(*) FROM t"));
    {
        Database::WriteTransaction transaction(db);
        db.executeSql("INSERT INTO t VALUES(2)");
        transaction.commit();
        // Statements after the commit run outside the transaction.
        db.executeSql("INSERT INTO t VALUES(3)");
    }
    // Row 1 was rolled back and row 2 committed. Row 3 was written after the commit while the
    // transaction object was still alive, so its destructor must not undo anything once commit has
    // run.
    EXPECT_EQ("2|3", sqliteCli(path, "SELECT group_concat(a, '|') FROM t"));
    EXPECT_EQ("ok", sqliteCli(path, "PRAGMA integrity_check"));
}

TEST_F(SchemaTest, TransactionOutlivingItsConnectionIsHarmless)
{
    db.executeSql("CREATE TABLE t(a)");
    SmartPtr<Database::WriteTransaction> transaction = db.createWriteTransaction();
    db.executeSql("INSERT INTO t VALUES(1)");
    // The insert is still pending when the connection goes away, so it must be lost and not
    // written by the close.
    db.close();
    // The transaction object is still valid but has no open connection to commit on, so it has to
    // report an error. Destroying it afterwards must do nothing more.
    EXPECT_THROW(transaction->commit(), LowLevelException);
    transaction.reset();
    EXPECT_EQ("0", sqliteCli(path, "SELECT count(*) FROM t"));
}

TEST_F(SchemaTest, BeginInsideATransactionFails)
{
    db.executeSql("BEGIN");
    try {
        // SQLite does not nest BEGIN, so the constructor throws and no object exists whose
        // destructor could end the outer transaction.
        Database::WriteTransaction nested(db);
        FAIL() << "nested BEGIN accepted";
    } catch (const LowLevelException& e) {
        EXPECT_EQ(SQLITE_ERROR, e.getCode());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("within a transaction"));
    }
    // The refused BEGIN leaves the outer transaction open. ROLLBACK would itself fail if it had
    // been ended.
    db.executeSql("ROLLBACK");
}

TEST_F(SchemaTest, HasTableCountsOnlyTables)
{
    EXPECT_FALSE(db.hasTable("Files", "main"));
    db.executeSql("CREATE TABLE Files(a); CREATE VIEW FilesView AS SELECT a FROM Files; "
                  "CREATE TEMP TABLE Scratch(x)");
    EXPECT_TRUE(db.hasTable("Files", "main"));
    EXPECT_FALSE(db.hasTable("FilesView", "main"));
    // The quote and the comment marks must be taken as part of a name to look for, which gives a
    // plain false and no SQL error.
    EXPECT_FALSE(db.hasTable("files'--", "main"));
    EXPECT_TRUE(db.hasTable("Scratch", "temp"));
    EXPECT_FALSE(db.hasTable("Scratch", "main"));
    // A schema name that is not an identifier throws, and so does an unknown schema. Only an
    // absent table in a known schema gives false.
    EXPECT_THROW(db.hasTable("Files", "main` WHERE 1; --"), LowLevelException);
    EXPECT_THROW(db.hasTable("Files", "nothere"), LowLevelException);
    // The view and the temporary table are left out, so Files alone is counted.
    EXPECT_EQ(1, db.tableCount("main"));
}

TEST_F(SchemaTest, DropsReachTheFile)
{
    db.executeSql("CREATE TABLE a(x); CREATE INDEX ax ON a(x); CREATE TEMP TABLE s(y)");
    // Dropping a table or index that does not exist is accepted silently, so callers need no check
    // beforehand.
    db.dropTable("missing");
    db.dropIndex("missing");
    db.dropIndex("ax");
    EXPECT_EQ("table|a", sqliteCli(path, "SELECT type, name FROM sqlite_master"));
    // The qualified name selects the temp schema, which the sqlite3 tool cannot see, so this drop
    // is checked through the connection itself.
    db.dropTable("temp.s");
    EXPECT_FALSE(db.hasTable("s", "temp"));
    db.dropTable("a");
    EXPECT_EQ("", sqliteCli(path, "SELECT name FROM sqlite_master"));
}

TEST_F(SchemaTest, DropWhileAQueryIsInItsRowsIsLocked)
{
    db.executeSql("CREATE TABLE a(x); INSERT INTO a VALUES(1),(2)");
    // executeQuery already stands on the first row, which keeps the statement running and the
    // table in use.
    Query rows = db.executeQuery("SELECT x FROM a");
    ASSERT_FALSE(rows.atEnd());
    try {
        db.dropTable("a");
        FAIL() << "dropped under a running query";
    } catch (const LowLevelException& e) {
        // SQLITE_LOCKED is a conflict inside one connection. A lock held by another connection
        // would give SQLITE_BUSY.
        EXPECT_EQ(SQLITE_LOCKED, e.getCode());
    }
    // The first step moves to the row with 2, the second runs past the end. After that the table
    // can be dropped.
    rows.step();
    rows.step();
    EXPECT_TRUE(rows.atEnd());
    rows.finalize();
    db.dropTable("a");
    EXPECT_FALSE(db.hasTable("a", "main"));
}

TEST_F(SchemaTest, IteratorWalksEveryTableOnce)
{
    // The index is there to show that the walk returns tables and skips other schema entries.
    db.executeSql("CREATE TABLE a(x); CREATE TABLE b(y); CREATE TABLE c(z); CREATE INDEX ia ON a(x)");
    TableIterator tables = db.getTableIterator("main");
    std::string names;
    while (tables.hasNext()) {
        names += tables.next().name();
    }
    EXPECT_EQ("abc", names);
    try {
        tables.next();
        FAIL() << "read past the last table";
    } catch (const LowLevelException& e) {
        // Reading past the end throws with the database path in front of the text, so hasNext has
        // to be asked before next.
        EXPECT_EQ("[" + path + "]: No further tables in this database!", std::string(e.what()));
    }
    // Unlike hasTable, an unknown or malformed schema name gives an empty walk and no exception.
    EXPECT_FALSE(db.getTableIterator("nothere").hasNext());
    EXPECT_FALSE(db.getTableIterator("bad name").hasNext());
}

TEST_F(SchemaTest, CopyingAnIteratorHandsTheWalkOver)
{
    db.executeSql("CREATE TABLE a(x); CREATE TABLE b(y)");
    TableIterator source = db.getTableIterator("main");
    EXPECT_EQ("a", source.next().name());
    // The copy takes over the position: source has already returned a, so the copy goes on with b
    // and source reports nothing more.
    TableIterator copy(source);
    EXPECT_FALSE(source.hasNext());
    ASSERT_TRUE(copy.hasNext());
    EXPECT_EQ("b", copy.next().name());
}

TEST_F(SchemaTest, TableNamesFromTheFileCannotChangeStatements)
{
    sqliteCli(path, "CREATE TABLE keep(x); INSERT INTO keep VALUES(1); "
                    "CREATE TABLE \"keep); DROP TABLE keep; --\"(\"c'\" integer)");
    TableIterator tables = db.getTableIterator("main");
    int count = 0;
    while (tables.hasNext()) {
        TableInfo info = tables.next();
        ++count;
        if (info.name() != "keep") {
            // The quote in the column name comes back unchanged, while the declared type integer
            // is reported in upper case.
            EXPECT_EQ("c'", info.columnName(0));
            EXPECT_EQ("INTEGER", info.columnType(0));
        }
    }
    EXPECT_EQ(2, count);
    EXPECT_EQ("1", sqliteCli(path, "SELECT x FROM keep"));
}

TEST_F(SchemaTest, TableDescriptionsReadAndCompare)
{
    // Table b equals a, c has one more column, and d differs only in the type of raw, because text
    // and TEXT are reported alike.
    db.executeSql("CREATE TABLE a(id integer NOT NULL DEFAULT 5, name text, raw);"
                  "CREATE TABLE b(id integer NOT NULL DEFAULT 5, name text, raw);"
                  "CREATE TABLE c(id integer NOT NULL DEFAULT 5, name text, raw, extra);"
                  "CREATE TABLE d(id integer NOT NULL DEFAULT 5, name TEXT, raw BLOB);"
                  "CREATE TABLE k(x, y, z, PRIMARY KEY(z, x))");
    TableInfo a = db.getTableInfo("a", "main");
    EXPECT_EQ(3u, a.columnCount());
    EXPECT_EQ("INTEGER", a.columnType(0));
    EXPECT_TRUE(a.column(0).notNull);
    EXPECT_EQ("5", a.column(0).defaultValue);
    EXPECT_EQ("TEXT", a.columnType(1));
    EXPECT_EQ("", a.columnType(2));
    EXPECT_EQ("raw", a.columnName(2));
    EXPECT_FALSE(a.isPrimaryKey(0));
    EXPECT_TRUE(a == db.getTableInfo("b", "main"));
    EXPECT_TRUE(a != db.getTableInfo("c", "main"));
    EXPECT_TRUE(a != db.getTableInfo("d", "main"));
    // PRIMARY KEY(z, x) covers columns 2 and 0. The set holds column indexes in ascending order,
    // so the order inside the key is not kept.
    EXPECT_EQ((std::set<uint32_t>{0, 2}), db.getTableInfo("k", "main").primaryKeyColumns());

    try {
        a.column(3);
        FAIL() << "column 3 found";
    } catch (const LowLevelException& e) {
        EXPECT_STREQ("Column index out-of-range!", e.what());
        // Code 1000 marks an error raised by the wrapper itself, not by SQLite. Table a has
        // columns 0 to 2, so 3 is the first invalid index.
        EXPECT_EQ(1000, e.getCode());
    }
    try {
        db.getTableInfo("nope", "main");
        FAIL() << "missing table described";
    } catch (const LowLevelException& e) {
        EXPECT_EQ("[" + path + "]: Table nope does not exist!", std::string(e.what()));
    }
}

}}
