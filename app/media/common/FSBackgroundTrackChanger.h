// Carries out the pending changes of a partition's play position on the
// worker: a new play mode and play-mode root (with a new shuffle order when
// a mix mode starts), a restored shuffle history, a move by a number of
// tracks or to a chosen track. Files known to be unreadable and playlist
// entries that name nothing are skipped in the direction of travel. The
// result is written back into the partition on the task thread.
//
// Positions are in the folder tree: a database position kind (which needs
// the partition database) is put back on the tree in repeat-medium mode.
#pragma once

#include <cstdint>

#include "app/media/common/FSBackgroundOperation.h"
#include "app/media/common/FSPartitionContextTransitionObject.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace database {
class Database;
class DatabaseFolder;
class DatabasePositionModifier;
}
class FSBackgroundShuffleIndexer;
class FSPartitionContext;

class FSBackgroundTrackChanger : public FSBackgroundOperation {
public:
    // Shuffle parameters of a new mix order.
    static constexpr uint32_t SHUFFLE_HISTORY = 100;
    static constexpr uint32_t SHUFFLE_SLOTS = 4096;
    static constexpr uint32_t SHUFFLE_GROUPS = 1500;
    static constexpr uint32_t SHUFFLE_RECENT = 1024;

    explicit FSBackgroundTrackChanger(FSPlayer& owner);

    void prepareOperation(FSPlayer* player, FSBackgroundShuffleIndexer* shuffleIndexer, FSPartitionContext* context);
    // The player decides by the partition's needsWork; never call this.
    bool isActive() override;
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;

    bool hasResult() const { return m_PartitionContext != nullptr; }
    int getTargetPartition() const;
    bool hasPlaylistErrors() const { return m_PlaylistError; }
    void clear();

private:
    enum Check { Accept, Retry };

    void resetToPhysical();
    void logState(const char* prefix);
    void step(qrn::media::playlist::TreePosition& target, bool forward);
    Check retryIfUnplayable(qrn::media::playlist::TreePosition& start, bool& haveStart);
    void testForPlaylistLinkAndResolve(qrn::media::playlist::TreePosition& target);
    bool isPlayable(const qrn::media::playlist::Item* item) const;
    void createNewShuffler();
    // The database kind's step or chosen title; false when the database
    // gave no title (the partition is then back on the tree).
    bool databaseMove(qrn::media::playlist::TreePosition& target, bool setTrack, bool forward);
    qrn::media::playlist::Group* playModeRoot() { return m_TransitionObject.playMode().getPlayModeRootGroup(); }

    FSPartitionContext* m_PartitionContext;
    FSPartitionContextTransitionObject m_TransitionObject;
    FSPartitionContextTransitionObject m_Snapshot;
    bool m_PlaylistError;
    FSBackgroundShuffleIndexer* m_ShuffleIndexer;
    bool m_Overwrite;
    // A chosen track that could not play turned into a search.
    bool m_Searched;
    // The partition's database position while it is in use, the database
    // at preparation and the folder of the browser a title was chosen in.
    database::DatabasePositionModifier* m_DatabasePosition;
    database::Database* m_Database;
    const database::DatabaseFolder* m_BrowserFolder;
};

}}}}
