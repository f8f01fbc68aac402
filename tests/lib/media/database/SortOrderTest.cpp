/*
 * Checks how SortOrder turns column constants into SQL names, typed key values and bind indexes,
 * with the built-in target active and without it. The helpers build an order and read it back
 * through getColumnCount and getColumnName, so the tests see the rowid that the active target puts
 * behind the columns. One test runs the resulting ORDER BY clause on a real SQLite database and
 * compares the rows with the sqlite3 tool's. The death tests pin the assertions that stop a wrong
 * call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cppsqlite/Database.h"
#include "lib/media/database/SortOrder.h"
#include "lib/media/database/TrackEntry.h"
#include "tests/cppsqlite/SqliteTestSupport.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::Database;
using qrn::cppsqlite::Query;
using qrn::cppsqlite::test::sqliteCli;
using qrn::cppsqlite::test::TempDir;

namespace {
std::vector<std::string> namesOf(const SortOrder& order)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < order.getColumnCount(); ++i) {
        names.push_back(order.getColumnName(i));
    }
    return names;
}

// The mode is set before the columns, so the orders built here also show that rowid stays behind
// columns added later.
SortOrder makeOrder(bool builtIn, std::vector<int> columns)
{
    SortOrder order;
    order.setBuiltInTargetActive(builtIn);
    for (int column : columns) {
        order.addColumn(column);
    }
    return order;
}

// With the built-in target active the clause holds at least rowid, even for no columns. A plain
// order needs one column, or nothing would follow ORDER BY.
std::string orderByOf(const SortOrder& order)
{
    std::string sql = " ORDER BY ";
    for (uint32_t i = 0; i < order.getColumnCount(); ++i) {
        sql += (i == 0 ? "" : ",") + order.getColumnName(i);
    }
    return sql;
}
}

TEST(SortOrderTest, ColumnNamesInBothModes)
{
    typedef std::vector<std::string> Names;
    SortOrder order = makeOrder(true, {SortOrder::SortColumnTrackNumber, SortOrder::SortColumnFileName});
    // The parentheses around Names{...} keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((Names{"TrackNumber", "Name", "rowid"}), namesOf(order));

    order.addColumn(SortOrder::SortColumnName);
    EXPECT_EQ((Names{"TrackNumber", "Name", "Title", "rowid"}), namesOf(order));
    order.setBuiltInTargetActive(false);
    EXPECT_EQ(3u, order.getColumnCount());
    // Switching off a second time must not take away another column: four names became three and
    // stay three.
    order.setBuiltInTargetActive(false);
    EXPECT_EQ(3u, order.getColumnCount());

    SortOrder plain = makeOrder(false, {SortOrder::SortColumnName, SortOrder::SortColumnID});
    EXPECT_EQ((Names{"Name", "ID"}), namesOf(plain));
    plain.setBuiltInTargetActive(true);
    // SortColumnID itself becomes rowid here and the closing rowid is still added, so the name
    // appears twice.
    EXPECT_EQ((Names{"Title", "rowid", "rowid"}), namesOf(plain));

    SortOrder copy = order;
    copy.clear();
    EXPECT_EQ(0u, copy.getColumnCount());
    EXPECT_FALSE(copy.isBuiltInTargetActive());
    EXPECT_EQ(3u, order.getColumnCount());
}

TEST(SortOrderTest, KeyValuesAndBindIndexesOfAnEntry)
{
    SortOrder order = makeOrder(true, {SortOrder::SortColumnReadability, SortOrder::SortColumnTrackNumber,
                                       SortOrder::SortColumnFileName});
    TrackEntry entry(42, "Title", "file.mp3", nullptr, {0, 0, 0, 7}, 2, 9);
    EXPECT_EQ(SortOrder::DataTypeInteger, order.getDataType(0));
    EXPECT_EQ(2, order.getDataTypeInt32(0, entry));
    EXPECT_EQ(9, order.getDataTypeInt32(1, entry));
    EXPECT_EQ(SortOrder::DataTypeText, order.getDataType(2));
    EXPECT_EQ("file.mp3", order.getDataTypeString(2, entry));
    EXPECT_EQ(42, order.getDataTypeInt32(3, entry));
    // Column i binds at i + 2, so the rowid in column 3 binds at 5. SQLite numbers parameters from
    // 1, which leaves index 1 outside the sort keys.
    EXPECT_EQ(2u, order.getBindIndex(0));
    EXPECT_EQ(5u, order.getBindIndex(3));

    // The column is called Name in this mode, yet its value is still the entry's title, not its
    // file name.
    SortOrder byName = makeOrder(false, {SortOrder::SortColumnName});
    EXPECT_EQ("Title", byName.getDataTypeString(0, entry));
}

// The rows in the order the sort order names, against the sqlite3 tool's
// rows for the ORDER BY clause written out by hand.
TEST(SortOrderTest, OrdersAgreeWithTheSqliteTool)
{
    TempDir dir;
    const std::string path = dir.file("order.sqlite");
    {
        Database db;
        db.open(Database::fileUri(path, "unix"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, "NORMAL",
                false);
        // The primary key spans two columns, so ID is no alias of rowid: rowid runs from 1 to 8
        // while ID runs from 0 to 7.
        db.executeSql("CREATE TABLE Files(DirectoryID INTEGER, ID INTEGER, Name TEXT, FileFlags INTEGER, "
                      "Title TEXT, TrackNumber INTEGER, PRIMARY KEY(DirectoryID,ID))");
        db.executeSql("CREATE TABLE Albums(ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT UNIQUE NOT NULL)");
        // Equal titles need the rowid to decide. SQLite's default comparison is binary and puts
        // 'B' before 'a', so "Title, rowid" gives rows 5, 2, 4, 7, 1, 6, 3, 8.
        const char* titles[] = {"b", "a", "c", "a", "B", "b", "a", "d"};
        for (int i = 0; i < 8; ++i) {
            db.executeSql("INSERT INTO Files VALUES(1," + std::to_string(i) + ",'f" + std::to_string((i * 5) % 8) +
                          ".mp3'," + std::to_string((i * 3) % 8) + ",'" + titles[i] + "'," + std::to_string(i % 3) + ")");
        }
        db.executeSql("INSERT INTO Albums(Name) VALUES('Zebra'),('apple'),('Mango'),('banana')");

        struct Case {
            const char* table;
            SortOrder order;
            const char* handWritten;
        } cases[] = {
            {"Files", makeOrder(true, {SortOrder::SortColumnName}), "Title, rowid"},
            {"Files", makeOrder(true, {SortOrder::SortColumnTrackNumber, SortOrder::SortColumnFileName}),
             "TrackNumber, Name, rowid"},
            {"Files", makeOrder(true, {SortOrder::SortColumnTrackNumber, SortOrder::SortColumnName}),
             "TrackNumber, Title, rowid"},
            {"Files", makeOrder(true, {}), "rowid"},
            {"Files", makeOrder(true, {SortOrder::SortColumnReadability, SortOrder::SortColumnName}),
             "FileFlags & 3, Title, rowid"},
            {"Albums", makeOrder(false, {SortOrder::SortColumnName}), "Name"},
            {"Albums", makeOrder(false, {SortOrder::SortColumnID}), "ID"},
        };
        for (const Case& c : cases) {
            std::string ours;
            // The query already stands on its first row when it is returned, so the loop reads
            // before it steps.
            for (Query rows = db.executeQuery(std::string("SELECT rowid FROM ") + c.table + orderByOf(c.order));
                 !rows.atEnd(); rows.step()) {
                ours += std::to_string(rows.readIntColumn(0)) + "\n";
            }
            // The loop above ends every row with a newline, while the tool's text comes back
            // without the last one.
            std::string reference =
                sqliteCli(path, std::string("SELECT rowid FROM ") + c.table + " ORDER BY " + c.handWritten + ";") +
                "\n";
            EXPECT_EQ(reference, ours) << c.handWritten;
            // Equal texts alone would not show that both sides returned all rows.
            EXPECT_EQ(c.table == std::string("Files") ? 8u : 4u,
                      static_cast<size_t>(std::count(ours.begin(), ours.end(), '\n')));
        }
        db.close();
    }
}

TEST(SortOrderDeathTest, BrokenCallsStop)
{
    SortOrder full = makeOrder(true, {SortOrder::SortColumnName, SortOrder::SortColumnTrackNumber,
                                      SortOrder::SortColumnFileName});
    EXPECT_EQ(4u, full.getColumnCount());
    EXPECT_DEATH(full.addColumn(SortOrder::SortColumnReadability), "m_ColumnCount < MaxSlotCount");
    SortOrder plain;
    // EXPECT_DEATH runs its statement in a child process, so plain is still empty here afterwards
    // and the track number becomes its column 0.
    EXPECT_DEATH(plain.addColumn(SortOrder::SortColumnMETADATA_START), "newcolumn < SortColumnMETADATA_START");
    plain.addColumn(SortOrder::SortColumnTrackNumber);
    // The track number has a column name only while the built-in target is active.
    EXPECT_DEATH(plain.getColumnName(0), "m_BuiltInTargetActive");
    TrackEntry entry;
    EXPECT_DEATH(plain.getDataTypeString(0, entry), "false");
}

}}}
