// Cost of the wrapper's locking and error handling over the plain SQLite
// calls: prepared inserts, and reading a row by index and by name.
#include <benchmark/benchmark.h>

#include "cppsqlite/Database.h"

namespace {

using qrn::cppsqlite::Database;
using qrn::cppsqlite::Query;
using qrn::cppsqlite::Statement;

// Runs the same work through the wrapper and through bare SQLite calls on in-memory databases
// holding one table. Both insert cases open a transaction before the timed loop and commit after
// it, so an iteration pays only for binding, stepping and resetting. The read cases share one
// template over 1000 generated rows and differ only in how a column is addressed.
const int kCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

void openMemory(Database& db)
{
    db.open(":memory:", kCreate, "EXCLUSIVE", false);
    db.executeSql("CREATE TABLE Files(ID INTEGER PRIMARY KEY, Title TEXT, TrackNumber INTEGER)");
}

void BM_WrapperInsert(benchmark::State& state)
{
    Database db;
    openMemory(db);
    // Declared after db, so it is destroyed before the connection it was prepared on.
    Statement insert = db.createStatement("INSERT INTO Files(Title, TrackNumber) VALUES(?1, ?2)");
    db.executeSql("BEGIN");
    int n = 0;
    for (auto _ : state) {
        insert.bind_text(1, "Some Title");
        insert.bind_int(2, ++n);
        benchmark::DoNotOptimize(insert.execute());
    }
    db.executeSql("COMMIT");
}
BENCHMARK(BM_WrapperInsert);

void BM_PlainSqliteInsert(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(":memory:", &db, kCreate, nullptr);
    sqlite3_exec(db, "CREATE TABLE Files(ID INTEGER PRIMARY KEY, Title TEXT, TrackNumber INTEGER); BEGIN", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Files(Title, TrackNumber) VALUES(?1, ?2)", -1, &insert, nullptr);
    int n = 0;
    for (auto _ : state) {
        sqlite3_bind_text(insert, 1, "Some Title", -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, ++n);
        sqlite3_step(insert);
        benchmark::DoNotOptimize(sqlite3_changes(db));
        // A stepped statement must be reset before it is bound again; without this the next binds
        // would fail with SQLITE_MISUSE.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}
BENCHMARK(BM_PlainSqliteInsert);

template <bool byName>
void BM_ReadRows(benchmark::State& state)
{
    Database db;
    openMemory(db);
    // The recursion stops once x reaches 1000, which gives rows 1 to 1000. SetItemsProcessed below
    // relies on that count.
    db.executeSql("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x < 1000) "
                  "INSERT INTO Files(Title, TrackNumber) SELECT 'Title ' || x, x FROM n");
    Statement rows = db.createStatement("SELECT ID, Title, TrackNumber FROM Files");
    for (auto _ : state) {
        int64_t sum = 0;
        for (rows.restart(); !rows.atEnd(); rows.step()) {
            if (byName) {
                sum += rows.readIntColumn("TrackNumber") + rows.readTextColumn("Title").size();
            } else {
                // Indexes count from 0 in the SELECT list, so 2 is TrackNumber and 1 is Title, the
                // same columns as in the by-name branch.
                sum += rows.readIntColumn(2) + rows.readTextColumn(1).size();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK_TEMPLATE(BM_ReadRows, false)->Name("BM_ReadRowsByIndex");
BENCHMARK_TEMPLATE(BM_ReadRows, true)->Name("BM_ReadRowsByName");

}

BENCHMARK_MAIN();
