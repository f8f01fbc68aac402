/*
 * Updates or reads back single columns of an existing Files row, found by the folder's id plus the
 * file's own id. The constructor prepares three statements once, and each method then binds, runs
 * and releases one of them, so a statement has to be released before its next use. Each method
 * returns false when the file has no parent folder or no row matches. No row is ever inserted
 * here.
 */
#include "lib/media/database/ItemUpdater.h"

#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/FileFlags.h"
#include "lib/media/database/MetadataType.h"
#include "lib/media/database/Settings.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::Statement;
using qrn::media::playlist::File;
using qrn::media::playlist::Item;

namespace {

// The row key of a file: its folder's id and its own; false when the file
// is not inside a folder.
bool rowKey(const File& file, uint32_t& directoryId)
{
    const qrn::media::playlist::Group* parent = file.getParent();
    // A parent of another kind, such as a playlist, also has an id, but that id is no DirectoryID
    // and could match a wrong row.
    if (parent == nullptr || parent->getKind() != Item::KindDirectory) {
        return false;
    }
    directoryId = parent->getId();
    return true;
}

void bindKey(Statement& statement, uint32_t directoryId, const File& file)
{
    statement.bind_int64(1, directoryId);
    statement.bind_int64(2, file.getId());
}

void release(Statement& statement)
{
    statement.clearBindings();
    statement.reset();
}

}

ItemUpdater::ItemUpdater(DatabaseContext& context)
    : m_DatabaseContext(context), m_QueryTimer(&context, "ItemUpdater"),
      m_TypeList(context.m_Connection.getSettings().m_TypeList)
{
    Connection& connection = context.m_Connection;
    m_ReadFlags = connection.createStatement("SELECT FileFlags FROM Files WHERE DirectoryID=?1 AND ID=?2");
    // Clears the bits under the mask ?3, then sets ?4, leaving the other flags alone. With mask 6,
    // stored 13 and new bits 2: 13 & ~6 = 9, and 9 | 2 = 11.
    m_WriteReadability = connection.createStatement(
        "UPDATE OR IGNORE Files SET FileFlags=(FileFlags & ~?3 | ?4) WHERE DirectoryID=?1 AND ID=?2");
    // The column order follows the project type index; exportFileMetadataIDs relies on it to read
    // column i for type i.
    std::string ids;
    for (uint8_t i = 0; i < m_TypeList.getProjectTypeCount(); ++i) {
        ids += (i == 0 ? "" : ",") + m_TypeList.getProjectType(i)->getIdColumnName();
    }
    m_ReadIds = connection.createStatement("SELECT " + ids + " FROM Files WHERE DirectoryID=? AND ID=?");
}

ItemUpdater::~ItemUpdater() = default;

bool ItemUpdater::importFileReadability(File& file)
{
    uint32_t directoryId = 0;
    if (!rowKey(file, directoryId)) {
        return false;
    }
    m_QueryTimer.start();
    bindKey(m_WriteReadability, directoryId, file);
    m_WriteReadability.bind_int(3, FileFlagsReadabilityMask);
    // Masked again because ?4 is OR-ed in unfiltered: a computed flag outside the mask would
    // otherwise be set in the row.
    m_WriteReadability.bind_int(4, computeFileFlags(m_DatabaseContext.m_Connection, file) & FileFlagsReadabilityMask);
    int changed = 0;
    try {
        changed = m_WriteReadability.execute();
    } catch (...) {
        // The statement is a member and outlives the exception, so it must be reusable for the
        // next call.
        release(m_WriteReadability);
        throw;
    }
    release(m_WriteReadability);
    // SQLite counts a matched row even if its value stays the same, so rewriting equal flags still
    // adds a pending change.
    if (changed > 0) {
        m_DatabaseContext.m_PendingOperations.addMainChanges(1);
    }
    m_QueryTimer.stop("importFileReadability", 150);
    return changed > 0;
}

bool ItemUpdater::exportFileReadability(File& file)
{
    uint32_t directoryId = 0;
    if (!rowKey(file, directoryId)) {
        return false;
    }
    bindKey(m_ReadFlags, directoryId, file);
    m_ReadFlags.step();
    const bool found = !m_ReadFlags.atEnd();
    if (found) {
        file.setReadability(static_cast<uint32_t>(readabilityFromFileFlags(m_ReadFlags.readIntColumn(0))));
    }
    // Comes after the column read, since a reset statement no longer has a current row.
    release(m_ReadFlags);
    return found;
}

bool ItemUpdater::exportFileMetadataIDs(File& file)
{
    uint32_t directoryId = 0;
    if (!rowKey(file, directoryId)) {
        return false;
    }
    m_QueryTimer.start();
    bindKey(m_ReadIds, directoryId, file);
    m_ReadIds.step();
    const bool found = !m_ReadIds.atEnd();
    // Without a row, found ends the loop at once and the file keeps its ids.
    for (uint8_t i = 0; found && i < m_TypeList.getProjectTypeCount(); ++i) {
        m_TypeList.getProjectType(i)->setEntryID(file, static_cast<uint32_t>(m_ReadIds.readInt64Column(i)));
    }
    release(m_ReadIds);
    m_QueryTimer.stop("exportFileMetadataIDs", 150);
    return found;
}

}}}
