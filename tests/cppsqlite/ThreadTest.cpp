// One connection used from several threads at once, and closed while other
// threads still hold and step its statements.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cppsqlite/Database.h"
#include "cppsqlite/DatabaseClosingException.h"
#include "cppsqlite/LowLevelException.h"
#include "SqliteTestSupport.h"

namespace qrn { namespace cppsqlite {

namespace {
const int kCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
}

// Four threads insert 200 rows each through one shared statement and count their own rows with
// separate queries. Failures are only counted inside the threads and checked after all have been
// joined.
TEST(DatabaseThreads, SharedStatementAndQueriesFromSeveralThreads)
{
    test::TempDir dir;
    std::string path = dir.file("media.db");
    Database db;
    db.open(Database::fileUri(path), kCreate, "EXCLUSIVE", false);
    db.executeSql("CREATE TABLE t(thread INTEGER, n INTEGER)");
    Statement insert = db.createStatement("INSERT INTO t VALUES(?1, ?2)");
    const int kThreads = 4;
    const int kRows = 200;
    std::mutex insertMutex;
    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kRows; ++n) {
                try {
                    {
                        // Bind and execute of one run must not interleave
                        // with another thread's run of the shared statement.
                        std::lock_guard<std::mutex> guard(insertMutex);
                        insert.bind_int(1, t);
                        insert.bind_int(2, n);
                        insert.execute();
                    }
                    Query own = db.executeQuery("SELECT count(*) FROM t WHERE thread = " + std::to_string(t));
                    // Only this thread writes rows with its number, so after run n it must see
                    // exactly n + 1 of them, whatever the other threads are doing.
                    if (own.readIntColumn(0) != n + 1) {
                        ++failures;
                    }
                } catch (const std::exception&) {
                    // An exception leaving the thread function would end the whole process, so it
                    // is counted here.
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(kThreads * kRows, db.queryScalar("SELECT count(*) FROM t"));
    // The file is closed first, so the sqlite3 tool checks what has reached the disk.
    db.close();
    EXPECT_EQ("ok", test::sqliteCli(path, "PRAGMA integrity_check"));
    // Each thread inserts 0 to 199, which adds up to 19900, so four threads give 79600. A lost or
    // mixed binding would change the sum.
    EXPECT_EQ(std::to_string(kThreads * (kRows - 1) * kRows / 2), test::sqliteCli(path, "SELECT sum(n) FROM t"));
}

TEST(DatabaseThreads, CloseWhileOtherThreadsStepEndsTheirStatements)
{
    Database db;
    db.open(":memory:", kCreate, "NORMAL", true);
    std::atomic<int> started(0);
    std::atomic<int> ended(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            try {
                // This query never runs out of rows, so the loop below can end only by an
                // exception.
                Query rows = db.executeQuery("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n) "
                                             "SELECT x FROM n");
                ++started;
                for (;;) {
                    rows.step();
                }
            } catch (const CppSqliteException&) {
                ++ended;
            }
        });
    }
    // Closing waits until each thread holds a running query. Otherwise the close could come before
    // there is anything to interrupt.
    while (started.load() < 3) {
        std::this_thread::yield();
    }
    db.close();
    for (std::thread& thread : threads) {
        // A thread whose steps did not start to throw after the close would hang the test here.
        thread.join();
    }
    EXPECT_EQ(3, ended.load());
    EXPECT_FALSE(db.isOpen());
}

}}
