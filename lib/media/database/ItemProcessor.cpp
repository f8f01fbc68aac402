/*
 * Writes folders, files and playlists of the play tree into a medium's database, reads a folder's
 * content back as tree items and maintains album covers and extra columns. An import runs in the
 * caller's transaction: it makes sure the folder chain is stored, compares the item with its row
 * and writes when they differ, reporting changes to the pending operations. Within a pass a folder
 * is imported before its content, because importDirectory finds the repeated ids that file and
 * playlist imports skip. finishSync closes the pass, releases the orphan cleanup and forgets the
 * folder ids seen.
 */
#include "lib/media/database/ItemProcessor.h"
#include "lib/media/database/StatementUse.h"

#include <cassert>

#include "common/errors/Assert.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/FileFlags.h"
#include "lib/media/database/ForeignKeyManager.h"
#include "lib/media/database/MetadataType.h"
#include "lib/media/database/Settings.h"
#include "lib/media/database/SortOrder.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/File.h"
#include "lib/media/playlist/Playlist.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::Statement;
using qrn::media::playlist::Directory;
using qrn::media::playlist::File;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;
using qrn::media::playlist::Playlist;

namespace {

// Synchronized items and those Restored by exportDirectory fail this test, so importing them again
// returns early without touching the database.
bool isImportable(const Item* item)
{
    const uint8_t status = item->getStatus();
    return status == Item::Unread || status == Item::Read || status == Item::Changed;
}

// The kind is checked before the static_cast, since a parent may be a group that is not a folder;
// callers get nullptr for it just as for a missing parent.
Directory* asDirectory(Group* group)
{
    if (group == nullptr || group->getKind() != Item::KindDirectory) {
        return nullptr;
    }
    return static_cast<Directory*>(group);
}

// This array, kVanished and the statement arrays in the class share one index: 0 folders, 1 files,
// 2 playlists. whitelistChildren picks its list by the same numbers, so the order has to change in
// all of them together.
const char* const kWhitelists[3] = {"DelDirectoryWhitelist", "DelFileWhitelist", "DelPlaylistWhitelist"};
// SQLite accepts a table name after IN and compares with its single column. With an empty
// whitelist nothing is excluded, and the folder's rows of that kind are all deleted.
const char* const kVanished[3] = {
    "DELETE FROM Directories WHERE ParentDirectoryID = ?1 AND ID NOT IN temp.DelDirectoryWhitelist",
    "DELETE FROM Files WHERE DirectoryID = ?1 AND ID NOT IN temp.DelFileWhitelist",
    "DELETE FROM Playlists WHERE DirectoryID = ?1 AND ID NOT IN temp.DelPlaylistWhitelist"};

// Column names cannot be bound as statement parameters, so a slot code is translated into a fixed
// literal before it goes into the SQL text. Codes outside 256 to 259 trip the assertion.
const char* slotColumn(int32_t code)
{
    switch (code) {
    case 256: return "ArtistID";
    case 257: return "CFLiteCoverLink";
    case 258: return "CFLiteFileID";
    case 259: return "CFLiteDirectoryID";
    default: break;
    }
    QRN_ASSERT_FATAL(code >= 256 && code <= 259);
    return "";
}

}

ItemProcessor::ItemProcessor(DatabaseContext& context, bool coverArt)
    : m_DatabaseContext(context), m_QueryTimer(&context, "ItemProcessor"),
      m_TypeList(context.m_Connection.getSettings().m_TypeList),
      m_ProjectTypeCount(m_TypeList.getProjectTypeCount()), m_CoverArt(coverArt), m_AlbumArtistPrepared(false)
{
    // The id columns follow the fixed ones in project-type order. Type i is therefore read at
    // column 6 + i of m_FileRow and at 7 + i of m_FolderFiles, which has the file ID in front.
    // Adding a fixed column shifts these offsets in compareFile and exportDirectory.
    std::string idColumns;
    for (uint8_t i = 0; i < m_ProjectTypeCount; ++i) {
        idColumns += "," + m_TypeList.getProjectType(i)->getIdColumnName();
    }
    m_FileRow = prepare("SELECT Name,Time,Type,FileFlags,Title,TrackNumber" + idColumns +
                        " FROM Files WHERE DirectoryID=? AND ID=?");
    m_StoredTime = prepare("SELECT Time FROM Files WHERE DirectoryID=?1 AND ID=?2");
    m_FolderFiles = prepare("SELECT ID,Name,Time,Type,FileFlags,Title,TrackNumber" + idColumns +
                            " FROM Files WHERE DirectoryID=?");
    m_Subfolders = prepare("SELECT ID,Name FROM Directories WHERE ParentDirectoryID=?");
    m_FolderRow = prepare("SELECT ParentDirectoryID,Name FROM Directories WHERE ID=?");
    m_PlaylistRow = prepare("SELECT Name FROM Playlists WHERE DirectoryID=? AND ID=?");
    m_TypeStatements.reset(new TypeStatements[m_ProjectTypeCount]);
    for (uint8_t i = 0; i < m_ProjectTypeCount; ++i) {
        const std::string table = m_TypeList.getProjectType(i)->getTableName();
        m_TypeStatements[i].idByName = prepare("SELECT ID FROM " + table + " WHERE Name=?");
        m_TypeStatements[i].nameById = prepare("SELECT Name FROM " + table + " WHERE ID=?");
        m_TypeStatements[i].newName = prepare("INSERT INTO " + table + " (ID,Name) VALUES(null,?)");
    }
    // Eight fixed values plus one id per project type: three types give eleven placeholders,
    // numbered 1 to 11. No column names are listed, so the order has to match the column order of
    // the Files table and the bind calls in writeFile.
    std::string writeFile = "INSERT OR REPLACE INTO Files VALUES(?,?,?,?,?,?,?,?";
    for (uint8_t i = 0; i < m_ProjectTypeCount; ++i) {
        writeFile += ",?";
    }
    m_WriteFile = prepare(writeFile + ")");
    // Takes id, parent and name in the same positions as ?1, ?2 and ?3 of the update below, which
    // lets runDirectoryChain bind either statement with the same code.
    m_NewFolder = prepare("INSERT OR IGNORE INTO Directories VALUES(?,?,?)");
    m_ChangedFolder = prepare("UPDATE OR IGNORE Directories SET ParentDirectoryID=?2,Name=?3 WHERE ID=?1");
    Connection& connection = m_DatabaseContext.m_Connection;
    // The temporary tables have to exist before the next loop prepares statements that name them,
    // as SQLite resolves table names while preparing.
    for (int i = 0; i < 3; ++i) {
        connection.executeSql(std::string("CREATE TABLE IF NOT EXISTS temp.") + kWhitelists[i] +
                              "(ID INTEGER PRIMARY KEY)");
    }
    for (int i = 0; i < 3; ++i) {
        m_WhitelistInsert[i] = prepare(std::string("INSERT OR IGNORE INTO temp.") + kWhitelists[i] + " VALUES(?)");
        m_WhitelistClear[i] = prepare(std::string("DELETE FROM temp.") + kWhitelists[i]);
        m_DeleteVanished[i] = prepare(kVanished[i]);
    }
    m_WritePlaylist = prepare("INSERT OR REPLACE INTO Playlists VALUES(?,?,?)");
    m_LastRowId = prepare("SELECT last_insert_rowid()");
    // These statements name the cover-art schema and can be prepared only while it is attached.
    // dropCover, clearCover and getCoverFileEntry test m_CoverArt before they use them.
    if (m_CoverArt) {
        const std::string covers = std::string(Connection::CoverArtDatabaseName) + ".CoverArts";
        m_DropCover = prepare("DELETE FROM " + covers + " WHERE AlbumID=?");
        // Keeps the album's row but empties it, provided the cover still comes from the given
        // file. The test on Image makes a repeated call change no row, so nothing is counted
        // twice.
        m_ClearCover = prepare("UPDATE OR IGNORE " + covers +
                               " SET DirectoryID=0, FileID=0, Image=NULL WHERE AlbumID=?1 AND DirectoryID=?2 AND "
                               "FileID=?3 AND Image IS NOT NULL");
        m_CoverFileEntry = prepare("SELECT DirectoryID,FileID FROM " + covers + " WHERE AlbumID=?");
    }
}

ItemProcessor::~ItemProcessor()
{
    Connection& connection = m_DatabaseContext.m_Connection;
    for (int i = 0; i < 3; ++i) {
        // The try block sits inside the loop, so a failed drop does not keep the other tables from
        // being dropped, and no exception leaves the destructor.
        try {
            connection.executeSql(std::string("DROP TABLE IF EXISTS temp.") + kWhitelists[i]);
        } catch (...) {
            // A closing connection drops its temporary tables itself.
        }
    }
}

Statement ItemProcessor::prepare(const std::string& sql)
{
    return m_DatabaseContext.m_Connection.createStatement(sql);
}

void ItemProcessor::requireTransaction() const
{
    // The import methods open no transaction of their own; the caller groups many items into one
    // and commits it.
    QRN_ASSERT_FATAL(m_DatabaseContext.m_Connection.isTransactionRunning());
}

void ItemProcessor::countMain(uint32_t changes)
{
    // Zero is filtered out here so that callers can pass a statement's change count directly, and
    // an import that changed nothing registers no pending work.
    if (changes != 0) {
        m_DatabaseContext.m_PendingOperations.addMainChanges(changes);
    }
}

// A folder is told apart by its parent's id and its name: the play tree may
// unload and read a folder again within a pass.
bool ItemProcessor::isDuplicateDirectory(const Directory* directory)
{
    const Group* parent = directory->getParent();
    // A folder without a parent gets parent id 0 in its key. If id 7 was first seen as "Rock"
    // under folder 3, a newly created object with the same id, parent and name still matches,
    // while id 7 as "Jazz" under folder 3 is a duplicate.
    const FolderKey key{parent == nullptr ? 0u : parent->getId(), directory->getName()};
    auto found = m_PassDirectories.find(directory->getId());
    if (found == m_PassDirectories.end()) {
        m_PassDirectories.emplace(directory->getId(), key);
        return false;
    }
    if (found->second == key) {
        return false;
    }
    // insert reports true for a new element, so a skipped folder is logged once per pass even
    // though several imports may ask about it.
    if (m_ReportedDuplicates.insert(directory).second) {
        m_DatabaseContext.logLevel(4, "ItemProcessor: folder \"%s\" skipped: its id %u belongs to another folder",
                                   directory->getPath().c_str(), directory->getId());
    }
    return true;
}

ItemProcessor::ChainResult ItemProcessor::runDirectoryChain(Directory* directory)
{
    struct Pending {
        Directory* directory;
        bool insert;
    };
    // The walk goes upwards from the folder and only collects; writing starts after it has ended.
    // A duplicate found anywhere on the way thus leaves the database unchanged by this call.
    std::vector<Pending> collected;
    Directory* current = directory;
    for (uint32_t depth = 0; current != nullptr; ++depth) {
        // Bounds the walk should the parent links be very deep or form a loop. The folders
        // collected up to here are still written.
        if (depth >= MaxChainDepth) {
            m_DatabaseContext.logLevel(4, "ItemProcessor: folder chain deeper than %u", MaxChainDepth);
            break;
        }
        // An ancestor that is no longer importable is taken as stored, and the walk does not look
        // above it.
        if (!isImportable(current)) {
            break;
        }
        if (isDuplicateDirectory(current)) {
            return ChainSkipped;
        }
        Directory* parent = asDirectory(current->getParent());
        StatementUse use(m_FolderRow);
        m_FolderRow.bind_int64(1, current->getId());
        m_FolderRow.step();
        if (m_FolderRow.atEnd()) {
            collected.push_back({current, true});
        } else {
            const bool nullParent = m_FolderRow.isResultColumnNull(0);
            // A folder without a parent matches only a row whose parent is NULL, and a NULL parent
            // is not compared as a number, so it cannot pass for an id.
            const bool sameParent = parent == nullptr
                                        ? nullParent
                                        : (!nullParent && static_cast<uint32_t>(m_FolderRow.readInt64Column(0)) ==
                                                              parent->getId());
            // A row with the same parent and name ends the walk, and the ancestors above it are
            // not compared in this call. A changed row goes on the list as an update, a missing
            // one as an insert.
            if (sameParent && m_FolderRow.readTextColumn(1) == current->getName()) {
                break;
            }
            collected.push_back({current, false});
        }
        current = parent;
    }
    // Reached when the folder's own row already matches, and also when the folder was not
    // importable to begin with; in both cases it leaves as Synchronized.
    if (collected.empty()) {
        directory->setStatus(Item::Synchronized);
        return ChainUnchanged;
    }
    // Backwards, so that a parent's row is there before the row that names it: for a new path
    // A/B/C the list holds C, B, A and the rows are written as A, B, C.
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
        Statement& write = it->insert ? m_NewFolder : m_ChangedFolder;
        StatementUse use(write);
        Directory* parent = asDirectory(it->directory->getParent());
        write.bind_int64(1, it->directory->getId());
        if (parent == nullptr) {
            write.bind_null(2);
        } else {
            write.bind_int64(2, parent->getId());
        }
        write.bind_text(3, it->directory->getName());
        write.execute();
        it->directory->setStatus(Item::Synchronized);
        countMain(1);
    }
    return ChainWritten;
}

// Runs the folder chain for a file's or playlist's folder when it has not
// been written yet; false when the item has no folder or its folder is a
// skipped duplicate.
bool ItemProcessor::prepareParent(Item* item, Directory*& parent)
{
    parent = asDirectory(item->getParent());
    if (parent == nullptr || m_DuplicateChildren.count(item) != 0) {
        return false;
    }
    // The first child of an importable folder runs the chain, which leaves the folder
    // Synchronized. Its siblings then take the shorter way below, which just checks that the
    // folder's id is not claimed by another folder.
    if (isImportable(parent)) {
        return runDirectoryChain(parent) != ChainSkipped;
    }
    return !isDuplicateDirectory(parent);
}

void ItemProcessor::whitelistChildren(Directory* directory)
{
    // The set describes the folder whitelisted last. It stays filled after importDirectory
    // returns, because prepareParent consults it when that folder's files and playlists are
    // imported.
    m_DuplicateChildren.clear();
    for (uint32_t i = 0; i < directory->getNumItems(); ++i) {
        Item* child = directory->getChild(i);
        int list = -1;
        switch (child->getKind()) {
        case Item::KindDirectory: list = 0; break;
        case Item::KindFile: list = 1; break;
        case Item::KindPlaylist: list = 2; break;
        default: break;
        }
        // Children of other kinds have no table here and so need no whitelist entry.
        if (list < 0) {
            continue;
        }
        StatementUse use(m_WhitelistInsert[list]);
        m_WhitelistInsert[list].bind_int64(1, child->getId());
        // The whitelist's ID is a primary key and the insert ignores conflicts, so zero changed
        // rows means that an earlier child of the same kind has this id. The first child keeps it
        // and the later one is recorded as a duplicate. A file and a playlist may share an id, as
        // they go into separate lists.
        if (m_WhitelistInsert[list].execute() == 0) {
            m_DuplicateChildren.insert(child);
            m_DatabaseContext.logLevel(4, "ItemProcessor: \"%s\" skipped: id %u repeats in folder \"%s\"",
                                       child->getName().c_str(), child->getId(), directory->getPath().c_str());
        }
    }
}

uint32_t ItemProcessor::importDirectory(Directory* directory)
{
    requireTransaction();
    // Call this for a folder before its content is imported. The chain run for a child can mark
    // the folder Synchronized, and a call after that returns here before the whitelists are filled
    // and vanished rows are deleted.
    if (!isImportable(directory)) {
        return 0;
    }
    m_QueryTimer.start();
    const ChainResult chain = runDirectoryChain(directory);
    if (chain == ChainSkipped) {
        m_QueryTimer.stop("importDirectory", 300);
        return 0;
    }
    uint32_t deleted = 0;
    try {
        // The whitelists have to be complete before the deletes run, since a child missing from
        // them counts as vanished and loses its row.
        whitelistChildren(directory);
        for (int i = 0; i < 3; ++i) {
            StatementUse use(m_DeleteVanished[i]);
            m_DeleteVanished[i].bind_int64(1, directory->getId());
            deleted += static_cast<uint32_t>(m_DeleteVanished[i].execute());
        }
    } catch (...) {
        // The temporary tables serve one folder after another. Ids left over from a failed import
        // would protect vanished rows of the next folder and make its children look like
        // duplicates, so the lists are emptied before the exception goes on.
        for (int i = 0; i < 3; ++i) {
            m_WhitelistClear[i].execute();
        }
        throw;
    }
    for (int i = 0; i < 3; ++i) {
        m_WhitelistClear[i].execute();
    }
    countMain(deleted);
    m_QueryTimer.stop("importDirectory", 300);
    return (deleted != 0 || chain == ChainWritten) ? 1 : 0;
}

// Stores the folder and its ancestors without looking at its children, so no vanished rows are
// deleted. Unless the chain is skipped, the folder ends up Synchronized, and a later
// importDirectory returns 0 for it until its status changes.
bool ItemProcessor::importDirectoryOnly(Directory* directory)
{
    requireTransaction();
    m_QueryTimer.start();
    const bool written = runDirectoryChain(directory) == ChainWritten;
    m_QueryTimer.stop("importDirectoryOnly", 100);
    return written;
}

// Dispatches by kind, and the result differs with it: a file yields its change bits, 0 to 3, while
// a folder or playlist yields 0 or 1. Other kinds yield 0.
uint32_t ItemProcessor::importItem(Item* item)
{
    m_QueryTimer.start();
    uint32_t result = 0;
    switch (item->getKind()) {
    case Item::KindFile: result = importFile(static_cast<File*>(item)); break;
    case Item::KindDirectory: result = importDirectory(static_cast<Directory*>(item)); break;
    case Item::KindPlaylist: result = importPlaylist(static_cast<Playlist*>(item)) ? 1 : 0; break;
    default: break;
    }
    m_QueryTimer.stop("importItem", 150);
    return result;
}

// Gives the id of a name in one metadata table and adds the name when it is missing, so that files
// with the same artist or album share one row. The insert passes null as ID, which lets SQLite
// assign the number.
uint32_t ItemProcessor::metadataId(uint8_t typeIndex, const std::string& name)
{
    TypeStatements& statements = m_TypeStatements[typeIndex];
    {
        StatementUse use(statements.idByName);
        statements.idByName.bind_text(1, name);
        statements.idByName.step();
        if (!statements.idByName.atEnd()) {
            return static_cast<uint32_t>(statements.idByName.readInt64Column(0));
        }
    }
    {
        StatementUse use(statements.newName);
        statements.newName.bind_text(1, name);
        statements.newName.execute();
    }
    // last_insert_rowid reports the connection's most recent insert, so it has to be read before
    // another row is inserted anywhere on this connection.
    StatementUse use(m_LastRowId);
    m_LastRowId.step();
    return static_cast<uint32_t>(m_LastRowId.readInt64Column(0));
}

std::string ItemProcessor::metadataName(uint8_t typeIndex, int64_t id)
{
    Statement& nameById = m_TypeStatements[typeIndex].nameById;
    StatementUse use(nameById);
    nameById.bind_int64(1, id);
    nameById.step();
    // A missing row gives an empty name. In compareFile it then counts as a difference unless the
    // file's own value is empty too.
    return nameById.atEnd() ? std::string() : nameById.readTextColumn(0);
}

// The change bits of a file against its stored row (bit 0 base columns,
// title or track number; bit 1 a metadata name).
uint32_t ItemProcessor::compareFile(File* file, uint32_t directoryId, uint32_t time, int flags)
{
    StatementUse use(m_FileRow);
    m_FileRow.bind_int64(1, directoryId);
    m_FileRow.bind_int64(2, file->getId());
    m_FileRow.step();
    if (m_FileRow.atEnd()) {
        return 1;
    }
    // From the flags only the readability bits take part: stored flags 1 and computed flags 5
    // count as equal here, because 5 & 3 is 1.
    if (static_cast<uint32_t>(m_FileRow.readInt64Column(1)) != time || m_FileRow.readTextColumn(0) != file->getName() ||
        static_cast<uint32_t>(m_FileRow.readInt64Column(2)) != file->getType() ||
        (m_FileRow.readIntColumn(3) & FileFlagsReadabilityMask) != (flags & FileFlagsReadabilityMask)) {
        return 1;
    }
    // An Unread file is compared by its base columns alone; title, track number and metadata names
    // are looked at for the other statuses.
    if (file->getStatus() == Item::Unread) {
        return 0;
    }
    const qrn::media::demux::TrackMetadata& metadata = file->getMetadata();
    if (m_FileRow.readTextColumn(4) != metadata.getTitle() ||
        m_FileRow.readIntColumn(5) != metadata.getTrackNumber()) {
        return 1;
    }
    // The ids are copied out of the row before metadataName runs its own queries for them.
    std::vector<int64_t> ids(m_ProjectTypeCount);
    for (uint8_t i = 0; i < m_ProjectTypeCount; ++i) {
        ids[i] = m_FileRow.readInt64Column(6 + i);
    }
    for (uint8_t i = 0; i < m_ProjectTypeCount; ++i) {
        const MetadataType* type = m_TypeList.getProjectType(i);
        // Gives the file its stored id along the way, so an unchanged file ends with its entry ids
        // set although nothing is written. When a name differs the loop stops early, and writeFile
        // then assigns the ids of all types again.
        type->setEntryID(*file, static_cast<uint32_t>(ids[i]));
        if (metadataName(i, ids[i]) != type->getValue(metadata)) {
            return 2;
        }
    }
    return 0;
}

void ItemProcessor::writeFile(File* file, uint32_t directoryId, uint32_t time, int flags)
{
    // The metadata ids are looked up (and inserted) before the file row is
    // bound, so that only one statement is active at a time.
    const bool withMetadata = file->getStatus() != Item::Unread;
    std::vector<uint32_t> ids(m_ProjectTypeCount);
    if (withMetadata) {
        for (uint8_t i = 0; i < m_ProjectTypeCount; ++i) {
            const MetadataType* type = m_TypeList.getProjectType(i);
            ids[i] = metadataId(i, type->getValue(file->getMetadata()));
            type->setEntryID(*file, ids[i]);
        }
    }
    StatementUse use(m_WriteFile);
    m_WriteFile.bind_int64(1, directoryId);
    m_WriteFile.bind_int64(2, file->getId());
    m_WriteFile.bind_text(3, file->getName());
    m_WriteFile.bind_int64(4, time);
    m_WriteFile.bind_int64(5, file->getType());
    m_WriteFile.bind_int(6, flags);
    if (withMetadata) {
        m_WriteFile.bind_text(7, file->getMetadata().getTitle());
        m_WriteFile.bind_int(8, file->getMetadata().getTrackNumber());
        for (uint8_t i = 0; i < m_ProjectTypeCount; ++i) {
            m_WriteFile.bind_int64(9 + i, ids[i]);
        }
    } else {
        // Parameters 7 and 8 are title and track number, and the ids start at 9. With three
        // project types this sets 7 to 11 to NULL, so the row names no metadata entry.
        for (int i = 7; i < 9 + m_ProjectTypeCount; ++i) {
            m_WriteFile.bind_null(i);
        }
    }
    m_WriteFile.execute();
}

uint32_t ItemProcessor::importFile(File* file)
{
    requireTransaction();
    if (!isImportable(file)) {
        return 0;
    }
    m_QueryTimer.start();
    Directory* parent = nullptr;
    if (!prepareParent(file, parent)) {
        m_QueryTimer.stop("importFile", 150);
        return 0;
    }
    // While the tag state is 0 the row gets time 0. Once the state changes, the file's real time,
    // if it is not 0, differs from the stored one, and compareFile asks for a rewrite.
    const uint32_t time = file->getMetadata().getTagState() != 0 ? file->getTime() : 0;
    const int flags = computeFileFlags(m_DatabaseContext.m_Connection, *file);
    // Comparison and write have to use the same parent id, time and flags; otherwise a row just
    // written would look changed in the next pass.
    uint32_t bits = compareFile(file, parent->getId(), time, flags);
    if (bits != 0) {
        // Writing an Unread file replaces its metadata ids with NULL, and the entries it named
        // before may then have no file left. Bit 1 is therefore added and the metadata key marked
        // for cleanup; a new Unread file returns 1 | 2 = 3.
        if (file->getStatus() == Item::Unread) {
            bits |= 2;
        }
        writeFile(file, parent->getId(), time, flags);
        if (bits & 2) {
            m_DatabaseContext.getForeignKeyManager().markDirty(ForeignKeyManager::MetadataKey);
        }
        countMain(1);
    }
    // An Unread file keeps its status and so stays importable; a later import can add its metadata
    // once it has been read.
    if (file->getStatus() != Item::Unread) {
        file->setStatus(Item::Synchronized);
    }
    m_QueryTimer.stop("importFile", 150);
    return bits;
}

// Writes the playlist's row when it is missing or its name has changed, after its folder has been
// stored. The playlist's status is left alone, so a repeated call compares again and returns false
// while the name still matches.
bool ItemProcessor::importPlaylist(Playlist* playlist)
{
    requireTransaction();
    if (!isImportable(playlist)) {
        return false;
    }
    m_QueryTimer.start();
    Directory* parent = nullptr;
    bool written = false;
    if (prepareParent(playlist, parent)) {
        bool same = false;
        {
            StatementUse use(m_PlaylistRow);
            m_PlaylistRow.bind_int64(1, parent->getId());
            m_PlaylistRow.bind_int64(2, playlist->getId());
            m_PlaylistRow.step();
            same = !m_PlaylistRow.atEnd() && m_PlaylistRow.readTextColumn(0) == playlist->getName();
        }
        if (!same) {
            StatementUse use(m_WritePlaylist);
            m_WritePlaylist.bind_int64(1, parent->getId());
            m_WritePlaylist.bind_int64(2, playlist->getId());
            m_WritePlaylist.bind_text(3, playlist->getName());
            m_WritePlaylist.execute();
            countMain(1);
            written = true;
        }
    }
    m_QueryTimer.stop("importPlaylist", 100);
    return written;
}

// Builds tree items from the stored rows directly below a folder and appends them to items,
// subfolders first and then files; entries already in the vector stay. Playlists are not read
// back, and the subfolders are not descended into.
void ItemProcessor::exportDirectory(Directory* directory, std::vector<Item*>& items)
{
    m_QueryTimer.start();
    {
        StatementUse use(m_Subfolders);
        m_Subfolders.bind_int64(1, directory->getId());
        for (m_Subfolders.step(); !m_Subfolders.atEnd(); m_Subfolders.step()) {
            Directory* child = new Directory(directory, m_Subfolders.readTextColumn(1),
                                             static_cast<uint32_t>(m_Subfolders.readInt64Column(0)));
            // Unread is importable, so a subfolder taken from the database is still compared with
            // its row when it is imported.
            child->setStatus(Item::Unread);
            items.push_back(child);
        }
    }
    struct Row {
        File* file;
        std::vector<int64_t> ids;
    };
    std::vector<Row> rows;
    {
        StatementUse use(m_FolderFiles);
        m_FolderFiles.bind_int64(1, directory->getId());
        for (m_FolderFiles.step(); !m_FolderFiles.atEnd(); m_FolderFiles.step()) {
            // The type, column 3, is passed before the time, column 2, so the arguments do not
            // follow the order of the query.
            File* file = new File(directory, m_FolderFiles.readTextColumn(1),
                                  static_cast<uint32_t>(m_FolderFiles.readInt64Column(0)),
                                  static_cast<uint32_t>(m_FolderFiles.readInt64Column(3)),
                                  static_cast<uint32_t>(m_FolderFiles.readInt64Column(2)));
            file->getMetadata().setTitle(m_FolderFiles.readTextColumn(5));
            file->getMetadata().setTrackNumber(m_FolderFiles.readIntColumn(6, qrn::media::demux::TrackMetadata::NO_TRACK_NUMBER));
            file->setReadability(static_cast<uint32_t>(readabilityFromFileFlags(m_FolderFiles.readIntColumn(4))));
            Row row{file, std::vector<int64_t>(m_ProjectTypeCount)};
            for (uint8_t i = 0; i < m_ProjectTypeCount; ++i) {
                row.ids[i] = m_FolderFiles.readInt64Column(7 + i);
            }
            rows.push_back(row);
        }
    }
    // The names are read once the folder's query has ended.
    for (Row& row : rows) {
        for (uint8_t i = 0; i < m_ProjectTypeCount; ++i) {
            const MetadataType* type = m_TypeList.getProjectType(i);
            type->setEntryID(*row.file, static_cast<uint32_t>(row.ids[i]));
            type->setValue(row.file->getMetadata(), metadataName(i, row.ids[i]));
        }
        // Restored is not importable: importFile returns 0 for such a file without comparing it
        // until its status changes.
        row.file->setStatus(Item::Restored);
        items.push_back(row.file);
    }
    m_QueryTimer.stop("exportDirectory", 200);
}

// Reads the time stored in the file's row. The result 0 has several sources: the item has no
// parent folder, no row exists, or importFile stored 0 itself. A caller cannot tell these apart.
uint32_t ItemProcessor::getLastModificationTimeFromDatabase(Item* item)
{
    Directory* parent = asDirectory(item->getParent());
    if (parent == nullptr) {
        return 0;
    }
    m_QueryTimer.start();
    StatementUse use(m_StoredTime);
    m_StoredTime.bind_int64(1, parent->getId());
    m_StoredTime.bind_int64(2, item->getId());
    m_StoredTime.step();
    const uint32_t time = m_StoredTime.atEnd() ? 0 : static_cast<uint32_t>(m_StoredTime.readInt64Column(0));
    m_QueryTimer.stop("getLastModificationTimeFromDatabase", 150);
    return time;
}

int ItemProcessor::deleteLastFileEntries(int count)
{
    m_QueryTimer.start();
    // Takes the rows with the highest rowids. The subselect is needed because SQLite accepts LIMIT
    // directly on DELETE only in special builds. A count of 0 deletes nothing, while SQLite reads
    // a negative LIMIT as no limit, which would empty the table.
    Statement drop = prepare("DELETE FROM Files WHERE rowid IN (SELECT rowid FROM Files ORDER BY rowid DESC LIMIT ?)");
    drop.bind_int(1, count);
    const int deleted = drop.execute();
    drop.finalize();
    countMain(static_cast<uint32_t>(deleted));
    m_QueryTimer.stop("deleteLastFileEntries", 200);
    return deleted;
}

bool ItemProcessor::isFilesTableEmpty()
{
    return m_DatabaseContext.m_Connection.isTableEmpty("Files");
}

int ItemProcessor::finishSync(int step)
{
    m_QueryTimer.start();
    // Kept because step is decremented further down, while the result is counted from the value
    // passed in: with three project types, step 5 returns 5 - (3 + 4) = -2.
    const int entry = step;
    const int n = m_ProjectTypeCount;
    // The index call stands left of the &&, so it runs for every step value; its result schedules
    // a commit and a checkpoint only when step is negative.
    if (m_DatabaseContext.m_Connection.createIndexStep(step) && step < 0) {
        m_DatabaseContext.m_PendingOperations.addOperation(PendingOperations::Commit |
                                                           PendingOperations::CheckpointMain);
    }
    if (step == 0) {
        // Moves the metadata key from dirty to ready. Orphans marked during the imports are
        // therefore not cleaned up before the pass gets here.
        m_DatabaseContext.getForeignKeyManager().markFinished(ForeignKeyManager::MetadataKey);
        // The pass is over: the next one checks folder ids afresh.
        m_PassDirectories.clear();
        m_ReportedDuplicates.clear();
    }
    --step;
    // Tested after the decrement, so the commit and checkpoint are scheduled when step stood at 1,
    // and not by the call that releases the cleanup at 0.
    if (step == 0) {
        m_DatabaseContext.m_PendingOperations.addOperation(PendingOperations::Commit |
                                                           PendingOperations::CheckpointMain);
    }
    m_QueryTimer.stop("finishSync", 300);
    return entry - (n + 4);
}

// A cached statement fits when the type is the same and the codes agree in number and order. The
// order matters because placeholders and result columns follow the slot positions. The values are
// not compared, as they are bound afresh on each use.
bool ItemProcessor::isSlotStatementFor(const SlotStatement& cached, const MetadataType* type,
                                       const std::vector<ExtraSlotValue>& slots) const
{
    if (cached.type != type || cached.codes.size() != slots.size()) {
        return false;
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        if (cached.codes[i] != slots[i].m_SlotCode) {
            return false;
        }
    }
    return true;
}

// Replaces the cached statement and records the type and the codes in slot order, which is what
// isSlotStatementFor compares later. One statement is kept per cache, so alternating between two
// sets of slots prepares anew each time.
void ItemProcessor::keySlotStatement(SlotStatement& cached, const MetadataType* type,
                                     const std::vector<ExtraSlotValue>& slots, const std::string& sql)
{
    cached.statement = Statement();
    cached.statement = prepare(sql);
    cached.type = type;
    cached.codes.clear();
    for (const ExtraSlotValue& slot : slots) {
        cached.codes.push_back(slot.m_SlotCode);
    }
}

// Sets the given extra columns of one metadata row and returns whether the row changed. The result
// is false for row id 0, for no slots, for a missing row and when the stored values are already
// equal.
bool ItemProcessor::updateExtraInfoSlots(const MetadataType* type, uint32_t rowId,
                                         const std::vector<ExtraSlotValue>& slots)
{
    if (rowId == 0 || slots.empty()) {
        return false;
    }
    if (!isSlotStatementFor(m_UpdateSlots, type, slots)) {
        std::string set;
        std::string test;
        for (size_t j = 0; j < slots.size(); ++j) {
            const std::string column = slotColumn(slots[j].m_SlotCode);
            // ?1 is the row id, so slot 0 uses ?2. For codes 256 and 257 the text becomes SET
            // ArtistID=?2 ,CFLiteCoverLink=?3 followed by WHERE; the space after the last
            // placeholder keeps the two words apart.
            const std::string k = std::to_string(j + 2);
            set += column + "=?" + k + " " + (j + 1 < slots.size() ? "," : "");
            // In SQL a comparison with NULL yields NULL, not true, so != alone would miss a change
            // from or to NULL. The two added tests cover these cases, and equal values leave the
            // row untouched and uncounted.
            test += (j == 0 ? "" : " OR ") + column + "!=?" + k + " OR (" + column + " IS NULL AND ?" + k +
                    " IS NOT NULL) OR (" + column + " IS NOT NULL AND ?" + k + " IS NULL)";
        }
        keySlotStatement(m_UpdateSlots, type, slots,
                         "UPDATE OR IGNORE " + type->getTableName() + " SET " + set + "WHERE ID=?1 AND (" + test + ")");
    }
    Statement& update = m_UpdateSlots.statement;
    StatementUse use(update);
    for (size_t j = 0; j < slots.size(); ++j) {
        const int k = static_cast<int>(j + 2);
        switch (slots[j].m_Kind) {
        case ExtraSlotValue::KindText: update.bind_text(k, slots[j].m_TextValue); break;
        case ExtraSlotValue::KindNull: update.bind_null(k); break;
        case ExtraSlotValue::KindInteger: update.bind_int(k, slots[j].m_IntValue); break;
        default: return false;
        }
    }
    update.bind_int64(1, rowId);
    const int changed = update.execute();
    countMain(static_cast<uint32_t>(changed));
    return changed != 0;
}

// Fills the slots from one metadata row; the caller sets code and kind, and the kind chooses
// between the integer and the text member. The result is 1 once the query has run, even if no row
// was found. The slots then keep the values they came with.
int ItemProcessor::readExtraInfoSlots(const MetadataType* type, uint32_t rowId, std::vector<ExtraSlotValue>& slots)
{
    if (rowId == 0 || slots.empty()) {
        return 0;
    }
    m_QueryTimer.start();
    if (!isSlotStatementFor(m_ReadSlots, type, slots)) {
        std::string columns;
        for (size_t j = 0; j < slots.size(); ++j) {
            QRN_ASSERT_FATAL(slots[j].m_Kind == ExtraSlotValue::KindInteger || slots[j].m_Kind == ExtraSlotValue::KindText);
            columns += (j == 0 ? "" : ",") + std::string(slotColumn(slots[j].m_SlotCode));
        }
        keySlotStatement(m_ReadSlots, type, slots,
                         "SELECT " + columns + " FROM " + type->getTableName() + " WHERE ID=?");
    }
    Statement& read = m_ReadSlots.statement;
    StatementUse use(read);
    read.bind_int64(1, rowId);
    read.step();
    if (!read.atEnd()) {
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].m_Kind == ExtraSlotValue::KindInteger) {
                slots[i].m_IntValue = read.readIntColumn(static_cast<int>(i));
            } else {
                slots[i].m_TextValue = read.readTextColumn(static_cast<int>(i));
            }
        }
    }
    m_QueryTimer.stop("readExtraInfoSlots", 100);
    return 1;
}

// Gives the one artist shared by an album's files, or 0 if there is none. The first query takes
// the artist of some file, the second looks for a file with a different one: artists 5 and 5 give
// 5, artists 5 and 8 give 0. Rows whose ArtistID is NULL do not count as different.
uint32_t ItemProcessor::getAlbumArtist(uint32_t albumId)
{
    if (albumId == 0) {
        return 0;
    }
    m_QueryTimer.start();
    if (!m_AlbumArtistPrepared) {
        m_AlbumArtist = prepare("SELECT ArtistID FROM Files WHERE AlbumID=?1 LIMIT 1");
        m_OtherArtist = prepare("SELECT 1 FROM Files WHERE AlbumID=?1 AND ArtistID!=?2 LIMIT 1");
        m_AlbumArtistPrepared = true;
    }
    uint32_t artist = 0;
    {
        StatementUse use(m_AlbumArtist);
        m_AlbumArtist.bind_int64(1, albumId);
        m_AlbumArtist.step();
        artist = m_AlbumArtist.atEnd() ? 0 : static_cast<uint32_t>(m_AlbumArtist.readInt64Column(0));
    }
    if (artist != 0) {
        StatementUse use(m_OtherArtist);
        m_OtherArtist.bind_int64(1, albumId);
        m_OtherArtist.bind_int64(2, artist);
        m_OtherArtist.step();
        if (!m_OtherArtist.atEnd()) {
            artist = 0;
        }
    }
    m_QueryTimer.stop("getAlbumArtist", 150);
    return artist;
}

std::pair<uint32_t, uint32_t> ItemProcessor::getFirstCoverFile(uint32_t albumId, const SortOrder* sortOrder)
{
    if (albumId == 0) {
        return {0, 0};
    }
    m_QueryTimer.start();
    std::string columns;
    if (sortOrder != nullptr) {
        // Works on a copy, because switching the built-in target on changes the sort order and the
        // caller's object is const.
        SortOrder order(*sortOrder);
        order.setBuiltInTargetActive(true);
        for (uint32_t i = 0; i < order.getColumnCount(); ++i) {
            columns += (i == 0 ? "" : ",") + order.getColumnName(i);
        }
    }
    if (columns.empty()) {
        // Without sort columns the files are ordered by title, and rowid decides between equal
        // titles, so repeated calls pick the same file.
        columns = "Title,rowid";
    }
    // In SQLite & binds tighter than !=, unlike in C++, so this tests (FileFlags & ?2) != 0
    // without parentheses. Flags 6 pass the test with 4, flags 2 do not.
    Statement first = prepare("SELECT DirectoryID,ID FROM Files WHERE AlbumID=?1 AND FileFlags&?2 != 0 ORDER BY " +
                              columns + " LIMIT 1");
    first.bind_int64(1, albumId);
    first.bind_int(2, FileFlagsCoverLink);
    first.step();
    std::pair<uint32_t, uint32_t> result{0, 0};
    if (!first.atEnd()) {
        result = {static_cast<uint32_t>(first.readInt64Column(0)), static_cast<uint32_t>(first.readInt64Column(1))};
    }
    first.finalize();
    m_QueryTimer.stop("getFirstCoverFile", 50);
    return result;
}

// Stores an album's cover image together with the file it came from, replacing a row with the same
// key. Album, file and image have to be present, as the assertions demand. The statement names the
// cover-art schema directly, so that database has to be attached when this is called.
void ItemProcessor::importCover(uint32_t albumid, uint32_t directoryId, uint32_t fileid, int32_t imageType,
                                const uint8_t* buf, uint32_t size)
{
    QRN_ASSERT_FATAL(albumid != 0);
    QRN_ASSERT_FATAL(fileid != 0);
    QRN_ASSERT_FATAL(buf != 0);
    QRN_ASSERT_FATAL(size > 0);
    m_QueryTimer.start();
    Statement insert = prepare("INSERT OR REPLACE INTO " + std::string(Connection::CoverArtDatabaseName) +
                               ".CoverArts VALUES(?,?,?,?,?)");
    insert.bind_int64(1, albumid);
    insert.bind_int64(2, directoryId);
    insert.bind_int64(3, fileid);
    insert.bind_int(4, imageType);
    insert.bind_blob(5, buf, static_cast<int>(size));
    insert.execute();
    insert.finalize();
    // Counted apart from the main changes, because the cover-art database has a write-ahead log
    // and a checkpoint of its own.
    m_DatabaseContext.m_PendingOperations.addCoverArtChanges(1);
    m_QueryTimer.stop("importCover", 300);
}

// Removes the album's cover row entirely, whichever file it came from; clearCover in contrast
// keeps an emptied row.
void ItemProcessor::dropCover(uint32_t albumId)
{
    if (!m_CoverArt || albumId == 0) {
        return;
    }
    m_QueryTimer.start();
    StatementUse use(m_DropCover);
    m_DropCover.bind_int64(1, albumId);
    const int deleted = m_DropCover.execute();
    if (deleted > 0) {
        m_DatabaseContext.m_PendingOperations.addCoverArtChanges(static_cast<uint32_t>(deleted));
    }
    m_QueryTimer.stop("dropCover", 50);
}

// Empties a cover when the file it was taken from no longer provides it. If album 4 has its cover
// from folder 2, file 9, the arguments 4, 2, 9 reset the row to 0, 0 and no image, while 4, 2, 8
// change nothing.
void ItemProcessor::clearCover(uint32_t albumId, uint32_t directoryId, uint32_t fileId)
{
    if (!m_CoverArt || albumId == 0) {
        return;
    }
    m_QueryTimer.start();
    StatementUse use(m_ClearCover);
    m_ClearCover.bind_int64(1, albumId);
    m_ClearCover.bind_int64(2, directoryId);
    m_ClearCover.bind_int64(3, fileId);
    const int changed = m_ClearCover.execute();
    if (changed > 0) {
        m_DatabaseContext.m_PendingOperations.addCoverArtChanges(static_cast<uint32_t>(changed));
    }
    m_QueryTimer.stop("clearCover", 70);
}

// Tells which file an album's cover came from, as folder id and file id. A missing row and a row
// emptied by clearCover both give {0, 0}, as do album 0 and a processor created without cover art.
std::pair<uint32_t, uint32_t> ItemProcessor::getCoverFileEntry(uint32_t albumId)
{
    if (!m_CoverArt || albumId == 0) {
        return {0, 0};
    }
    m_QueryTimer.start();
    StatementUse use(m_CoverFileEntry);
    m_CoverFileEntry.bind_int64(1, albumId);
    m_CoverFileEntry.step();
    std::pair<uint32_t, uint32_t> result{0, 0};
    if (!m_CoverFileEntry.atEnd()) {
        result = {static_cast<uint32_t>(m_CoverFileEntry.readInt64Column(0)),
                  static_cast<uint32_t>(m_CoverFileEntry.readInt64Column(1))};
    }
    m_QueryTimer.stop("getCoverFileEntry", 50);
    return result;
}

}}}
