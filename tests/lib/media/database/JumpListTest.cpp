/*
 * Builds jump lists over a small Files table and compares them with answers worked out apart from
 * the class under test. A jump list is built step by step: a step reads up to 500 rows of the
 * ordered list, stores the last row read as a target in a temporary table and passes the names of
 * the counted rows to a first-letter callback. TitleFilter supplies the SQL pieces and bindings
 * for those steps, and LetterCounter is the callback. The expected targets and letter pairs come
 * from a Python script that reads the same database file, or from plain LIMIT/OFFSET queries.
 * Further tests cover lookups of nearby targets, copying, clearing, failures, and a list with id
 * 0.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "cppsqlite/Statement.h"
#include "lib/media/database/IEntryQueryBuilder.h"
#include "lib/media/database/JumpList.h"
#include "lib/media/database/SortOrder.h"
#include "tests/cppsqlite/SqliteTestSupport.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::Query;
using qrn::cppsqlite::Statement;
using qrn::cppsqlite::test::run;
using qrn::cppsqlite::test::shellQuote;
using qrn::cppsqlite::test::TempDir;
using test::LogCapture;
using test::TestConnection;

namespace {
// The title list of a files table (rowid, Title, GenreID) in the default
// order (Title, rowid) or a sort order, optionally filtered by genre: the
// keyset queries of the media database's entry filter for titles.
class TitleFilter : public IEntryQueryBuilder {
public:
    // Keeps only a reference, so the connection has to outlive the filter.
    explicit TitleFilter(TestConnection& connection) : m_Connection(connection) {}

    // An empty condition lists every title.
    std::string condition;
    // The condition ends inside two open parentheses, as the condition of a
    // project type listed under a filter does.
    bool openParentheses = false;

    void prepareQueryInfo(QueryInformation& q, uint8_t targetTypeID, uint32_t minResultCount,
                          uint32_t maxResultCount, uint32_t resultSize, const SortOrder* sortOrder) override
    {
        // Starting from a default object drops whatever an earlier query left in q, such as a
        // reference. Callers therefore set fields like ReferenceDistance after this call, not
        // before it.
        q = QueryInformation();
        // The condition counts as one filter however many terms it joins with AND.
        q.FilterCount = condition.empty() ? 0 : 1;
        q.ForeignFilter = openParentheses;
        q.MinResultCount = minResultCount;
        q.MaxResultCount = maxResultCount;
        q.ResultSize = resultSize;
        q.TargetTypeID = targetTypeID;
        q.BuiltInTarget = true;
        q.TableName = "Files";
        q.IDColumn = "rowid";
        q.NameColumn = "Title";
        q.ExternalSortOrder = sortOrder;
    }

    TrackEntry getEntryDetail(const QueryInformation&, uint32_t entryID, bool) override
    {
        // A rowid that is gone yields a default TrackEntry instead of an error.
        // VanishedReferenceEndsTheBuild relies on this to see the build stop.
        Statement select = m_Connection.createStatement("SELECT rowid,Title,TrackNumber FROM Files WHERE rowid=?1");
        select.bind_int(1, static_cast<int>(entryID));
        select.step();
        if (select.atEnd()) {
            return TrackEntry();
        }
        return TrackEntry(static_cast<uint32_t>(select.readIntColumn(0)), select.readTextColumn(1), "", nullptr, {},
                          0, static_cast<uint32_t>(select.readIntColumn(2)));
    }

    void prepareFilterPart(const QueryInformation&, std::string& sql) override { sql += condition; }

    void prepareReferenceQueryPart(const QueryInformation& q, std::string& sql, uint32_t k) override
    {
        if (!q.UseReference) {
            return;
        }
        // Builds the keyset condition for the rows strictly past the reference. With Title,rowid,
        // direction 0 and k = 1 it gives "Title >= ?2 AND NOT (Title = ?2 AND rowid <= ?3)". With
        // a third column the middle term stays strict: "NOT (TrackNumber = ?2 AND Title < ?3)",
        // because rows equal in both columns are decided by the last term. Direction 1 mirrors the
        // operators for the rows before the reference.
        std::vector<std::string> columns = columnsOf(q);
        const char* op = q.ReferenceDirection == 0 ? " >" : " <";
        const char* opp = q.ReferenceDirection == 0 ? " <" : " >";
        size_t n = columns.size();
        // Column i uses parameter (i + 2) * k, so the numbering starts at 2k and ?1 stays free for
        // the offset of prepareLimitPart.
        sql += columns[0] + op + (n > 1 ? "=" : "") + " ?" + std::to_string(2 * k);
        for (size_t g = 1; g < n; ++g) {
            sql += " AND NOT (";
            for (size_t i = 0; i < g; ++i) {
                sql += columns[i] + " = ?" + std::to_string((i + 2) * k) + " AND ";
            }
            // Only the last column excludes equality as well, which drops the reference row itself
            // from the result.
            sql += columns[g] + opp + (g == n - 1 ? "=" : "") + " ?" + std::to_string((g + 2) * k) + ")";
        }
    }

    void prepareOrderPart(const QueryInformation& q, std::string& sql) override
    {
        // Ascending only; a caller that reads backwards writes its own ORDER BY with DESC. The
        // columns have to be those of the reference condition, or a batch would not continue where
        // the one before it ended.
        std::vector<std::string> columns = columnsOf(q);
        sql += " ORDER BY ";
        for (size_t i = 0; i < columns.size(); ++i) {
            sql += (i == 0 ? "" : ",") + columns[i];
        }
    }

    void prepareLimitPart(std::string& sql, uint32_t count, bool withOffset) override
    {
        sql += " LIMIT " + std::to_string(count) + (withOffset ? " OFFSET ?1" : "");
    }

    void bindReference(const QueryInformation& q, Statement& statement, uint32_t k) override
    {
        if (!q.UseReference) {
            return;
        }
        // The indexes have to meet the placeholders of prepareReferenceQueryPart for the same k:
        // title at 2k and rowid at 3k in the default order. With a sort order, getBindIndex(i)
        // takes the place of i + 2.
        const SortOrder* order = q.ExternalSortOrder;
        if (order == nullptr) {
            statement.bind_text(static_cast<int>(2 * k), q.Reference.getName());
            statement.bind_int(static_cast<int>(3 * k), static_cast<int>(q.Reference.getEntryID()));
            return;
        }
        for (uint32_t i = 0; i < order->getColumnCount(); ++i) {
            int index = static_cast<int>(order->getBindIndex(i) * k);
            // SQLite orders integers before text, so a number bound as text could compare wrongly
            // with an integer column expression. The type of the column picks the binding.
            if (order->getDataType(i) == SortOrder::DataTypeText) {
                statement.bind_text(index, order->getDataTypeString(i, q.Reference));
            } else {
                statement.bind_int(index, order->getDataTypeInt32(i, q.Reference));
            }
        }
    }

private:
    static std::vector<std::string> columnsOf(const QueryInformation& q)
    {
        // Single source of the column order for both the reference condition and ORDER BY. The
        // last column has to make rows unique, as rowid does here; otherwise rows equal to the
        // reference in each column would be skipped.
        if (q.ExternalSortOrder == nullptr) {
            return {"Title", "rowid"};
        }
        std::vector<std::string> columns;
        for (uint32_t i = 0; i < q.ExternalSortOrder->getColumnCount(); ++i) {
            columns.push_back(q.ExternalSortOrder->getColumnName(i));
        }
        return columns;
    }

    TestConnection& m_Connection;
};

// The first-letter count of the test: a pair at every change of the
// upper-cased first character; records the start positions it was given
// and how many names came with each call.
struct LetterCounter {
    // Both vectors get one element per call, so their length is also the number of calls.
    std::vector<uint32_t> starts;
    std::vector<size_t> sizes;

    static void count(void* context, std::vector<LetterPair>& table, uint32_t start, std::vector<std::string> names)
    {
        // A plain function pointer has no object, so the counter travels as the context given to
        // setFirstLetterCountFunction.
        LetterCounter* self = static_cast<LetterCounter*>(context);
        self->starts.push_back(start);
        self->sizes.push_back(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            uint32_t letter = names[i].empty() ? 0 : static_cast<uint32_t>(toupper(names[i][0]));
            // Comparing with the last pair of the whole table, not of this call, keeps a letter
            // that runs on over a batch border from getting a second pair. Alpha, Bravo, Charlie
            // from start 0 give (65,0), (66,1), (67,2). An empty name counts as letter 0.
            if (table.empty() || table.back().letter != letter) {
                table.push_back(LetterPair{letter, start + static_cast<uint32_t>(i)});
            }
        }
    }
};

const uint8_t kTitles = 0;
// The id becomes part of the table name, here temp.JumpList7. Id 0 would make a list that is not
// operational.
const uint32_t kListId = 7;

// Gives each test an empty Files table in a fresh database file, with the letter counter installed
// before a list is stepped. Stepping without such a function stops the process, as BrokenCallsStop
// shows.
class JumpListTest : public ::testing::Test {
protected:
    JumpListTest() : path(dir.file("media.sqlite")), connection(path), filter(connection)
    {
        connection.setFirstLetterCountFunction(&LetterCounter::count, &letters);
        connection.executeSql("CREATE TABLE Files(Title TEXT, TrackNumber INTEGER, GenreID INTEGER)");
    }

    // rows titles from a fixed pseudo-random sequence, inserted out of
    // order, with repeated titles and lower-case and digit initials.
    void fill(uint32_t rows)
    {
        // 42 usable characters: 26 capitals, 6 small letters and 10 digits; the modulo keeps the
        // index off the terminating zero. The unsigned arithmetic wraps, so the rows are the same
        // on each run. The first round gives r = 84438, hence index 18 'S', index 36 '4' and 84438
        // % 7 = 4: title "S44", track number 3, genre 2.
        const char initials[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcxyz0123456789";
        uint32_t seed = 12345;
        // One transaction around the inserts saves a commit per row, and it has to be committed
        // before pythonBuild reads the file from another process.
        connection.beginTransaction();
        for (uint32_t i = 0; i < rows; ++i) {
            seed = seed * 1103515245u + 12345u;
            uint32_t r = (seed >> 8) % 100000;
            std::string title = std::string(1, initials[r % 42]) + initials[(r / 42) % 42] + std::to_string(r % 7);
            connection.executeSql("INSERT INTO Files VALUES('" + title + "'," + std::to_string(r % 13) + "," +
                                  std::to_string(r % 4) + ")");
        }
        connection.commitTransaction(false);
    }

    // Steps until the build is complete; returns each step's result.
    std::vector<int> build(JumpList& list, uint32_t entryCount, const SortOrder* order = nullptr)
    {
        // The limit of 100 steps turns a build that never completes into a failed comparison
        // instead of an endless loop.
        std::vector<int> results;
        while (!list.isJumpListFull() && results.size() < 100) {
            results.push_back(list.stepCreateJumpTarget(filter, kTitles, entryCount, order));
        }
        return results;
    }

    std::map<int, uint32_t> targets(uint32_t id = kListId)
    {
        // Read through the test's own connection, because a temporary table is invisible to other
        // connections. The key is signed since a position of -1 is possible, when no row has
        // passed the filter yet.
        std::map<int, uint32_t> rows;
        for (Query q = connection.executeQuery("SELECT TargetRow,ReferenceID FROM temp.JumpList" +
                                               std::to_string(id) + " ORDER BY TargetRow");
             !q.atEnd(); q.step()) {
            rows[q.readIntColumn(0)] = static_cast<uint32_t>(q.readIntColumn(1));
        }
        return rows;
    }

    std::string letterText(const std::vector<LetterPair>& table)
    {
        // Prints the same line format as the Python script, so both sides compare as text and a
        // failure shows the differing lines.
        std::ostringstream out;
        for (const LetterPair& pair : table) {
            out << "letter " << pair.letter << " " << pair.position << "\n";
        }
        return out.str();
    }

    std::string targetText(const std::map<int, uint32_t>& rows)
    {
        // The map iterates in ascending order, -1 first, which matches sorted(targets) in the
        // script.
        std::ostringstream out;
        for (const auto& row : rows) {
            out << "target " << row.first << " " << row.second << "\n";
        }
        return out.str();
    }

    // The build worked out independently by python3's sqlite3 on the same
    // file: batches of 500 rows of the whole ordered table (or the filtered
    // list at once outside batch mode), a target at the last counted
    // position with the id of the last row read, and the letter pairs.
    std::string pythonBuild(const std::string& orderBy, const std::string& condition, bool batch)
    {
        // In batch mode the condition is selected as a column, not used as WHERE: batches are cut
        // from the whole table and only passing rows raise the count. A later batch without a
        // passing row overwrites the target at the same position, since the dictionary key is the
        // count minus one. Example: 1234 unfiltered rows give the keys 499, 999 and 1233. Outside
        // batch mode the batch size is the list length, at least 1 because range() rejects a step
        // of 0.
        std::string script =
            "import sqlite3, sys\n"
            "db = sqlite3.connect(sys.argv[1])\n"
            "cond, order, batch = sys.argv[2], sys.argv[3], sys.argv[4] == '1'\n"
            "passes = ('(' + cond + ')') if cond else '1'\n"
            "where = '' if (batch or not cond) else ' WHERE ' + cond\n"
            "rows = db.execute('SELECT ' + passes + ',rowid,Title FROM Files' + where + ' ORDER BY ' + order)"
            ".fetchall()\n"
            "size = 500 if batch else max(len(rows), 1)\n"
            "targets, letters, counted = {}, [], 0\n"
            "for b in range(0, len(rows), size):\n"
            "    for ok, rid, title in rows[b:b + size]:\n"
            "        if ok:\n"
            "            l = ord(title[0].upper()) if title else 0\n"
            "            if not letters or letters[-1][0] != l:\n"
            "                letters.append((l, counted))\n"
            "            counted += 1\n"
            "    targets[counted - 1] = rows[min(b + size, len(rows)) - 1][1]\n"
            "for k in sorted(targets):\n"
            "    print('target', k, targets[k])\n"
            "for l, p in letters:\n"
            "    print('letter', l, p)\n";
        int status = 0;
        // The argument order has to match sys.argv in the script: path, condition, order, batch
        // flag. Targets are printed before letters, so callers join targetText and letterText in
        // that order.
        std::string out = run("python3 -c " + shellQuote(script) + " " + shellQuote(path) + " " +
                                  shellQuote(condition) + " " + shellQuote(orderBy) + " " + (batch ? "1" : "0"),
                              &status);
        EXPECT_EQ(0, status);
        return out;
    }

    // The rowids of the ordered list from position first on, count of them.
    std::vector<uint32_t> listRows(uint32_t first, uint32_t count)
    {
        // Counts positions with OFFSET and no reference, which makes it an independent check on
        // rows found by way of a target.
        std::vector<uint32_t> ids;
        for (Query q = connection.executeQuery("SELECT rowid FROM Files ORDER BY Title,rowid LIMIT " +
                                               std::to_string(count) + " OFFSET " + std::to_string(first));
             !q.atEnd(); q.step()) {
            ids.push_back(static_cast<uint32_t>(q.readIntColumn(0)));
        }
        return ids;
    }

    // Declaration order matters: path is made from dir, connection from path and filter from
    // connection. Destruction runs the other way, so the connection goes before the directory
    // object.
    LogCapture log;
    TempDir dir;
    std::string path;
    TestConnection connection;
    TitleFilter filter;
    LetterCounter letters;
};
}

TEST_F(JumpListTest, UnfilteredListIsBuiltInBatchesOf500)
{
    // 1234 rows make batches of 500, 500 and 234. The fourth step finds nothing after the last row
    // and returns 0; it adds no target and does not call the letter counter.
    fill(1234);
    JumpList list(connection, kListId);
    list.setStopOnCharacterSwitch(true);
    EXPECT_FALSE(list.isJumpListFull());
    EXPECT_EQ((std::vector<int>{1, 1, 1, 0}), build(list, 1234));

    std::map<int, uint32_t> rows = targets();
    ASSERT_EQ((std::vector<int>{499, 999, 1233}),
              (std::vector<int>{rows.begin()->first, std::next(rows.begin())->first, rows.rbegin()->first}));
    EXPECT_EQ(listRows(499, 1)[0], rows[499]);
    EXPECT_EQ(listRows(1233, 1)[0], rows[1233]);
    EXPECT_EQ((std::vector<uint32_t>{0, 500, 1000}), letters.starts);
    EXPECT_EQ((std::vector<size_t>{500, 500, 234}), letters.sizes);
    EXPECT_EQ(1234u, list.getAnalyzedCount());

    EXPECT_EQ(pythonBuild("Title,rowid", "", true), targetText(rows) + letterText(list.getLetterTable()));

    // Every letter pair is handed out once the build is complete.
    std::vector<LetterPair> out(100);
    // The last argument restarts the hand-out at the first pair.
    uint32_t n = list.getLetterMatchingIndexes(out.data(), 100, true);
    EXPECT_EQ(list.getLetterTable().size(), n);
    EXPECT_EQ(0u, out[0].position);
}

TEST_F(JumpListTest, SortOrderListAgreesWithPython)
{
    // Only two columns are added, yet the expected order ends in rowid, which breaks ties between
    // equal track numbers and titles. The letters start over within each track number, so the same
    // letter can have several pairs.
    fill(1100);
    SortOrder order;
    order.setBuiltInTargetActive(true);
    order.addColumn(SortOrder::SortColumnTrackNumber);
    order.addColumn(SortOrder::SortColumnName);
    JumpList list(connection, kListId);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 0}), build(list, 1100, &order));
    EXPECT_EQ(pythonBuild("TrackNumber,Title,rowid", "", true),
              targetText(targets()) + letterText(list.getLetterTable()));
}

TEST_F(JumpListTest, SmallFilteredListIsReadWhole)
{
    fill(1234);
    filter.condition = "GenreID=1 AND TrackNumber<5";
    uint32_t count = static_cast<uint32_t>(connection.queryScalar("SELECT COUNT(*) FROM Files WHERE " +
                                                                  filter.condition));
    // Below 500 entries the list is read with the filter in one step; the lower bound makes sure
    // the filter leaves a meaningful number of rows.
    ASSERT_LT(count, 500u);
    ASSERT_GT(count, 50u);
    JumpList list(connection, kListId);
    EXPECT_EQ((std::vector<int>{1, 0}), build(list, count));
    EXPECT_EQ((std::vector<size_t>{count}), letters.sizes);
    EXPECT_EQ(pythonBuild("Title,rowid", filter.condition, false),
              targetText(targets()) + letterText(list.getLetterTable()));
}

TEST_F(JumpListTest, LargeFilteredListCountsOnlyPassingRows)
{
    // fill() gives genres 0 to 3 only, so genre 9 marks exactly the 100 rows updated here. The
    // entry count of 600 passed below is what selects batch mode; the number of passing rows does
    // not.
    fill(1234);
    // Only positions 1000 to 1099 of the list pass the filter.
    connection.executeSql("UPDATE Files SET GenreID=9 WHERE rowid IN "
                          "(SELECT rowid FROM Files ORDER BY Title,rowid LIMIT 100 OFFSET 1000)");
    filter.condition = "GenreID=9";
    JumpList list(connection, kListId);
    EXPECT_EQ(1, list.stepCreateJumpTarget(filter, kTitles, 600, nullptr));
    // No entry passed yet: position -1, with the last row read.
    EXPECT_EQ((std::map<int, uint32_t>{{-1, listRows(499, 1)[0]}}), targets());
    // The second batch has no passing row either, so its target replaces the one at -1 instead of
    // adding a row.
    EXPECT_EQ(1, list.stepCreateJumpTarget(filter, kTitles, 600, nullptr));
    EXPECT_EQ((std::map<int, uint32_t>{{-1, listRows(999, 1)[0]}}), targets());
    // The third batch holds the 100 passing rows: the count goes from 0 to 100 and the target
    // lands at 99, but its id is that of the last row read, position 1233. The starts are 0 three
    // times because nothing was counted before the third batch.
    EXPECT_EQ((std::vector<int>{1, 0}), build(list, 600));
    EXPECT_EQ((std::map<int, uint32_t>{{-1, listRows(999, 1)[0]}, {99, listRows(1233, 1)[0]}}), targets());
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), letters.starts);
    EXPECT_EQ(pythonBuild("Title,rowid", filter.condition, true),
              targetText(targets()) + letterText(list.getLetterTable()));
}

TEST_F(JumpListTest, ConditionWithOpenParenthesesIsClosed)
{
    fill(1234);
    // Two parentheses are left open here, and openParentheses reaches the list as ForeignFilter so
    // that it closes them. The closed form below selects the same rows for the count and for
    // Python.
    filter.condition = "+(rowid IN (SELECT rowid FROM Files WHERE GenreID=1";
    filter.openParentheses = true;
    const std::string closed = "rowid IN (SELECT rowid FROM Files WHERE GenreID=1)";
    uint32_t count = static_cast<uint32_t>(connection.queryScalar("SELECT COUNT(*) FROM Files WHERE " + closed));
    ASSERT_LT(count, 500u);
    // An entry count of 500 is enough for batch mode, while count is below it and gives the read
    // in one go. Both rounds can use the same list id because the first list drops its table when
    // it goes out of scope.
    for (bool batch : {true, false}) {
        JumpList list(connection, kListId);
        build(list, batch ? 500 : count);
        EXPECT_EQ(pythonBuild("Title,rowid", closed, batch), targetText(targets()) + letterText(list.getLetterTable()))
            << batch;
    }
}

TEST_F(JumpListTest, VanishedReferenceEndsTheBuild)
{
    fill(1234);
    JumpList list(connection, kListId);
    EXPECT_EQ(1, list.stepCreateJumpTarget(filter, kTitles, 1234, nullptr));
    // Removes the row the next batch would continue from. Without it there is no place to resume,
    // so the step returns 0 and the list counts as complete with the one target it has.
    connection.executeSql("DELETE FROM Files WHERE rowid=" + std::to_string(targets()[499]));
    EXPECT_EQ(0, list.stepCreateJumpTarget(filter, kTitles, 1233, nullptr));
    EXPECT_TRUE(list.isJumpListFull());
    EXPECT_EQ(1u, targets().size());
    EXPECT_EQ(1u, letters.starts.size());
}

TEST_F(JumpListTest, FailingStepIsLoggedAndEndsTheBuild)
{
    fill(600);
    JumpList list(connection, kListId);
    EXPECT_EQ(1, list.stepCreateJumpTarget(filter, kTitles, 600, nullptr));
    // Changing the condition between two steps makes the second query fail while it is prepared.
    // The exception stays inside the step: it is logged with SQLite's generic error code 1, and
    // the first target is kept.
    filter.condition = "NoSuchColumn=1";
    EXPECT_EQ(0, list.stepCreateJumpTarget(filter, kTitles, 600, nullptr));
    EXPECT_TRUE(list.isJumpListFull());
    EXPECT_EQ(1u, targets().size());
    ASSERT_EQ(1u, log.texts().size());
    EXPECT_EQ(0u, log.texts()[0].find("JumpList::stepCreateJumpTarget caught cppsqlite Exception 1 ["));
    EXPECT_NE(std::string::npos, log.texts()[0].find("no such column: NoSuchColumn"));
}

TEST_F(JumpListTest, NearestTargetBecomesTheReference)
{
    fill(1234);
    JumpList list(connection, kListId);
    build(list, 1234);

    struct Case {
        uint32_t first, last, distance;
        uint32_t expectDistance, expectDirection, targetRow;
    } cases[] = {
        {700, 761, 700, 200, 0, 499},
        {960, 985, 960, 13, 1, 999},
        // The current reference is nearer than any target.
        {700, 761, 150, 150, 0, 0},
    };
    for (const Case& c : cases) {
        QueryInformation q;
        filter.prepareQueryInfo(q, kTitles, 0, 25, 1234, nullptr);
        q.ReferenceDistance = c.distance;
        list.getNearestJumpEntryByBound(filter, q, c.first, c.last);
        EXPECT_EQ(c.expectDistance, q.ReferenceDistance);
        EXPECT_EQ(c.targetRow != 0, q.UseReference);
        if (c.targetRow == 0) {
            continue;
        }
        EXPECT_EQ(c.expectDirection, q.ReferenceDirection);
        EXPECT_EQ(listRows(c.targetRow, 1)[0], q.Reference.getEntryID());
        // The page read from the reference is the wanted range.
        q.Descending = q.ReferenceDirection == 1;
        QueryInformation page = q;
        std::string sql = "SELECT rowid FROM Files WHERE ";
        filter.prepareReferenceQueryPart(page, sql, 1);
        sql += q.Descending ? " ORDER BY Title DESC,rowid DESC" : " ORDER BY Title,rowid";
        uint32_t skip = q.ReferenceDistance;
        uint32_t count = c.last - c.first + 1;
        // Read backwards, the first row after the skipped ones is the end of the range, so one row
        // is enough to check it.
        filter.prepareLimitPart(sql, q.Descending ? 1 : count, true);
        Statement select = connection.createStatement(sql);
        select.bind_int(1, static_cast<int>(skip));
        filter.bindReference(page, select, 1);
        select.step();
        ASSERT_FALSE(select.atEnd());
        EXPECT_EQ(listRows(q.Descending ? c.last : c.first, 1)[0], static_cast<uint32_t>(select.readIntColumn(0)));
    }
}

TEST_F(JumpListTest, JumpEntryBeforeAReference)
{
    fill(1234);
    JumpList list(connection, kListId);
    build(list, 1234);
    struct Case {
        uint32_t position;
        // The target has to lie strictly before the reference: position 999 is itself a target and
        // still gives 499. Position 300 has none before it and gives 0 for both results.
        uint32_t targetRow;
    } cases[] = {{1100, 999}, {999, 499}, {1233, 999}, {300, 0}};
    for (const Case& c : cases) {
        QueryInformation q;
        filter.prepareQueryInfo(q, kTitles, 0, 25, 1234, nullptr);
        q.Reference = filter.getEntryDetail(q, listRows(c.position, 1)[0], false);
        // Both start at 1, so a zero afterwards shows that the call wrote it.
        uint32_t referenceID = 1, targetRow = 1;
        list.getJumpEntryBefore(filter, q, referenceID, targetRow);
        EXPECT_EQ(c.targetRow, targetRow) << c.position;
        EXPECT_EQ(c.targetRow == 0 ? 0u : listRows(c.targetRow, 1)[0], referenceID) << c.position;
    }
}

TEST_F(JumpListTest, LettersAreHandedOutInPiecesOnceComplete)
{
    const char* titles[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Eve"};
    for (const char* title : titles) {
        connection.executeSql(std::string("INSERT INTO Files VALUES('") + title + "',1,1)");
    }
    JumpList list(connection, kListId);
    std::vector<LetterPair> out(8);
    // Without the stop option nothing is handed out.
    build(list, 6);
    // Echo and Eve share a pair, so six titles give five letters. They are collected even without
    // the stop option, but not handed out.
    EXPECT_EQ(5u, list.getLetterTable().size());
    EXPECT_EQ(0u, list.getLetterMatchingIndexes(out.data(), 3, true));

    list.clearJumpList();
    EXPECT_TRUE(targets().empty());
    EXPECT_TRUE(list.getLetterTable().empty());
    list.setStopOnCharacterSwitch(true);
    EXPECT_EQ(1, list.stepCreateJumpTarget(filter, kTitles, 6, nullptr));
    EXPECT_EQ(0u, list.getLetterMatchingIndexes(out.data(), 3, false));
    // The first step has read the six rows, but only this one finds the end and completes the
    // list; until then no letters are handed out.
    EXPECT_EQ(0, list.stepCreateJumpTarget(filter, kTitles, 6, nullptr));

    // A capacity of zero or a null buffer returns 0 and leaves the position alone: the next call
    // still begins at A. The pieces are then A to C, D and E, and nothing.
    EXPECT_EQ(0u, list.getLetterMatchingIndexes(out.data(), 0, false));
    EXPECT_EQ(0u, list.getLetterMatchingIndexes(nullptr, 3, false));
    ASSERT_EQ(3u, list.getLetterMatchingIndexes(out.data(), 3, false));
    EXPECT_EQ(uint32_t('A'), out[0].letter);
    EXPECT_EQ(2u, out[2].position);
    ASSERT_EQ(2u, list.getLetterMatchingIndexes(out.data(), 3, false));
    EXPECT_EQ(uint32_t('E'), out[1].letter);
    EXPECT_EQ(4u, out[1].position);
    EXPECT_EQ(0u, list.getLetterMatchingIndexes(out.data(), 3, false));
    ASSERT_EQ(1u, list.getLetterMatchingIndexes(out.data(), 1, true));
    EXPECT_EQ(uint32_t('A'), out[0].letter);
}

TEST_F(JumpListTest, StopOptionNeedsAFirstLetterFunction)
{
    // With no function to count letters the option stays off, even when it is asked for.
    connection.setFirstLetterCountFunction(nullptr, nullptr);
    JumpList list(connection, kListId);
    list.setStopOnCharacterSwitch(true);
    EXPECT_FALSE(list.getStopOnCharacterSwitch());
}

TEST_F(JumpListTest, NotOperationalListIsCompleteAndInert)
{
    fill(10);
    // Id 0 gives a list without a table. It reports itself complete, so a build loop ends at once,
    // and lookups leave the query unchanged or return zeros.
    JumpList list(connection, 0);
    EXPECT_FALSE(list.isOperational());
    EXPECT_TRUE(list.isJumpListFull());
    list.setStopOnCharacterSwitch(true);
    LetterPair out[2];
    EXPECT_EQ(0u, list.getLetterMatchingIndexes(out, 2, true));
    QueryInformation q;
    filter.prepareQueryInfo(q, kTitles, 0, 25, 10, nullptr);
    q.ReferenceDistance = 5;
    list.getNearestJumpEntryByBound(filter, q, 5, 9);
    EXPECT_EQ(5u, q.ReferenceDistance);
    EXPECT_FALSE(q.UseReference);
    uint32_t referenceID = 1, targetRow = 1;
    list.getJumpEntryBefore(filter, q, referenceID, targetRow);
    EXPECT_EQ(0u, referenceID + targetRow);
    list.clearJumpList();
    EXPECT_TRUE(list.isJumpListFull());
    EXPECT_EQ(0, connection.queryScalar("SELECT COUNT(*) FROM sqlite_temp_master"));
}

TEST_F(JumpListTest, CopyTakesOverTargetsAndLettersByTheStopOption)
{
    fill(1234);
    JumpList source(connection, kListId);
    source.setStopOnCharacterSwitch(true);
    build(source, 1234);

    JumpList withLetters(connection, 8);
    withLetters.setStopOnCharacterSwitch(true);
    withLetters.copy(source);
    EXPECT_EQ(targets(kListId), targets(8));
    EXPECT_TRUE(withLetters.isJumpListFull());
    EXPECT_EQ(source.getLetterTable().size(), withLetters.getLetterTable().size());
    EXPECT_EQ(1234u, withLetters.getAnalyzedCount());

    JumpList withoutLetters(connection, 9);
    // With the stop option off, copy() takes the three targets but leaves the letters behind.
    withoutLetters.copy(source);
    EXPECT_EQ(3u, targets(9).size());
    EXPECT_TRUE(withoutLetters.getLetterTable().empty());

    JumpList inert(connection, 0);
    // Copying from a list that is not operational empties the target list and makes it incomplete,
    // so it has to be built again.
    withLetters.copy(inert);
    EXPECT_TRUE(targets(8).empty());
    EXPECT_FALSE(withLetters.isJumpListFull());
    EXPECT_TRUE(withLetters.getLetterTable().empty());
}

TEST_F(JumpListTest, TableLivesWithTheJumpList)
{
    {
        JumpList list(connection, 12);
        EXPECT_EQ(1, connection.queryScalar("SELECT COUNT(*) FROM sqlite_temp_master WHERE name='JumpList12'"));
    }
    EXPECT_EQ(0, connection.queryScalar("SELECT COUNT(*) FROM sqlite_temp_master WHERE name='JumpList12'"));
}

TEST_F(JumpListTest, BrokenCallsStop)
{
    // EXPECT_DEATH runs the statement in a child process and matches the message on stderr, so
    // this process carries on with its objects unchanged.
    JumpList inert(connection, 0);
    EXPECT_DEATH(inert.stepCreateJumpTarget(filter, kTitles, 1, nullptr), "isOperational");
    JumpList list(connection, kListId);
    QueryInformation q;
    q.MaxResultCount = 500;
    q.ReferenceDistance = 1;
    EXPECT_DEATH(list.getNearestJumpEntryByBound(filter, q, 0, 1), "MaxResultCount < JumpRange");
    connection.executeSql("INSERT INTO Files VALUES('A',1,1)");
    connection.setFirstLetterCountFunction(nullptr, nullptr);
    EXPECT_DEATH(list.stepCreateJumpTarget(filter, kTitles, 1, nullptr), "countLetters != nullptr");
}

}}}
