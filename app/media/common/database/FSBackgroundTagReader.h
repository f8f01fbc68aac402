// Brings the play tree of one partition into its media database in short
// turns on the task's worker, while the medium plays: every folder, then
// every audio file (with its tag) and playlist, then the album artists,
// then the cover pass of its cover-art reader. A turn ends after about
// 5 ms, at once when the database has deferred work (the database's own
// step commits before the next turn), and after the states that yield.
// Before each commit the place reached is stored in the database (keys 3
// and 4), so an interrupted synchronisation (eject, power loss) resumes
// there: the pass runs from just after that place to the end of the tree
// and then from the root up to it.
//
// One per partition database (Database owns it); worker thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "app/media/common/database/TagReader.h"
#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace media { namespace playlist {
class Group;
class Item;
}}}
namespace qrn { namespace media { namespace database {
class PendingOperations;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {
class FSPartitionContext;
class FSPlayer;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class Database;
class FSBackgroundCoverArtReader;

class FSBackgroundTagReader : public TagReader {
public:
    enum StateValue {
        stateStart = 0,
        stateNextDirectory = 1,
        stateImportDirectory = 2,
        stateNextFile = 3,
        stateImportFile = 4,
        stateFinishSync = 5,
        stateAlbumArtists = 6,
        stateFinish = 7,
        stateCoverArt = 8,
        stateIdle = 9
    };
    // Turn budget in milliseconds.
    static constexpr uint32_t TurnBudgetMs = 5;
    // Items of every status but removed, of the kinds File and Playlist.
    static constexpr uint16_t ItemFilter = 0x9DF;
    // Rows of Files above which the title index is built.
    static constexpr uint32_t TitleIndexRows = 5000;
    static constexpr uint32_t TitleIndexCommitLimit = 160;

    FSBackgroundTagReader(FSPlayer& owner, FSPartitionContext& partition, Database& database);
    ~FSBackgroundTagReader();

    FSBackgroundTagReader(const FSBackgroundTagReader&) = delete;
    FSBackgroundTagReader& operator=(const FSBackgroundTagReader&) = delete;

    bool isBusy() const { return m_State != stateIdle; }
    int getState() const { return m_State; }
    void step();
    void reset();

    // For the cover-art reader.
    FSPlayer& getOwner() { return m_Owner; }
    FSPartitionContext& getPartition() { return m_Partition; }
    Database& getDatabase() { return m_Database; }
    qrn::media::database::PendingOperations& getPendingOperations() { return m_Pending; }
    void setYield() { m_Yield = true; }

private:
    // The place of an item: {parent id, index among the parent's children
    // that are not removed}; {0, -2} for the root.
    struct Place {
        uint32_t parent = 0;
        int32_t index = -1;
        bool operator==(const Place& other) const { return parent == other.parent && index == other.index; }
    };
    static Place placeOf(const qrn::media::playlist::Item* item);
    bool hasReference() const { return m_Reference.index != -1; }

    int runState(int state);
    int doStart();
    int doNextDirectory();
    int doImportDirectory();
    int doNextFile();
    int doImportFile();
    int doFinishSync();
    int doAlbumArtists();
    int doFinish();
    int doCoverArt();
    // The resume point stored in the database, as the start item.
    void readResumePoint();
    // The next file or playlist after `item` in tree order, or the first at
    // or below `group` (item null).
    qrn::media::playlist::Item* nextItem(qrn::media::playlist::Item* item);
    qrn::media::playlist::Item* firstItemFrom(qrn::media::playlist::Group* group);
    void queueCommitAndCheckpoint();
    void storeResumePointIfCommitting(uint64_t directoryId, uint64_t fileId);
    void clearPosition();

    FSPlayer& m_Owner;
    FSPartitionContext& m_Partition;
    Database& m_Database;
    qrn::media::database::PendingOperations& m_Pending;
    std::unique_ptr<FSBackgroundCoverArtReader> m_CoverArtReader;
    qrn::media::playlist::ItemRef m_Position;
    qrn::media::playlist::ItemRef m_StartItem;
    Place m_Reference;
    bool m_Started;
    bool m_Yield;
    bool m_FileTitleIndex;
    uint32_t m_FinishStep;
    uint32_t m_LastAlbum;
    int m_State;
};

}}}}}
