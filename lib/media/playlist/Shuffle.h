// The random play order of the file-system player's mix modes over a scope
// of the play tree: a folder, a folder with its subfolders, the medium, or
// a playlist. While the scope is small enough (maximum slots and groups) a
// tick list guarantees that no track repeats within a cycle and that a
// cycle does not start with the track that ended the previous one; above
// that it switches for good to the massive mix, which walks the tree at
// random weighted by the playable files below each folder and avoids a ring
// of recently played tracks. Every played track goes into a bounded
// history, so that previous and next retrace it; the history is stored in
// the partition's last-state record and restored from it.
//
// The track changer asks for tracks, the shuffle indexer registers the
// scope's folders one per step; both run on the player's worker, one at a
// time. Nothing is locked.
#pragma once

#include <cstdint>
#include <memory>

#include "common/ipc/RpcBuffer.h"
#include "lib/media/playlist/ChildRef.h"
#include "lib/media/playlist/ItemPath.h"
#include "lib/media/playlist/ItemRef.h"
#include "lib/media/playlist/RecentList.h"
#include "lib/media/playlist/ShuffleHistory.h"
#include "lib/media/playlist/ShuffleItemTickList.h"
#include "lib/media/playlist/ShuffleRandom.h"

namespace qrn { namespace media { namespace playlist {

class Directory;
class Group;
class TreeContext;
class TreePosition;

class Shuffle {
public:
    typedef ShuffleHistory<ItemPath> History;

    static constexpr int32_t HISTORY_MAGIC = 0x0C43D51F;
    // The older record without the cycle start.
    static constexpr int32_t HISTORY_MAGIC_V1 = 0x0C43D51E;

    Shuffle(uint64_t seed, uint32_t historyCapacity, uint32_t maxTickListSlots, uint32_t maxTickListGroups,
            uint32_t recentCount, TreeContext& context);
    ~Shuffle();

    Shuffle(const Shuffle&) = delete;
    Shuffle& operator=(const Shuffle&) = delete;

    // The scope's own tracks are registered at once.
    void setScope(Group* group);
    Group* getScope() const;
    // Registers the group's tracks; past the limits the massive mix takes
    // over for good.
    void addGroup(Group* group);
    // One step of the background registration: the next folder below the
    // scope (in pre-order from the indexing cursor, or from the scope when
    // it is null) is read and added. True while more steps are due (the
    // cursor is set); false once no folder is left or the massive mix took
    // over.
    bool indexStep();

    // A track chosen from outside: into the history, marked as played.
    void setCurrent(const ChildRef& ref);
    // The next track of the random order (stepping forward through the
    // history first). False, with the position unchanged, when the scope
    // has no track.
    bool pickNext(TreePosition& position);
    // Back through the history; from its first entry physically back
    // (within the scope with the tree flag, else within the group).
    bool pickPrevious(TreePosition& position, bool tree);
    // Replays another history (a restored or the previous shuffler's).
    void adoptHistory(const History& other);

    bool isTickListMode() const { return m_TickList != nullptr; }
    bool isCycleComplete() const { return m_TickList != nullptr && m_TickList->isExhausted(); }
    const History& getHistory() const { return m_History; }
    History& getHistory() { return m_History; }
    ShuffleRandom& getRandom() { return m_Random; }
    const RecentList* getRecentList() const { return m_Recent.get(); }
    const ShuffleItemTickList* getTickList() const { return m_TickList.get(); }

    // The stored history record, its entries relative to `base`.
    static void storeHistory(qrn::common::ipc::RpcBuffer& buffer, const History& history, const Group* base);
    // Reads a record into `history`; entries that no longer resolve to a
    // track are dropped. False, consuming nothing, for another magic.
    static bool loadHistory(qrn::common::ipc::RpcBuffer& buffer, History& history, const Group* base,
                            TreeContext& context);

    // One random walk from the directory down to a track, weighted by the
    // playable files below each folder; empty when none can be found.
    ChildRef massiveMixPickNextPass(Directory* start);
    // Reads the scope where its totals are least known.
    void massiveMixExplorePass();

    // The folder from which the background registration goes on; null when
    // nothing is left. The player reads and sets it directly.
    ItemRef m_IndexingCursor;

private:
    bool pickMassive(TreePosition& position);
    void record(const ChildRef& ref);

    uint32_t m_MaxTickListSlots;
    uint32_t m_MaxTickListGroups;
    uint32_t m_RecentCount;
    TreeContext& m_Context;
    History m_History;
    ShuffleRandom m_Random;
    std::unique_ptr<RecentList> m_Recent;
    std::unique_ptr<ShuffleItemTickList> m_TickList;
    ItemRef m_Scope;
};

}}}
