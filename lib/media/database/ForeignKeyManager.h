// Removes rows that nothing refers to any more: album, artist and genre rows
// that no file row names, and cover-art rows whose album row is gone. The
// importer only marks that orphans may exist; the cleanup then runs as
// deferred work of the database in small bounded steps (at most 151 key
// values of one table per step), so that other work can run between them.
// Owned by the database's PendingOperations; worker thread only.
#pragma once

#include <cstdint>

#include "cppsqlite/Statement.h"
#include "lib/media/database/IForeignKeyManager.h"
#include "lib/media/database/QueryTimer.h"

namespace qrn { namespace media { namespace database {

class Connection;
class MetadataTypeList;

class ForeignKeyManager : public IForeignKeyManager {
public:
    enum ForeignKey { MetadataKey = 1, CoverArtKey = 2, CoveredForeignKeys = 3 };
    // Key values examined beyond the start by one step's look-ahead.
    static constexpr uint32_t StepWindow = 150;
    // Deleted rows after which a step commits.
    static constexpr uint32_t CommitThreshold = 100;

    explicit ForeignKeyManager(Connection& connection);
    ~ForeignKeyManager() override;

    void markDirty(uint32_t keys);
    void markFinished(uint32_t keys);
    // A key was released for cleanup (what the pending operations ask).
    bool isCleanupPending() const { return m_ReadyKeys != 0; }
    bool hasWorkLeft() override { return isCleanupPending(); }
    // A table is being cleaned.
    bool isCleanupRunning() const { return m_CurrentKey != 0; }
    bool doCleanupStep() override;

    uint32_t getDirtyKeys() const { return m_DirtyKeys; }
    uint32_t getReadyKeys() const { return m_ReadyKeys; }

private:
    bool tableStep();
    void prepareStatements();
    void finishKey();
    void logTable();
    std::string tableStem() const;

    Connection& m_Connection;
    QueryTimer m_QueryTimer;
    const MetadataTypeList& m_TypeList;
    uint32_t m_DirtyKeys;
    uint32_t m_ReadyKeys;
    uint32_t m_CurrentKey;
    uint32_t m_StartValue;
    uint32_t m_DeletedRows;
    uint32_t m_ChangesSinceCommit;
    uint32_t m_Steps;
    uint8_t m_TypeIndex;
    qrn::cppsqlite::Statement m_LookAhead;
    qrn::cppsqlite::Statement m_Delete;
};

}}}
