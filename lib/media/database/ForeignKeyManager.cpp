/*
 * Deletes unreferenced rows table by table in resumable steps. A key moves from dirty (markDirty)
 * to ready (markFinished); doCleanupStep then picks a ready key and lets tableStep work through
 * one window of key values per call. m_CurrentKey, m_TypeIndex and m_StartValue hold the position
 * between calls, and finishKey clears them. Deletions may stay in an open transaction over several
 * steps until the commit threshold or the end of a table is reached.
 */
#include "lib/media/database/ForeignKeyManager.h"

#include "common/errors/Assert.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/MetadataType.h"
#include "lib/media/database/Settings.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::Statement;

ForeignKeyManager::ForeignKeyManager(Connection& connection)
    : m_Connection(connection), m_QueryTimer(connection.getLogger(), "ForeignKeyManager"),
      m_TypeList(connection.getSettings().m_TypeList), m_DirtyKeys(0), m_ReadyKeys(0), m_CurrentKey(0),
      m_StartValue(0), m_DeletedRows(0), m_ChangesSinceCommit(0), m_Steps(0), m_TypeIndex(0)
{
    // Both keys start dirty, so the first markFinished of a key releases a cleanup even when
    // nothing was marked since construction.
    markDirty(CoveredForeignKeys);
}

ForeignKeyManager::~ForeignKeyManager()
{
    m_LookAhead = Statement();
    m_Delete = Statement();
}

void ForeignKeyManager::markDirty(uint32_t keys)
{
    const uint32_t filteredkey = keys & CoveredForeignKeys;
    QRN_ASSERT_FATAL(filteredkey);
    m_DirtyKeys |= filteredkey;
}

void ForeignKeyManager::markFinished(uint32_t foreignkey)
{
    QRN_ASSERT_FATAL(foreignkey & CoveredForeignKeys);
    // Keys become ready only if they are dirty; finishing a key that was not marked starts no
    // work.
    m_ReadyKeys |= foreignkey & m_DirtyKeys;
    m_DirtyKeys &= ~foreignkey;
}

std::string ForeignKeyManager::tableStem() const
{
    if (m_CurrentKey == MetadataKey) {
        return m_TypeList.getProjectType(m_TypeIndex)->getNameStem();
    }
    return std::string(Connection::CoverArtDatabaseName) + ".CoverArt";
}

bool ForeignKeyManager::doCleanupStep()
{
    m_QueryTimer.start();
    if (m_CurrentKey == 0) {
        // Lowest bit first: metadata (1) runs before cover art (2), because deleting albums can
        // orphan covers.
        for (uint32_t bit = 0; bit < 32; ++bit) {
            if (m_ReadyKeys & (1u << bit)) {
                m_CurrentKey = 1u << bit;
                break;
            }
        }
    }
    QRN_ASSERT_FATAL(isCleanupRunning());
    ++m_Steps;
    QRN_ASSERT_FATAL(m_CurrentKey == MetadataKey || m_CurrentKey == CoverArtKey);
    bool committed = false;
    try {
        committed = tableStep();
    } catch (...) {
        m_QueryTimer.stop("doCleanupStep", 100);
        // Drops the failed key and its position, so the next call does not resume in the middle of
        // this table.
        finishKey();
        throw;
    }
    m_QueryTimer.stop("doCleanupStep", 100);
    return committed;
}

void ForeignKeyManager::prepareStatements()
{
    const std::string table = tableStem() + "s";
    const bool metadata = m_CurrentKey == MetadataKey;
    const std::string key = metadata ? "ID" : "AlbumID";
    const std::string referring = metadata ? "Files" : "Albums";
    // With the stem "Album" the delete looks for a Files row whose AlbumID equals Albums.ID; for
    // covers it looks for an Albums row whose ID equals the cover's AlbumID.
    const std::string reference = metadata ? tableStem() + "ID = " + table + ".ID" : "ID = " + table + ".AlbumID";
    m_LookAhead = m_Connection.createStatement("SELECT " + key + " FROM " + table + " WHERE " + key +
                                               " >= ?1 ORDER BY " + key + " LIMIT 1 OFFSET ?2");
    m_Delete = m_Connection.createStatement("DELETE FROM " + table + " WHERE " + key + " >= ?1 AND (" + key +
                                            " <= ?2 OR ?2 IS NULL) AND NOT EXISTS (SELECT 1 FROM " + referring +
                                            " WHERE " + reference + " LIMIT 1)");
}

bool ForeignKeyManager::tableStep()
{
    if (m_StartValue == 0) {
        prepareStatements();
    }
    m_Connection.beginTransaction();
    m_LookAhead.bind_int64(1, m_StartValue);
    m_LookAhead.bind_int(2, StepWindow);
    m_LookAhead.step();
    // With keys 1 to 400 the first look-ahead finds 151, so rows 1 to 151 are checked and the next
    // step starts at 152; the third starts at 303, finds no end and checks the open rest.
    const bool done = m_LookAhead.atEnd();
    const uint32_t end = done ? 0 : static_cast<uint32_t>(m_LookAhead.readInt64Column(0, 0));
    m_LookAhead.clearBindings();
    m_LookAhead.reset();

    m_Delete.bind_int64(1, m_StartValue);
    if (done) {
        m_Delete.bind_null(2);
    } else {
        m_Delete.bind_int64(2, end);
    }
    const uint32_t deleted = static_cast<uint32_t>(m_Delete.execute());
    m_Delete.clearBindings();
    m_Delete.reset();
    m_DeletedRows += deleted;
    m_ChangesSinceCommit += deleted;
    m_StartValue = done ? 0 : end + 1;

    bool committed = false;
    if (m_ChangesSinceCommit > CommitThreshold) {
        m_Connection.commitTransaction(false);
        m_ChangesSinceCommit = 0;
        committed = true;
        if (!done) {
            return true;
        }
    } else if (!done) {
        // The transaction stays open; the next step's beginTransaction carries on in it.
        return false;
    }
    if (!committed) {
        m_Connection.commitTransaction(false);
        m_ChangesSinceCommit = 0;
    }

    if (m_CurrentKey == CoverArtKey) {
        finishKey();
        return true;
    }
    if (m_DeletedRows > 0 && m_Connection.getSettings().m_CoverArtDatabase) {
        // Marked dirty first, since markFinished releases nothing that is not dirty.
        markDirty(CoverArtKey);
        markFinished(CoverArtKey);
    }
    if (m_TypeIndex + 1 < m_TypeList.getProjectTypeCount()) {
        logTable();
        m_Steps = 0;
        m_DeletedRows = 0;
        ++m_TypeIndex;
        // Zero makes the next step prepare the statements for the new table.
        m_StartValue = 0;
        return true;
    }
    finishKey();
    return true;
}

void ForeignKeyManager::logTable()
{
    qrn::media::common::Loggable* logger = m_Connection.getLogger();
    if (m_DeletedRows > 0 && logger != nullptr) {
        logger->log("deleted %u %ss in %u steps", m_DeletedRows, tableStem().c_str(), m_Steps);
    }
}

void ForeignKeyManager::finishKey()
{
    // Logs before the reset, as the message needs the current key, the type index and the
    // counters.
    logTable();
    m_ReadyKeys &= ~m_CurrentKey;
    m_TypeIndex = 0;
    m_CurrentKey = 0;
    m_StartValue = 0;
    m_DeletedRows = 0;
    m_Steps = 0;
    m_LookAhead = Statement();
    m_Delete = Statement();
}

}}}
