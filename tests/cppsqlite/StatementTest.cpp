/*
 * Exercises Statement and Query on an in-memory database: binding, stepping, reading fields, and
 * what happens once the underlying statement is gone. Query objects from executeQuery already
 * stand on their first row, while a Statement has to be stepped or executed first. Copies share
 * one handle to the SQLite statement, and closing the database finalises it for all holders, so
 * later calls throw. Code 1000 in the expected texts marks errors raised by the wrapper, other
 * codes come from SQLite.
 */
#include <gtest/gtest.h>

#include <string>

#include "cppsqlite/Database.h"
#include "cppsqlite/KeyedStatementCache.h"
#include "cppsqlite/LowLevelException.h"
#include "cppsqlite/VmHandlerBase.h"
#include "SqliteTestSupport.h"

namespace qrn { namespace cppsqlite {

namespace {
const int kStatementOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;


class StatementTest : public ::testing::Test {
protected:
    StatementTest()
    {
        // An in-memory database lives only as long as its connection, so every test starts with an
        // empty table.
        db.open(":memory:", kStatementOpenFlags, "NORMAL", true);
        db.executeSql("CREATE TABLE t(id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB)");
    }

    Database db;
};
}

TEST_F(StatementTest, BoundValuesReadBackWithTheirTypes)
{
    Statement insert = db.createStatement("INSERT INTO t(i, r, s, b) VALUES(?1, ?2, ?3, ?4)");
    // The leading zero byte shows that the blob is stored by its length and not cut like a C
    // string.
    const unsigned char bytes[] = {0, 1, 2, 255};
    // The value 1099511627776 does not fit into 32 bits, so a path through int would lose it.
    insert.bind_int64(1, 1LL << 40);
    insert.bind_double(2, 2.5);
    insert.bind_text(3, std::string("tail"));
    insert.bind_blob(4, bytes, sizeof bytes);
    EXPECT_EQ(1, insert.execute());
    // Without this the second row would take over r, s and b from the first, since a reset keeps
    // bound values. Cleared parameters are inserted as NULL.
    insert.clearBindings();
    insert.bind_int(1, -3);
    EXPECT_EQ(1, insert.execute());

    Query rows = db.executeQuery("SELECT i, r, s, b FROM t ORDER BY id");
    ASSERT_FALSE(rows.atEnd());
    EXPECT_EQ(4, rows.resultColumnCount());
    EXPECT_EQ(1LL << 40, rows.readInt64Column(0));
    // Column names are matched without regard to case: R finds r.
    EXPECT_DOUBLE_EQ(2.5, rows.readDoubleColumn("R"));
    EXPECT_EQ("tail", rows.readTextColumn("s"));
    int length = 0;
    const unsigned char* blob = rows.readBlobColumn(3, length);
    ASSERT_EQ(4, length);
    EXPECT_EQ(0, memcmp(bytes, blob, 4));
    // Reading the same field again in the same row returns the same pointer, whether it is asked
    // for by index or by name.
    EXPECT_EQ(blob, rows.readBlobColumn("b", length));
    EXPECT_EQ("INTEGER", rows.resultColumnTypeName(0));
    EXPECT_EQ("REAL", rows.resultColumnTypeName(1));
    EXPECT_EQ("TEXT", rows.resultColumnTypeName(2));
    EXPECT_EQ("BLOB", rows.resultColumnTypeName(3));
    EXPECT_EQ("TEXT", rows.resultColumnDeclType(2));
    EXPECT_EQ("s", rows.resultColumnName(2));

    rows.step();
    ASSERT_FALSE(rows.atEnd());
    EXPECT_EQ(-3, rows.readIntColumn("i"));
    EXPECT_EQ("NULL", rows.resultColumnTypeName(1));
    EXPECT_TRUE(rows.isResultColumnNull(2));
    EXPECT_EQ(SQLITE_NULL, rows.resultValueType("s"));
    rows.step();
    EXPECT_TRUE(rows.atEnd());
}

TEST_F(StatementTest, NullFieldsGiveTheDefaultsAsSpecified)
{
    db.executeSql("INSERT INTO t(i) VALUES(NULL)");
    Query row = db.executeQuery("SELECT i, r, s, b FROM t");
    // The second argument is what a NULL field yields.
    EXPECT_EQ(5, row.readIntColumn(0, 5));
    EXPECT_EQ(0, row.readIntColumn(0, 0));
    EXPECT_EQ(9, row.readInt64Column("i", 9));
    // A default this close to zero comes back as exactly 0.0, while 0.5 below is returned as
    // given.
    EXPECT_DOUBLE_EQ(0.0, row.readDoubleColumn(1, 0.000001));
    EXPECT_DOUBLE_EQ(0.5, row.readDoubleColumn(1, 0.5));
    EXPECT_EQ("none", row.readTextColumn(2, "none"));
    int length = -1;
    EXPECT_EQ(nullptr, row.readBlobColumn(3, length));
    // The length starts at -1 to prove that a NULL field sets it to 0.
    EXPECT_EQ(0, length);
    // A blob of zero bytes also gives a null pointer, so pointer and length cannot tell it from
    // NULL.
    EXPECT_EQ(nullptr, db.executeQuery("SELECT x''").readBlobColumn(0, length));
}

TEST_F(StatementTest, TextStopsAtTheFirstNul)
{
    // The stored bytes are A, NUL, B, C, and reading ends before the NUL.
    EXPECT_EQ("A", db.executeQuery("SELECT CAST(x'41004243' AS TEXT)").readTextColumn(0));
    Statement length = db.createStatement("SELECT length(?1)");
    length.bind_text(1, std::string("A\0BC", 4));
    length.step();
    // SQL length() counts the characters before the first NUL, so the four bytes passed in give 1.
    EXPECT_EQ(1, length.readIntColumn(0));
}

TEST_F(StatementTest, FieldIndexAndNameErrors)
{
    Query row = db.executeQuery("SELECT 1 AS name");
    EXPECT_EQ(0, row.resultColumnIndex("NAME"));
    // An unknown name gives -1 here, but an empty name throws. Reading a field by an unknown name
    // throws too, with the text for a bad index.
    EXPECT_EQ(-1, row.resultColumnIndex("absent"));
    test::expectLowLevel([&] { row.resultColumnIndex(""); }, 1000, "Invalid field name requested (1000, 0)");
    test::expectLowLevel([&] { row.readTextColumn("absent"); }, 1000, "Invalid field index requested (1000, 0)");
    test::expectLowLevel([&] { row.resultColumnType(1); }, 1000, "Invalid field index requested (1000, 0)");
    // The index is checked before the default is considered, so a default does not hide a wrong
    // index.
    test::expectLowLevel([&] { row.readIntColumn(-1, 7); }, 1000, "Invalid field index requested (1000, 0)");
}

TEST_F(StatementTest, DefaultQueryHasNoStatement)
{
    Query empty;
    EXPECT_TRUE(empty.atEnd());
    test::expectLowLevel([&] { empty.resultColumnCount(); }, 1000, "NULL Virtual Machine pointer (1000, 0)");
    Statement none;
    test::expectLowLevel([&] { none.bind_int(1, 1); }, 1000, "NULL Virtual Machine pointer (1000, 0)");
    // An object without a connection fails differently by call: binding reports the absent
    // statement, execute the closed database.
    test::expectLowLevel([&] { none.execute(); }, 1000, "Database not open (1000, 0)");
}

TEST_F(StatementTest, EmptySqlTextHasNoStatement)
{
    // SQLite compiles blank text to no statement and reports no error. The query is then simply at
    // its end, a scalar query has no value to return and throws, and a Statement throws on its
    // first step.
    EXPECT_TRUE(db.executeQuery("").atEnd());
    test::expectLowLevel([&] { db.queryScalar("  "); }, 1000, "Invalid scalar query (1000, 0)");
    Statement none = db.createStatement("");
    test::expectLowLevel([&] { none.step(); }, 1000, "NULL Virtual Machine pointer (1000, 0)");
}

TEST_F(StatementTest, ExecuteRefusesRowsAndStaysUsable)
{
    Statement select = db.createStatement("SELECT 1");
    // execute is for statements without rows, so a row counts as an error. Both numbers in the
    // text are SQLITE_ROW, 100.
    test::expectLowLevel([&] { select.execute(); }, SQLITE_ROW, "another row available (100, 100)");
    select.step();
    EXPECT_EQ(1, select.readIntColumn(0));

    Statement update = db.createStatement("UPDATE t SET i = 1 WHERE id = ?1");
    update.bind_int(1, 42);
    // The result is the number of changed rows. No row has id 42, so it is 0 and not an error.
    EXPECT_EQ(0, update.execute());
    test::expectLowLevel([&] { update.bind_int(2, 1); }, SQLITE_RANGE, "column index out of range (25, 25)");
}

TEST_F(StatementTest, ResetAndRestartRunTheStatementAgain)
{
    db.executeSql("INSERT INTO t(i) VALUES(1),(2)");
    Statement rows = db.createStatement("SELECT i FROM t ORDER BY i");
    // A new Statement reports the end because it has not been stepped yet.
    EXPECT_TRUE(rows.atEnd());
    rows.step();
    rows.step();
    EXPECT_EQ(2, rows.readIntColumn(0));
    // restart rewinds and steps in one call, so the first row can be read at once.
    rows.restart();
    EXPECT_FALSE(rows.atEnd());
    EXPECT_EQ(1, rows.readIntColumn(0));
    rows.reset();
    // After reset alone the flag already says that rows may follow, but a step is needed before
    // reading.
    EXPECT_FALSE(rows.atEnd());
    rows.step();
    EXPECT_EQ(1, rows.readIntColumn(0));
}

TEST_F(StatementTest, CopiesShareTheStatementButNotFlagOrBlobs)
{
    db.executeSql("INSERT INTO t(b) VALUES(x'0102'),(x'0304')");
    Query first = db.executeQuery("SELECT b FROM t ORDER BY id");
    int length = 0;
    const unsigned char* blob = first.readBlobColumn(0, length);
    // Both objects drive one SQLite statement. Two steps through second use up both rows, yet
    // first keeps its own end flag.
    Query second(first);
    second.step();
    second.step();
    EXPECT_TRUE(second.atEnd());
    EXPECT_FALSE(first.atEnd());
    // The first Query's cached copy outlives the shared statement's move.
    EXPECT_EQ(2, blob[1]);

    // The state carries over the flag of first, which is still false, although the shared
    // statement has run out of rows.
    QueryState state = first;
    Statement viaState(state);
    EXPECT_FALSE(viaState.atEnd());
    // Assigning an object its own state must not release the handle on the way.
    viaState = viaState.getState();
    EXPECT_EQ(state.handle, viaState.getState().handle);
}

TEST_F(StatementTest, ClosingFinalisesRegisteredStatements)
{
    Statement survivor = db.createStatement("INSERT INTO t(i) VALUES(?1)");
    Query rows = db.executeQuery("SELECT 1 UNION ALL SELECT 2");
    // Closing finalises the statements registered with the connection. The objects outside remain
    // usable as C++ objects, but hold a handle without a statement.
    db.close();
    EXPECT_FALSE(db.isOpen());
    test::expectLowLevel([&] { survivor.bind_int(1, 1); }, 1000, "NULL Virtual Machine pointer (1000, 0)");
    test::expectLowLevel([&] { rows.step(); }, 1000, "NULL Virtual Machine pointer (1000, 0)");
}

TEST_F(StatementTest, FinalizeWithoutForceKeepsIdleStatements)
{
    Statement idle = db.createStatement("SELECT 1 UNION ALL SELECT 2");
    // Without force, a statement that has not started is left alone and can still be stepped.
    idle.getState().handle->finalize(false);
    idle.step();
    EXPECT_EQ(1, idle.readIntColumn(0));
    // Now in the middle of its rows: finalised even without force.
    idle.getState().handle->finalize(false);
    test::expectLowLevel([&] { idle.step(); }, 1000, "NULL Virtual Machine pointer (1000, 0)");

    Statement forced = db.createStatement("SELECT 1");
    forced.finalize();
    test::expectLowLevel([&] { forced.step(); }, 1000, "NULL Virtual Machine pointer (1000, 0)");
}

TEST_F(StatementTest, FailedStepFinalisesTheStatement)
{
    db.executeSql("CREATE TABLE u(x UNIQUE); INSERT INTO u VALUES(1)");
    Statement insert = db.createStatement("INSERT INTO u VALUES(1)");
    try {
        // A failing step finalises the statement, so the object cannot be used again, as the bind
        // below shows.
        insert.step();
        FAIL() << "constraint not reported";
    } catch (const LowLevelException& e) {
        EXPECT_EQ(SQLITE_CONSTRAINT, e.getCode());
        EXPECT_EQ(SQLITE_CONSTRAINT_UNIQUE, e.getExtendedCode());
    }
    test::expectLowLevel([&] { insert.bind_int(1, 1); }, 1000, "NULL Virtual Machine pointer (1000, 0)");

    // execute only resets: the statement can run again.
    Statement again = db.createStatement("INSERT INTO u VALUES(?1)");
    again.bind_int(1, 1);
    // The failed execute resets the statement, which is what allows the next bind: SQLite refuses
    // to bind while a statement is running.
    EXPECT_THROW(again.execute(), LowLevelException);
    again.bind_int(1, 2);
    EXPECT_EQ(1, again.execute());
}

TEST_F(StatementTest, RegisteringTwiceIsFatal)
{
    Statement statement = db.createStatement("SELECT 1");
    // createStatement has already registered this handle, so a second link for it must end the
    // process. The death test runs in a child process, which leaves this one unharmed.
    EXPECT_DEATH(
        {
            DatabaseVMLinkPtr link(new DatabaseVMLink(statement.getState().handle.get(), &db));
            db.registerVm(link);
        },
        "Reregister for VM");
}

TEST_F(StatementTest, KeyedStatementCacheFindsLastPosition)
{
    KeyedStatementCache cache;
    EXPECT_EQ(nullptr, cache.get(1));
    EXPECT_EQ(KeyedStatementCache::NOT_FOUND, cache.indexOf(1));
    Statement* a = new Statement(db.createStatement("SELECT 1"));
    Statement* b = new Statement(db.createStatement("SELECT 2"));
    Statement* c = new Statement(db.createStatement("SELECT 3"));
    cache.add(1, a);
    // The same key may be added twice. The entries sit at positions 0 and 1, and lookups find the
    // later one.
    cache.add(1, b);
    EXPECT_EQ(1u, cache.indexOf(1));
    EXPECT_EQ(b, cache.get(1));
    // put replaces the entry that a lookup would find, so the position stays 1.
    cache.put(1, c);
    EXPECT_EQ(c, cache.get(1));
    EXPECT_EQ(1u, cache.indexOf(1));
    // An unknown key is appended, here at position 2. The stored null looks like an absent key to
    // get, and only indexOf tells the two apart.
    cache.put(2, nullptr);
    EXPECT_EQ(2u, cache.indexOf(2));
    EXPECT_EQ(nullptr, cache.get(2));
    c->step();
    EXPECT_EQ(3, c->readIntColumn(0));
}

}}
