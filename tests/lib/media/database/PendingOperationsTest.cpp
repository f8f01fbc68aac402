/*
 * Drives the queue of deferred database work (commit, checkpoints, begin, foreign-key cleanup,
 * index creation) against a real file with an attached cover-art database. Tests report changes or
 * add operation bits, then run the queue one operation at a time and compare the returned bits
 * with the expected order. The connection records the transaction calls it ran, and a second
 * process reads the file to tell committed rows from pending ones. The queue knows only the
 * changes reported to it, so inserts and reports must go together.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "lib/media/database/IForeignKeyManager.h"
#include "lib/media/database/PendingOperations.h"
#include "tests/cppsqlite/SqliteTestSupport.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::test::sqliteCli;
using qrn::cppsqlite::test::TempDir;
using test::LogCapture;
using test::TestConnection;

namespace {
typedef PendingOperations PO;

// Deletes one orphaned row per step inside its own transaction, as the
// media database's cleanup does in bounded steps.
class RowCleanup : public IForeignKeyManager {
public:
    explicit RowCleanup(TestConnection& connection) : m_Connection(connection) {}
    // Reads the table each time, so Orphans has to exist before this object is handed to the
    // queue.
    bool hasWorkLeft() override { return m_Connection.queryScalar("SELECT COUNT(*) FROM Orphans") > 0; }
    bool doCleanupStep() override
    {
        // Ends a transaction the queue may have opened, because SQLite refuses a BEGIN inside
        // another. It must also work with none open, as in the first step of the test below.
        m_Connection.commitTransaction(false);
        m_Connection.executeSql("BEGIN");
        // The lowest rowid picks a single row, which keeps each step bounded: two orphans take two
        // steps.
        m_Connection.executeSql("DELETE FROM Orphans WHERE rowid=(SELECT MIN(rowid) FROM Orphans)");
        m_Connection.executeSql("COMMIT");
        ++steps;
        // Reports a committed step, after which the queue asks for a checkpoint and a new
        // transaction.
        return true;
    }
    int steps = 0;

private:
    TestConnection& m_Connection;
};

class PendingOperationsTest : public ::testing::Test {
protected:
    // The members are built in declaration order, so the directory exists before the connection
    // opens its file and the queue gets a finished connection. Destruction runs the other way, and
    // the queue goes first.
    PendingOperationsTest() : connection(dir.file("media.sqlite"), true), operations(&connection)
    {
        connection.executeSql("CREATE TABLE Files(Title TEXT)");
        connection.executeSql("CREATE TABLE coverdb.CoverArts(AlbumID INTEGER, Picture BLOB)");
    }

    void insertTitles(int count)
    {
        for (int i = 0; i < count; ++i) {
            connection.executeSql("INSERT INTO Files VALUES('t" + std::to_string(i) + "')");
        }
        // One report for the whole batch: a limit can be reached only here, not between the
        // inserts.
        operations.addMainChanges(static_cast<uint32_t>(count));
    }

    // Runs the queue dry; returns the bits in the order they ran.
    std::vector<uint32_t> drain()
    {
        std::vector<uint32_t> ran;
        while (operations.hasWorkLeft()) {
            // A failed operation would show up as 0 in the list.
            ran.push_back(operations.performOperation());
        }
        return ran;
    }

    // Another process sees committed rows only, which makes this the test for whether a commit
    // really happened.
    int rowsSeenByOtherProcess()
    {
        return std::stoi(sqliteCli(dir.file("media.sqlite"), "SELECT COUNT(*) FROM Files;"));
    }

    LogCapture log;
    TempDir dir;
    TestConnection connection;
    PendingOperations operations;
};
}

TEST_F(PendingOperationsTest, ChangeLimitsInsideATransactionQueueCommit)
{
    operations.setTransactionWanted(true);
    ASSERT_TRUE(connection.inTransaction());
    // The default limit inside a transaction is 50 main changes: 49 queue nothing, and the 50th
    // queues the commit.
    insertTitles(49);
    EXPECT_FALSE(operations.hasWorkLeft());
    insertTitles(1);
    EXPECT_TRUE(operations.hasOperation(PO::Commit));
    EXPECT_EQ(0, rowsSeenByOtherProcess());

    // The commit makes the rows visible, the checkpoint moves every frame of
    // the log into the database, and the next transaction begins after it.
    EXPECT_EQ((std::vector<uint32_t>{PO::Commit, PO::CheckpointMain, PO::BeginTransaction}), drain());
    EXPECT_EQ(50, rowsSeenByOtherProcess());
    EXPECT_GT(connection.m_LastLogFrames, 0);
    EXPECT_EQ(connection.m_LastLogFrames, connection.m_LastCheckpointedFrames);
    EXPECT_TRUE(connection.inTransaction());
    // The inserts do not appear, since the list holds transaction and checkpoint calls but not
    // plain SQL.
    EXPECT_EQ((std::vector<std::string>{"BEGIN", "COMMIT", "checkpoint", "BEGIN"}), connection.m_Ran);

    // The third cover-art change closes the transaction too.
    connection.executeSql("INSERT INTO coverdb.CoverArts VALUES(1, x'00')");
    operations.addCoverArtChanges(2);
    EXPECT_FALSE(operations.hasWorkLeft());
    operations.addCoverArtChanges(1);
    // Only the cover-art database is checkpointed, because no main change was reported since the
    // last checkpoint.
    EXPECT_EQ((std::vector<uint32_t>{PO::Commit, PO::CheckpointCoverArt, PO::BeginTransaction}), drain());
}

TEST_F(PendingOperationsTest, OutsideATransactionAQuarterOfTheLimitQueuesACheckpoint)
{
    // Outside a transaction the count must exceed a quarter of the limit. For 50 that is 12.5, so
    // 12 changes wait and the 13th queues the checkpoint.
    insertTitles(12);
    EXPECT_FALSE(operations.hasWorkLeft());
    insertTitles(1);
    EXPECT_EQ((std::vector<uint32_t>{PO::CheckpointMain}), drain());
    EXPECT_EQ(connection.m_LastLogFrames, connection.m_LastCheckpointedFrames);

    // The counter started again at the checkpoint.
    insertTitles(12);
    EXPECT_FALSE(operations.hasWorkLeft());

    // With the cover-art limit 3 every cover-art change asks for its own.
    operations.addCoverArtChanges(1);
    // The main counter keeps its 12 changes through this checkpoint, and the next step builds on
    // them.
    EXPECT_EQ((std::vector<uint32_t>{PO::CheckpointCoverArt}), drain());

    // A quarter of 200 is 50. The 12 changes still counted plus 38 make exactly 50, which is not
    // yet above it; one more is.
    operations.setMainChangeLimit(200);
    insertTitles(38);
    EXPECT_FALSE(operations.hasWorkLeft());
    insertTitles(1);
    EXPECT_TRUE(operations.hasOperation(PO::CheckpointMain));
}

TEST_F(PendingOperationsTest, OperationsRunLowestBitFirst)
{
    operations.addOperation(PO::CreateFileTitleIndex | PO::BeginTransaction);
    // The unknown bit 0x40 is filtered out as long as a known bit comes with it. Alone it would
    // fail the assertion tested at the end.
    operations.addOperation(PO::CheckpointMain | PO::Commit | 0x40);
    EXPECT_FALSE(operations.hasOperation(0x40));
    EXPECT_EQ(1u, operations.performOperation());
    EXPECT_EQ(2u, operations.performOperation());
    EXPECT_EQ(8u, operations.performOperation());
    EXPECT_EQ(32u, operations.performOperation());
    // An empty queue returns 0, a value no operation bit can have.
    EXPECT_EQ(0u, operations.performOperation());
    EXPECT_EQ(1, connection.queryScalar("SELECT COUNT(*) FROM sqlite_master WHERE name='FileTitleIndex'"));
}

TEST_F(PendingOperationsTest, TransactionWantedBeginsOnceAndCommitsWithoutReopening)
{
    operations.setTransactionWanted(true);
    // The repeated request must not issue a second BEGIN, which SQLite would reject.
    operations.setTransactionWanted(true);
    EXPECT_EQ(std::vector<std::string>{"BEGIN"}, connection.m_Ran);
    insertTitles(3);
    operations.setTransactionWanted(false);
    EXPECT_TRUE(operations.hasOperation(PO::Commit));
    // Withdrawing the wish queues the commit at once, though 3 changes are far below the limit. No
    // BeginTransaction follows, as no transaction is wanted any more.
    EXPECT_EQ((std::vector<uint32_t>{PO::Commit, PO::CheckpointMain}), drain());
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_EQ(3, rowsSeenByOtherProcess());
}

TEST_F(PendingOperationsTest, ForeignKeyCleanupRunsWhenNothingElseIsQueued)
{
    EXPECT_EQ(0u, operations.performOperation());
    connection.executeSql("CREATE TABLE Orphans(x)");
    connection.executeSql("INSERT INTO Orphans VALUES(1),(2)");
    auto cleanup = std::make_unique<RowCleanup>(connection);
    // The queue takes ownership below, so this pointer is good only while the queue keeps the
    // manager.
    RowCleanup* steps = cleanup.get();
    operations.setForeignKeyManager(std::move(cleanup));
    // No bit is queued here: the work left is what the manager reports.
    EXPECT_TRUE(operations.hasWorkLeft());
    EXPECT_EQ(16u, operations.performOperation());
    // A committed step queues the next transaction and a checkpoint.
    EXPECT_TRUE(operations.hasOperation(PO::BeginTransaction | PO::CheckpointMain));
    // The checkpoint and the begin from the first step run before the second cleanup, which queues
    // both again. With no orphans left the queue then runs dry.
    EXPECT_EQ((std::vector<uint32_t>{PO::CheckpointMain, PO::BeginTransaction, PO::ForeignKeyCleanup,
                                     PO::CheckpointMain, PO::BeginTransaction}),
              drain());
    EXPECT_EQ(2, steps->steps);
    EXPECT_EQ(0, connection.queryScalar("SELECT COUNT(*) FROM Orphans"));
}

TEST_F(PendingOperationsTest, FailedOperationIsLoggedAndDropped)
{
    connection.executeSql("DROP TABLE Files");
    operations.addOperation(PO::CreateFileTitleIndex);
    // Returns 0 instead of the operation's bit. The bit is removed all the same, otherwise a loop
    // on hasWorkLeft would never end.
    EXPECT_EQ(0u, operations.performOperation());
    EXPECT_FALSE(operations.hasWorkLeft());
    ASSERT_EQ(1u, log.texts().size());
    // Position 0 means the text starts this way. Code 1 is SQLite's general error.
    EXPECT_EQ(0u, log.texts()[0].find("PendingOperations::performOperation caught cppsqlite Exception 1 ["));
    EXPECT_NE(std::string::npos, log.texts()[0].find("no such table: main.Files"));
}

TEST_F(PendingOperationsTest, FailedCommitIsRolledBackAndNotRetried)
{
    // A deferred foreign-key violation makes COMMIT fail.
    connection.executeSql("PRAGMA foreign_keys=ON");
    connection.executeSql("CREATE TABLE Parent(ID INTEGER PRIMARY KEY)");
    connection.executeSql("CREATE TABLE Child(P INTEGER REFERENCES Parent(ID) DEFERRABLE INITIALLY DEFERRED)");
    connection.beginTransaction();
    connection.executeSql("INSERT INTO Child VALUES(7)");
    operations.addOperation(PO::Commit);
    EXPECT_EQ(0u, operations.performOperation());
    EXPECT_FALSE(operations.hasOperation(PO::Commit));
    // SQLite leaves the transaction open after such a failed COMMIT, so only an explicit rollback
    // can end it and remove the row.
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_EQ(0, connection.queryScalar("SELECT COUNT(*) FROM Child"));
    EXPECT_EQ(std::vector<std::string>{"PendingOperations::performOperation caught Exception "
                                       "[Commit failed, issued Rollback.]"},
              log.texts());
}

TEST(PendingOperationsDeathTest, MaskWithoutOperationBits)
{
    TempDir dir;
    TestConnection connection(dir.file("x.sqlite"));
    PendingOperations operations(&connection);
    // Nothing remains of the mask after filtering, and an empty request is a caller's error caught
    // by assertion.
    EXPECT_DEATH(operations.addOperation(0x40), "filteredoperation");
}

}}}
