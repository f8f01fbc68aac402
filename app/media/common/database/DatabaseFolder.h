// One list of a partition's media database as the player browses it: the
// artists, the albums of an artist, the titles of an album, the playlists,
// and so on, named by a DatabasePath. The list lives in a
// MetadataEntryCache whose temporary tables carry the folder's instance
// number, so two folders of one database that are used side by side need
// different numbers (the database browsers use their slot + 4).
//
// The fetch operations (update, load*, the jump-list step) query the
// database and run on the device task's worker; the cached-only operations
// answer from the cache on the task thread and return false when the cache
// does not hold the answer yet, so that the caller fetches it on the worker
// and asks again. No lock: the player's schedule keeps the threads apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/media/common/DatabasePath.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/database/IMediaConnection.h"

namespace qrn { namespace media { namespace database {
class MetadataEntryCache;
class TrackEntry;
}}}
namespace qrn { namespace media { namespace playlist {
class Item;
class TreeContext;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class Database;

class DatabaseFolder {
public:
    // The folder of a path; it takes over previous's cache when that is a
    // folder of the same database and instance.
    static std::unique_ptr<DatabaseFolder> create(const DatabasePath& path, DatabaseFolder* previous,
                                                  Database* database, uint8_t instance,
                                                  qrn::media::playlist::TreeContext* tree);

    virtual ~DatabaseFolder();

    DatabaseFolder(const DatabaseFolder&) = delete;
    DatabaseFolder& operator=(const DatabaseFolder&) = delete;

    Database* getDatabase() const { return m_Database; }
    uint8_t getInstance() const { return m_Instance; }

    // Takes over previous's cache (previous loses it) when it belongs to
    // the same database and instance.
    void adoptCache(DatabaseFolder* previous);
    // Frees the cached fragments; the list is read again on demand.
    void clearCache();

    // Worker.
    virtual bool shareResults(const DatabaseFolder* other) = 0;
    virtual void update(bool invalidate) = 0;
    virtual void setExtraInfoMode(uint32_t flags) = 0;
    virtual void setStopOnCharacterSwitch(bool stop) = 0;
    virtual void loadEntry(uint32_t index) = 0;
    virtual void loadTrackEntry(uint32_t index) = 0;
    virtual bool loadIndexOfEntry(uint64_t entryId) = 0;
    virtual void loadEntryDetails(const std::vector<uint64_t>& entryIds) = 0;
    virtual void stepJumpList() = 0;
    virtual uint32_t getLetterMatchingIndexes(qrn::media::database::LetterPair* out, uint32_t count,
                                              bool restart) = 0;
    virtual bool isJumpListPending() const = 0;
    // Turns a category list into the title list that holds the entry (or
    // the first title); the caller runs update afterwards.
    virtual void expandToTrackView(const qrn::media::database::TrackEntry* entry) = 0;
    // The list shows the titles its filters lead to.
    virtual void switchToTrackView() = 0;
    virtual bool isSwitchedToTrackView() const = 0;
    // The next or previous title id (0: none; 0 as argument: the first or
    // last title).
    virtual uint32_t getNextEntryID(uint32_t entryId) = 0;
    virtual uint32_t getPreviousEntryID(uint32_t entryId) = 0;
    // Steps to the next or previous list at the level of the query code;
    // true when the step wrapped around to the first or last list.
    virtual bool gotoNextFolder(uint32_t level) = 0;
    virtual bool gotoPreviousFolder(uint32_t level) = 0;
    // The play-tree item of a title, or null.
    virtual qrn::media::playlist::Item* getTreeItem(uint32_t entryId) = 0;
    virtual qrn::media::database::TrackEntry getTrackEntryByID(uint32_t entryId) = 0;
    virtual bool getIndexFromEntryID(uint32_t entryId, int32_t& index) = 0;
    virtual bool getNameFromID(uint32_t type, uint32_t entryId, std::string& name) = 0;
    virtual bool containsTrack(const qrn::media::database::TrackEntry& entry) = 0;

    // Task thread, cached-only.
    virtual bool getEntryName(uint32_t index, std::string& name, uint32_t& id) = 0;
    virtual bool getTrackEntry(uint32_t index, qrn::media::database::TrackEntry& entry) = 0;
    virtual bool writeEntry(uint32_t index, qrn::common::ipc::RpcBuffer& reply) = 0;
    virtual bool writeTrackEntry(uint32_t index, qrn::common::ipc::RpcBuffer& reply) = 0;
    virtual bool getIndexOfEntry(uint64_t entryId, int32_t& index) = 0;
    virtual bool isEntryCached(uint64_t entryId) = 0;
    virtual bool containsEntry(uint64_t entryId) = 0;
    virtual bool writeEntryByID(uint64_t entryId, qrn::common::ipc::RpcBuffer& reply) = 0;

    virtual uint32_t getCount() const = 0;
    virtual std::string getFilterName(uint32_t index) const = 0;
    virtual DatabasePath getPath() const = 0;

    // The record of a title that is not there: flags 1, id 0, two empty
    // texts and 0.
    static void writeEmptyTrackEntry(qrn::common::ipc::RpcBuffer& reply);

protected:
    DatabaseFolder(Database* database, uint8_t instance);
    // The cache, made on first use.
    qrn::media::database::MetadataEntryCache& cache();

    Database* m_Database;
    uint8_t m_Instance;
    std::unique_ptr<qrn::media::database::MetadataEntryCache> m_Cache;
};

}}}}}
