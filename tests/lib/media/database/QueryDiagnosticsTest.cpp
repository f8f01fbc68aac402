/*
 * Checks the log output of query timing, caught exceptions, query plans and opcodes. The fixture
 * routes the process-wide logging manager into a list of records and switches the process-wide
 * clock to manual time, so durations are exact and no test has to wait. Tests mostly compare the
 * cleaned texts, and turn to the raw records for level, logger name and colour. The SQL tests run
 * real SQLite databases, one of them with a function that moves the clock.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/logging/LogBackEnd.h"
#include "common/logging/LoggingManager.h"
#include "common/system/Clock.h"
#include "cppsqlite/Database.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/QueryDiagnostics.h"
#include "lib/media/database/QueryTimer.h"

#include "tests/support/TempDirs.h"

namespace qrn { namespace media { namespace database {

using qrn::common::logging::LogBackEnd;
using qrn::common::logging::LogConfig;
using qrn::common::logging::LoggingManager;
using qrn::common::logging::LogRecord;
using qrn::common::system::Clock;
using qrn::cppsqlite::Database;
using qrn::cppsqlite::LowLevelException;
using qrn::media::common::Loggable;

namespace {
struct Captured : LogBackEnd {
    void write(const LogRecord& record) override
    {
        // Appending to the vector is not thread-safe by itself, so writes from several threads
        // take turns here.
        std::lock_guard<std::mutex> guard(mutex);
        records.push_back(record);
    }
    std::mutex mutex;
    std::vector<LogRecord> records;
};

class QueryDiagnosticsTest : public ::testing::Test {
protected:
    QueryDiagnosticsTest() : loggable("qrn.media.test.Connection")
    {
        LogConfig config;
        // Low enough to let both levels seen in these tests, 1 and 4, reach the records.
        config.threshold = 1;
        LoggingManager::getInstance().init(config);
        LoggingManager::getInstance().setLogBackEnds({captured});
        Clock::useManualTime(1000);
    }
    ~QueryDiagnosticsTest() override
    {
        // Clock and back ends outlive the fixture, so both are reset here to keep manual time and
        // this capture out of later tests.
        Clock::useRealTime();
        LoggingManager::getInstance().setLogBackEnds({});
    }

    // The texts written, without colour sequences and line ends.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const LogRecord& r : captured->records) {
            std::string text = r.text;
            size_t esc;
            while ((esc = text.find('\033')) != std::string::npos) {
                // Removes everything from the escape character up to and including the next 'm'.
                // For "\033[31m" at position 0 the 'm' is at 4, so 5 characters go. Sequences have
                // to end in 'm' for this.
                text.erase(esc, text.find('m', esc) - esc + 1);
            }
            while (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            out.push_back(text);
        }
        return out;
    }

    std::shared_ptr<Captured> captured = std::make_shared<Captured>();
    Loggable loggable;
};
}

TEST_F(QueryDiagnosticsTest, TimerLogsFromTheBudgetOn)
{
    QueryTimer timer(&loggable, "Connection");
    timer.start();
    Clock::advance(499);
    timer.stop("checkpoint", 500);
    EXPECT_TRUE(texts().empty());
    Clock::advance(1);
    // The budget is inclusive: 499 msec stayed silent, 500 is logged. Stopping does not restart
    // the timer, so 20 msec later the next line reports 520.
    timer.stop("checkpoint", 500);
    Clock::advance(20);
    timer.stop("checkpoint", 500);
    EXPECT_EQ((std::vector<std::string>{"Connection::checkpoint: 500 msec", "Connection::checkpoint: 520 msec"}),
              texts());
}

TEST_F(QueryDiagnosticsTest, TimerSurvivesTickWrap)
{
    Clock::useManualTime(0xFFFFFFF0u);
    QueryTimer timer(&loggable, "Manager");
    timer.start();
    // The clock wraps to 0x10 here. Unsigned subtraction still gives 0x20, or 32 msec, which is
    // below the budget; with 400 more the total is 432.
    Clock::advance(0x20);
    timer.stop("openDatabase", 400);
    EXPECT_TRUE(texts().empty());
    Clock::advance(400);
    timer.stop("openDatabase", 400);
    EXPECT_EQ(std::vector<std::string>{"Manager::openDatabase: 432 msec"}, texts());
}

namespace {
// An SQL function that takes the given number of (manual) milliseconds.
void slow(sqlite3_context* context, int, sqlite3_value** values)
{
    Clock::advance(static_cast<uint32_t>(sqlite3_value_int(values[0])));
    // Returning 1 for each row makes the sum equal the row count, so a result of 3 also proves
    // that the query covered all rows.
    sqlite3_result_int(context, 1);
}
}

TEST_F(QueryDiagnosticsTest, SlowQueryOnARealFileIsLogged)
{
    qrn::test::TempDir dir;
    std::string path = dir.path() + "/media.db";
    {
        Database db;
        db.open(Database::fileUri(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "EXCLUSIVE", false);
        // Has to be registered on this connection before the queries that name it are prepared.
        db.createFunction("slow", 1, slow, nullptr, nullptr);
        db.executeSql("CREATE TABLE Files(Title TEXT); INSERT INTO Files VALUES('a'),('b'),('c')");
        QueryTimer timer(&loggable, "Connection");
        timer.start();
        // Three rows of 70 msec make 210, one below the budget of 211. With 71 msec each, the
        // second query takes 213 and is logged.
        EXPECT_EQ(3, db.queryScalar("SELECT sum(slow(70)) FROM Files"));
        timer.stop("fast enough", 211);
        // Without this restart the second measurement would include the first 210 msec.
        timer.start();
        EXPECT_EQ(3, db.queryScalar("SELECT sum(slow(71)) FROM Files"));
        timer.stop("CREATE INDEX FileTitleIndex", 211);
    }
    EXPECT_EQ(std::vector<std::string>{"Connection::CREATE INDEX FileTitleIndex: 213 msec"}, texts());
}

TEST_F(QueryDiagnosticsTest, CaughtExceptionsInTheirFixedForms)
{
    LowLevelException full(13, 13, "database or disk is full", "m.db");
    logCppSqliteException("ItemProcessor::importItem", full, &loggable);
    // An exception built from a text alone reports code 1000, and its trailing line end is trimmed
    // before the closing bracket.
    logCppSqliteExceptionHighlighted("X", LowLevelException("text\n", ""), &loggable);
    logException("PendingOperations::performOperation", std::runtime_error("Commit failed, issued Rollback.\r\n"),
                 &loggable);
    // A text of nothing but whitespace leaves empty brackets. The null logger is allowed and must
    // not lose the line.
    logExceptionHighlighted("Y", std::runtime_error("   \t\n"), nullptr);
    logUnknownException("Database::dropPageCache", nullptr);
    logUnknownExceptionHighlighted("Z", &loggable);
    EXPECT_EQ((std::vector<std::string>{
                  "ItemProcessor::importItem caught cppsqlite Exception 13 [[m.db]: database or disk is full (13, 13)]",
                  "X caught cppsqlite Exception 1000 [text]",
                  "PendingOperations::performOperation caught Exception [Commit failed, issued Rollback.]",
                  "Y caught Exception []",
                  "Database::dropPageCache caught unknown Exception",
                  "Z caught unknown Exception",
              }),
              texts());
    const auto& records = captured->records;
    // A call with a logger object writes at level 4 under that object's name. The one without,
    // record 4, falls back to "qrn.media.static" at level 1.
    EXPECT_EQ(4, records[0].level);
    EXPECT_EQ("qrn.media.test.Connection", records[0].logger);
    EXPECT_EQ(std::string::npos, records[0].text.find("\033[31m"));
    // Checked on the raw text, because texts() has already stripped the colour.
    EXPECT_NE(std::string::npos, records[1].text.find(Loggable::colourEscape(2)));
    EXPECT_EQ("qrn.media.static", records[4].logger);
    EXPECT_EQ(1, records[4].level);
    // The whole raw text is compared, which shows that it ends with one line end and carries no
    // colour.
    EXPECT_EQ("Database::dropPageCache caught unknown Exception\n", records[4].text);
}

TEST_F(QueryDiagnosticsTest, TrimRemovesOnlyTrailingWhitespace)
{
    // Leading and inner blanks stay; only the run at the end goes.
    EXPECT_EQ("  a b", trimTrailingWhitespace("  a b \t\r\n "));
    EXPECT_EQ("", trimTrailingWhitespace(" \n\t\r"));
    EXPECT_EQ("", trimTrailingWhitespace(""));
}

TEST_F(QueryDiagnosticsTest, QueryPlanAndOpcodesAreDumped)
{
    Database db;
    db.open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "NORMAL", true);
    db.executeSql("CREATE TABLE Files(Title TEXT); CREATE INDEX FileTitleIndex ON Files(Title)");
    logSqlQuery("Connection", "open", "SELECT 1");
    // Writes a heading and then a line per plan step, here just one. The index holds both Title
    // and rowid, so SQLite can answer from it without the table, hence COVERING.
    logQueryPlan(db, "Connection", "open", "SELECT rowid FROM Files WHERE Title = 'x'");
    std::vector<std::string> lines = texts();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("database::Connection::open: SQL Query [SELECT 1]", lines[0]);
    EXPECT_EQ("database::Connection::open: Query Plan [SELECT rowid FROM Files WHERE Title = 'x']", lines[1]);
    // Only the start is compared, as the numbers that follow are SQLite's own choice.
    EXPECT_EQ(0u, lines[2].find(" - SEARCH Files USING COVERING INDEX FileTitleIndex (Title=?) (selectid: "));

    captured->records.clear();
    logQueryOpcodes(db, "Connection", "open", "SELECT 1");
    lines = texts();
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ("   addr                         opcode p1 p2 p3                   p4 p5              comment", lines[1]);
    bool sawResultRow = false;
    for (const std::string& line : lines) {
        // ResultRow is the opcode that delivers a row, so a SELECT must contain it. Its address
        // may differ between SQLite versions, which is why the lines are searched.
        sawResultRow = sawResultRow || line.find(" ResultRow ") != std::string::npos;
    }
    EXPECT_TRUE(sawResultRow);
    // SQL that cannot be prepared reaches the caller as an exception; the dump does not swallow
    // it.
    EXPECT_THROW(logQueryPlan(db, "Connection", "open", "SELECT nope FROM nothing"), LowLevelException);
}

}}}
