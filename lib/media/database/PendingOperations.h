// The deferred work of one open media database. The import layer counts its
// changes here instead of committing and checkpointing after each of them;
// the owner of the database then runs the queued work one operation at a
// time on its worker thread (performOperation while hasWorkLeft). Commits
// close a write transaction once enough changes are in it, checkpoints of
// the write-ahead logs run between transactions, and the foreign-key
// cleanup and the title index are built in between. Used by one thread; no
// lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/props/Uncopyable.h"

namespace qrn { namespace media { namespace database {

class IForeignKeyManager;
class IMediaConnection;

class PendingOperations : private qrn::common::props::Uncopyable {
public:
    // Operation bits, run lowest first: both checkpoints come after a commit
    // and before the next BEGIN, outside any transaction.
    enum PendingOperation {
        Commit = 1,
        CheckpointMain = 2,
        CheckpointCoverArt = 4,
        BeginTransaction = 8,
        ForeignKeyCleanup = 16,
        CreateFileTitleIndex = 32
    };
    static constexpr uint32_t AllOperations = 63;

    explicit PendingOperations(IMediaConnection* connection);
    ~PendingOperations();

    // A mask without any operation bit is a broken invariant; other bits
    // are dropped.
    void addOperation(uint32_t mask);
    bool hasOperation(uint32_t mask) const { return (m_Pending & mask) != 0; }
    bool hasWorkLeft() const;

    void setMainChangeLimit(uint32_t limit) { m_MainChangeLimit = limit; }
    void setCoverArtChangeLimit(uint32_t limit) { m_CoverArtChangeLimit = limit; }
    // On begins a transaction at once; off queues its commit.
    void setTransactionWanted(bool wanted);
    // Takes over the cleanup of the database's orphaned metadata rows.
    void setForeignKeyManager(std::unique_ptr<IForeignKeyManager> manager);
    bool hasForeignKeyManager() const { return m_ForeignKeyManager != nullptr; }

    void addMainChanges(uint32_t count);
    void addCoverArtChanges(uint32_t count);

    // Runs the next operation; returns its bit, or 0 when nothing ran or it
    // failed (a failure is logged and the operation dropped). After a failed
    // commit no transaction is open and none is wanted any more.
    uint32_t performOperation();

    // The bits of the operations that failed since the last clearFailures,
    // and what the last failure said (for a commit, with its SQLite error).
    uint32_t getFailedOperations() const { return m_Failed; }
    const std::string& getLastFailure() const { return m_LastFailure; }
    void clearFailures();

private:
    void checkLimits();
    uint32_t chooseNextOperation();
    void runOperation(uint32_t operation);
    void commit();
    void cleanupForeignKeys();
    void noteFailure(uint32_t operation, const std::string& text);

    IMediaConnection* m_Connection;
    uint32_t m_Pending;
    uint32_t m_TotalChanges;
    uint32_t m_MainChanges;
    uint32_t m_MainChangeLimit;
    uint32_t m_CoverArtChanges;
    uint32_t m_CoverArtChangeLimit;
    bool m_TransactionWanted;
    uint32_t m_Failed;
    std::string m_LastFailure;
    std::unique_ptr<IForeignKeyManager> m_ForeignKeyManager;
};

}}}
