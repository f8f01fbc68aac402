// The importer of one medium database. The file-system player reads a
// medium into a play tree and hands each folder, file and playlist here;
// the processor writes them into Directories, Files, Playlists and the
// metadata-type tables, skips rows that are already up to date, deletes the
// rows of children that vanished from a folder, counts every change for the
// deferred commits and checkpoints, and ends an import pass with the late
// indexes and the release of the orphan cleanup. It also rebuilds a folder
// from the database, keeps album extras (album artist, cover reference) and
// the cover-art rows. Created by the DatabaseContext; runs on the device
// task's worker inside the transaction that the pending operations keep
// open.
//
// Directory ids are unique within a medium: a second folder that brings an
// id another folder of the same pass already holds is skipped (with its
// subtree) and logged; a child whose id repeats within its folder is
// skipped and logged too, so the first item with an id keeps its row.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cppsqlite/Statement.h"
#include "lib/media/database/ExtraSlotValue.h"
#include "lib/media/database/QueryTimer.h"

namespace qrn { namespace media { namespace playlist {
class Directory;
class File;
class Item;
class Playlist;
}}}

namespace qrn { namespace media { namespace database {

class DatabaseContext;
class MetadataType;
class MetadataTypeList;
class SortOrder;

class ItemProcessor {
public:
    // A folder chain longer than this is not followed further up.
    static constexpr uint32_t MaxChainDepth = 256;

    ItemProcessor(DatabaseContext& context, bool coverArt);
    ~ItemProcessor();

    ItemProcessor(const ItemProcessor&) = delete;
    ItemProcessor& operator=(const ItemProcessor&) = delete;

    uint32_t importDirectory(qrn::media::playlist::Directory* directory);
    bool importDirectoryOnly(qrn::media::playlist::Directory* directory);
    uint32_t importItem(qrn::media::playlist::Item* item);
    uint32_t importFile(qrn::media::playlist::File* file);
    bool importPlaylist(qrn::media::playlist::Playlist* playlist);
    void exportDirectory(qrn::media::playlist::Directory* directory, std::vector<qrn::media::playlist::Item*>& items);
    uint32_t getLastModificationTimeFromDatabase(qrn::media::playlist::Item* item);
    int deleteLastFileEntries(int count);
    bool isFilesTableEmpty();
    int finishSync(int step);

    // Album extras and covers.
    bool updateExtraInfoSlots(const MetadataType* type, uint32_t rowId, const std::vector<ExtraSlotValue>& slots);
    int readExtraInfoSlots(const MetadataType* type, uint32_t rowId, std::vector<ExtraSlotValue>& slots);
    uint32_t getAlbumArtist(uint32_t albumId);
    std::pair<uint32_t, uint32_t> getFirstCoverFile(uint32_t albumId, const SortOrder* sortOrder);
    void importCover(uint32_t albumId, uint32_t directoryId, uint32_t fileId, int32_t imageType,
                     const uint8_t* bytes, uint32_t size);
    void dropCover(uint32_t albumId);
    void clearCover(uint32_t albumId, uint32_t directoryId, uint32_t fileId);
    std::pair<uint32_t, uint32_t> getCoverFileEntry(uint32_t albumId);

private:
    struct TypeStatements {
        qrn::cppsqlite::Statement idByName;
        qrn::cppsqlite::Statement nameById;
        qrn::cppsqlite::Statement newName;
    };
    // A slot-list statement with the type and codes it was built for.
    struct SlotStatement {
        const MetadataType* type = nullptr;
        std::vector<int32_t> codes;
        qrn::cppsqlite::Statement statement;
    };
    enum ChainResult { ChainUnchanged, ChainWritten, ChainSkipped };

    qrn::cppsqlite::Statement prepare(const std::string& sql);
    void requireTransaction() const;
    ChainResult runDirectoryChain(qrn::media::playlist::Directory* directory);
    // False when the folder was skipped as a duplicate.
    bool prepareParent(qrn::media::playlist::Item* item, qrn::media::playlist::Directory*& parent);
    bool isDuplicateDirectory(const qrn::media::playlist::Directory* directory);
    void whitelistChildren(qrn::media::playlist::Directory* directory);
    uint32_t compareFile(qrn::media::playlist::File* file, uint32_t directoryId, uint32_t time, int flags);
    void writeFile(qrn::media::playlist::File* file, uint32_t directoryId, uint32_t time, int flags);
    uint32_t metadataId(uint8_t typeIndex, const std::string& name);
    std::string metadataName(uint8_t typeIndex, int64_t id);
    bool isSlotStatementFor(const SlotStatement& cached, const MetadataType* type,
                            const std::vector<ExtraSlotValue>& slots) const;
    void keySlotStatement(SlotStatement& cached, const MetadataType* type, const std::vector<ExtraSlotValue>& slots,
                          const std::string& sql);
    void countMain(uint32_t changes);

    DatabaseContext& m_DatabaseContext;
    QueryTimer m_QueryTimer;
    const MetadataTypeList& m_TypeList;
    uint8_t m_ProjectTypeCount;

    qrn::cppsqlite::Statement m_FileRow;
    qrn::cppsqlite::Statement m_StoredTime;
    qrn::cppsqlite::Statement m_FolderFiles;
    qrn::cppsqlite::Statement m_Subfolders;
    qrn::cppsqlite::Statement m_FolderRow;
    qrn::cppsqlite::Statement m_PlaylistRow;
    std::unique_ptr<TypeStatements[]> m_TypeStatements;
    qrn::cppsqlite::Statement m_WriteFile;
    qrn::cppsqlite::Statement m_NewFolder;
    qrn::cppsqlite::Statement m_ChangedFolder;
    qrn::cppsqlite::Statement m_WhitelistInsert[3];
    qrn::cppsqlite::Statement m_WhitelistClear[3];
    qrn::cppsqlite::Statement m_DeleteVanished[3];
    qrn::cppsqlite::Statement m_WritePlaylist;
    qrn::cppsqlite::Statement m_LastRowId;

    bool m_CoverArt;
    qrn::cppsqlite::Statement m_DropCover;
    qrn::cppsqlite::Statement m_ClearCover;
    qrn::cppsqlite::Statement m_CoverFileEntry;
    SlotStatement m_UpdateSlots;
    SlotStatement m_ReadSlots;
    qrn::cppsqlite::Statement m_AlbumArtist;
    qrn::cppsqlite::Statement m_OtherArtist;
    bool m_AlbumArtistPrepared;

    // The folder that holds each directory id written or checked in this
    // pass, and the duplicates already reported.
    struct FolderKey {
        uint32_t parentId;
        std::string name;
        bool operator==(const FolderKey& other) const { return parentId == other.parentId && name == other.name; }
    };
    std::map<uint32_t, FolderKey> m_PassDirectories;
    std::set<const qrn::media::playlist::Item*> m_ReportedDuplicates;
    // Children of the folder last imported whose id an earlier sibling holds.
    std::set<const qrn::media::playlist::Item*> m_DuplicateChildren;
};

}}}
