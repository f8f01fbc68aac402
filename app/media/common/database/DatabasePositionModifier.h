// A partition's place in its music while it plays from its media database:
// the database list being played, the current title in it, the play-mode
// range the next and previous steps run through, and the shuffler of the
// mix modes.
//
// Two halves: the working half is changed by background operations on the
// device task's worker (track changer, database manager, jump-list creator);
// the published half is the copy the task thread reads for replies, the
// last-state record and decisions, refreshed by publish after each of those
// operations. No lock: the background-operation scheme hands the object to
// the worker between prepareModification and publish, both on the task
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/media/common/DatabasePath.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/database/TrackEntry.h"

namespace qrn { namespace media { namespace common {
class Loggable;
}}}
namespace qrn { namespace media { namespace database {
class Shuffle;
}}}
namespace qrn { namespace media { namespace playlist {
class Item;
class TreeContext;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class Database;
class DatabaseFolder;

class DatabasePositionModifier {
public:
    // Cache instances of the played list and of the step-back list.
    static constexpr uint8_t PLAY_INSTANCE = 1;
    static constexpr uint8_t STEP_BACK_INSTANCE = 2;
    static constexpr uint32_t SHUFFLE_HISTORY = 100;
    static constexpr uint32_t SHUFFLE_TICK_LIMIT = 4096;
    static constexpr uint32_t SHUFFLE_RECENT = 1024;

    DatabasePositionModifier();
    ~DatabasePositionModifier();

    DatabasePositionModifier(const DatabasePositionModifier&) = delete;
    DatabasePositionModifier& operator=(const DatabasePositionModifier&) = delete;

    // Task thread.
    bool hasPublishedPosition() const { return m_PublishedValid; }
    bool isPublishedJumpListPending() const { return m_PublishedJumpListPending; }
    void markDirty();
    void prepareModification() { m_RefreshPending = m_PublishedRefreshPending; }
    void publish();
    void clearPublished();
    DatabasePath getPublishedRange() const;
    uint32_t getPublishedEntryId() const { return m_PublishedEntryId; }
    const DatabasePath& getPublishedFolderPath() const { return m_PublishedFolderPath; }
    const DatabasePath& getPublishedListPath() const { return m_PublishedListPath; }
    const std::string& getPublishedName(uint32_t index) const { return m_PublishedNames[index]; }
    // The database part of the last-state record.
    void writeState(qrn::common::ipc::RpcBuffer& buffer) const;
    // The reply of command 110: nothing without a published position.
    void writeListPath(qrn::common::ipc::RpcBuffer& reply) const;

    // Worker.
    void updateRoot(const DatabasePath& range, bool mix, Database* database, qrn::media::playlist::TreeContext* tree);
    void setPosition(Database* database, const DatabasePath& path, uint32_t entryId,
                     qrn::media::playlist::TreeContext* tree, const DatabaseFolder* browserFolder);
    void stepNext();
    void stepPrevious();
    void stepNextShuffled();
    void stepPreviousShuffled(Database* database, qrn::media::playlist::TreeContext* tree);
    qrn::media::playlist::Item* getCurrentItem();
    void finishModification(qrn::media::common::Loggable& log);
    void reset();
    bool hasShuffle() const { return m_Shuffler != nullptr; }
    qrn::media::database::Shuffle* getShuffle() const { return m_Shuffler.get(); }
    void dropStepBackFolder();
    void stepJumpList();
    bool isJumpListPending() const;

    DatabaseFolder* getPlayFolder() const { return m_PlayFolder.get(); }
    const qrn::media::database::TrackEntry& getTrack() const { return m_Track; }
    uint32_t getEntryId() const { return m_EntryId; }
    uint32_t getListIndex() const { return m_ListIndex; }
    const DatabasePath& getCurrentListPath() const { return m_CurrentListPath; }

    // DatabaseFolder::create, except that the list of all playlists plays
    // as its first playlist's titles.
    static std::unique_ptr<DatabaseFolder> createFolder(const DatabasePath& path, DatabaseFolder* previous,
                                                        Database* database, uint8_t instance,
                                                        qrn::media::playlist::TreeContext* tree);

private:
    void makeShuffler();
    void applyPendingShuffleIndex();
    // The list index limited to the last title of the played list.
    void limitListIndex();

    // Working half.
    std::unique_ptr<DatabaseFolder> m_PlayFolder;
    std::unique_ptr<DatabaseFolder> m_StepBackFolder;
    std::unique_ptr<qrn::media::database::Shuffle> m_Shuffler;
    DatabasePath m_CurrentListPath;
    std::string m_ListNames[3];
    qrn::media::database::TrackEntry m_Track;
    uint32_t m_EntryId;
    uint32_t m_ListIndex;
    uint32_t m_RootQuery;
    bool m_RefreshPending;
    bool m_ShuffleIndexPending;

    // Published half.
    DatabasePath m_PublishedFolderPath;
    DatabasePath m_PublishedListPath;
    std::string m_PublishedNames[3];
    uint32_t m_PublishedEntryId;
    uint32_t m_PublishedRootQuery;
    bool m_PublishedValid;
    bool m_PublishedJumpListPending;
    bool m_PublishedRefreshPending;
};

}}}}}
