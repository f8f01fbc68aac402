// SQLite failures produced for real: a full database, a database locked by
// another process, and a damaged file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cppsqlite/Database.h"
#include "cppsqlite/LowLevelException.h"
#include "cppsqlite/WriteTransaction.h"
#include "SqliteTestSupport.h"

namespace qrn { namespace cppsqlite {

using qrn::common::types::SmartPtr;
using test::codeOf;
using test::sqliteCli;

namespace {
const int kFailureOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Stores each notification as its kind followed by the file name, so one comparison checks the
// kind, the file and the number of calls.
struct RecordingListener : SqlErrorListener {
    void onReadError(const std::string& f) override { calls.push_back("read " + f); }
    void onWriteError(const std::string& f) override { calls.push_back("write " + f); }
    void onCorruption(const std::string& f) override { calls.push_back("corrupt " + f); }
    std::vector<std::string> calls;
};


class FailureTest : public ::testing::Test {
protected:
    void open(Database& db, const std::string& vfs = "unix-excl")
    {
        db.open(Database::fileUri(path, vfs), kFailureOpenFlags, "NORMAL", true);
    }

    // Exits 0 when the write fails with SQLITE_IOERR and the listener heard
    // one write error.
    void insertBeyondFileSizeLimit()
    {
        struct rlimit limit;
        // 64 KiB leaves room for the schema, so CREATE TABLE succeeds and the 200000-byte blob is
        // the write that crosses the limit.
        limit.rlim_cur = limit.rlim_max = 64 * 1024;
        // The default action of SIGXFSZ would kill the process before SQLite could see the failed
        // write.
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        Database db;
        RecordingListener listener;
        db.setSqlErrorListener(&listener);
        open(db);
        db.executeSql("CREATE TABLE t(b)");
        int code = codeOf([&] { db.executeSql("INSERT INTO t VALUES(zeroblob(200000))"); });
        bool ok = code == SQLITE_IOERR && listener.calls == std::vector<std::string>{"write " + path};
        // The parent matches this line against its expected text, so the wording here and in the
        // EXPECT_EXIT call must change together.
        std::fprintf(stderr, "code %d, calls %zu\n", code, listener.calls.size());
        // Ends the child at once, without running destructors or exit handlers inherited from the
        // test process.
        std::_Exit(ok ? 0 : 1);
    }

    test::TempDir dir;
    std::string path = dir.file("media.db");
};
}

TEST_F(FailureTest, FullDatabaseThrowsCode13AndStaysIntact)
{
    Database db;
    open(db);
    db.executeSql("CREATE TABLE t(b BLOB)");
    int pages = db.queryScalar("PRAGMA page_count");
    // Three spare pages are too few for the 64 KiB blob, which takes about 16 pages of 4096 bytes,
    // yet enough for a small row later.
    db.executePragma("max_page_count = " + std::to_string(pages + 3));
    Statement insert = db.createStatement("INSERT INTO t VALUES(zeroblob(?1))");
    insert.bind_int(1, 64 * 1024);
    try {
        insert.execute();
        FAIL() << "insert fit";
    } catch (const LowLevelException& e) {
        EXPECT_EQ(SQLITE_FULL, e.getCode());
        EXPECT_EQ(SQLITE_FULL, e.getExtendedCode());
        EXPECT_EQ("[" + path + "]: database or disk is full (13, 13)", std::string(e.what()));
    }
    EXPECT_EQ(SQLITE_FULL, codeOf([&] { db.executeSql("INSERT INTO t VALUES(zeroblob(100000))"); }));
    // Small rows still fit, through the same statement.
    insert.bind_int(1, 10);
    // A failed execute leaves the statement usable after rebinding, unlike the failed step in the
    // lock test below.
    EXPECT_EQ(1, insert.execute());
    db.close();
    EXPECT_EQ("ok", sqliteCli(path, "PRAGMA integrity_check"));
    EXPECT_EQ("1", sqliteCli(path, "SELECT count(*) FROM t"));
}

TEST_F(FailureTest, LockHeldByAnotherProcessGivesBusy)
{
    {
        // The block closes this connection before the lock is taken; its unix-excl lock would
        // otherwise keep the holder out.
        Database setup;
        open(setup);
        setup.executeSql("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
    }
    // Prepared before the other process takes its lock (the plain VFS lets
    // the lock go after the schema read).
    Database prepared;
    open(prepared, "unix");
    prepared.setBusyTimeout(50);
    Statement rows = prepared.createStatement("SELECT a FROM t");

    test::LockHolder holder(path, "EXCLUSIVE");
    Database db;
    open(db);
    // SQLite retries for up to 50 milliseconds before it reports busy, which keeps the expected
    // failures short.
    db.setBusyTimeout(50);
    try {
        db.executeQuery("SELECT a FROM t");
        FAIL() << "read through an exclusive lock";
    } catch (const LowLevelException& e) {
        EXPECT_EQ(SQLITE_BUSY, e.getCode());
        EXPECT_EQ("[" + path + "]: database is locked (5, 5)", std::string(e.what()));
    }
    EXPECT_EQ(SQLITE_BUSY, codeOf([&] { db.executeSql("INSERT INTO t VALUES(2)"); }));
    // This statement was compiled before the lock existed, so the failure comes from stepping and
    // not from preparing.
    EXPECT_EQ(SQLITE_BUSY, codeOf([&] { rows.step(); }));
    // The failed step finalised the statement.
    EXPECT_EQ(1000, codeOf([&] { rows.bind_int(1, 1); }));
}

TEST_F(FailureTest, CommitBlockedByReaderRollsBackInDestructor)
{
    Database db;
    open(db, "unix");
    db.executeSql("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
    db.setBusyTimeout(50);
    {
        // A shared lock still lets another connection begin writing, because the changes wait in
        // its cache. The commit needs the exclusive lock, so the conflict appears there.
        test::LockHolder reader(path, "SHARED");
        SmartPtr<Database::WriteTransaction> transaction = db.createWriteTransaction();
        db.executeSql("INSERT INTO t VALUES(2)");
        EXPECT_EQ(SQLITE_BUSY, codeOf([&] { transaction->commit(); }));
        // Zero means that the transaction is still open: a busy commit does not end it. The
        // transaction object is declared after the reader, so it is destroyed first and rolls back
        // while the lock is still held.
        EXPECT_EQ(0, sqlite3_get_autocommit(db.getHandle()));
    }
    EXPECT_NE(0, sqlite3_get_autocommit(db.getHandle()));
    EXPECT_EQ(1, db.queryScalar("SELECT count(*) FROM t"));
    EXPECT_EQ("1", sqliteCli(path, "SELECT count(*) FROM t"));
}

TEST_F(FailureTest, DamagedPagesGiveCorruptAndReachTheListener)
{
    sqliteCli(path, "PRAGMA page_size=1024; CREATE TABLE t(a, b); "
                    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<2000) "
                    "INSERT INTO t SELECT x, printf('%0100d', x) FROM n;");
    {
        // Overwrite pages 2 to 5 (interior and leaf pages of t) with junk.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 1024 is the start of page 2 at this page size. Page 1, with the file header and
        // schema, stays intact, so opening works and the damage is met when t is read.
        file.seekp(1024);
        std::string junk(4 * 1024, '\xA5');
        file.write(junk.data(), junk.size());
    }
    Database db;
    RecordingListener listener;
    db.setSqlErrorListener(&listener);
    open(db);
    try {
        db.executeQuery("SELECT sum(a) FROM t");
        FAIL() << "damaged table read";
    } catch (const LowLevelException& e) {
        EXPECT_EQ(SQLITE_CORRUPT, e.getCode());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("database disk image is malformed"));
    }
    // One failing query must give exactly one notification; the failing DELETE below then adds the
    // second.
    ASSERT_EQ(1u, listener.calls.size());
    EXPECT_EQ("corrupt " + path, listener.calls[0]);
    EXPECT_EQ(SQLITE_CORRUPT, codeOf([&] { db.executeSql("DELETE FROM t"); }));
    EXPECT_EQ(2u, listener.calls.size());
}

TEST_F(FailureTest, ErrorCodesReachTheirListenerOperations)
{
    Database db;
    RecordingListener listener;
    db.setSqlErrorListener(&listener);
    open(db);
    // The read-only flag decides between read and write for I/O errors and makes no difference for
    // corruption. A null call means that the listener must hear nothing, as for busy and full.
    const struct {
        int code;
        bool readOnly;
        const char* call;
    } cases[] = {
        {SQLITE_IOERR, true, "read "}, {SQLITE_IOERR, false, "write "}, {SQLITE_CORRUPT, true, "corrupt "},
        {SQLITE_CORRUPT, false, "corrupt "}, {SQLITE_BUSY, true, nullptr}, {SQLITE_FULL, false, nullptr},
    };
    for (const auto& c : cases) {
        listener.calls.clear();
        // Calls the dispatch directly, so no real failure is needed. The database is open because
        // the expected calls contain its path.
        db.notifySqlError(c.code, c.readOnly);
        if (c.call == nullptr) {
            EXPECT_TRUE(listener.calls.empty()) << c.code;
        } else {
            EXPECT_EQ(std::vector<std::string>{c.call + path}, listener.calls) << c.code;
        }
    }
}

TEST_F(FailureTest, WriteFailureIsIoErrorForTheWriteListener)
{
    // A file-size limit makes write() fail with EFBIG, which SQLite reports
    // as an I/O error. Run in a child so that the limit stays there.
    EXPECT_EXIT(insertBeyondFileSizeLimit(), ::testing::ExitedWithCode(0), "code 10, calls 1");
}

TEST_F(FailureTest, GarbageFileIsNotADatabase)
{
    {
        std::ofstream file(path, std::ios::binary);
        file << std::string(4096, 'x');
    }
    Database db;
    RecordingListener listener;
    db.setSqlErrorListener(&listener);
    // Opening succeeds because SQLite examines the file header only when it first reads the
    // database, so the error appears at the query.
    open(db);
    EXPECT_EQ(SQLITE_NOTADB, codeOf([&] { db.queryScalar("SELECT count(*) FROM sqlite_master"); }));
    // SQLITE_NOTADB is not passed on as corruption, although the file is unreadable as a database.
    EXPECT_TRUE(listener.calls.empty());
    db.close();
    EXPECT_FALSE(db.isOpen());
}

}}
