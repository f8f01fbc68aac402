// One tick list spread over the tracks of several groups of the play tree:
// each group added gets a run of slots (one per track: files and links
// that are not Removed), and picking draws a track not yet played in the
// current cycle. A new cycle never starts with the track the history's
// current entry names. The tree shuffle owns it while its scope is small
// enough.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/media/playlist/ChildRef.h"
#include "lib/media/playlist/ItemPath.h"
#include "lib/media/playlist/ItemRef.h"
#include "lib/media/playlist/ShuffleHistory.h"
#include "lib/media/playlist/ShuffleTickList.h"

namespace qrn { namespace media { namespace playlist {

class Group;
class RecentList;
class TreeContext;
class TreePosition;

class ShuffleItemTickList {
public:
    struct Node {
        ItemRef m_Group;
        uint32_t m_Offset;
        Group* group() const;
    };

    // The history and the generator are not owned.
    ShuffleItemTickList(const ShuffleHistory<ItemPath>& history, ShuffleRandom& random);
    ~ShuffleItemTickList();

    ShuffleItemTickList(const ShuffleItemTickList&) = delete;
    ShuffleItemTickList& operator=(const ShuffleItemTickList&) = delete;

    // Once per group, and only when it has tracks.
    void addGroup(Group* group);
    const Node* findNode(const Group* group) const;
    const Node* findNodeById(uint32_t id) const;
    // The node with the largest offset not above the slot.
    const Node* findNodeForSlot(uint32_t slot) const;

    uint32_t getNodeCount() const { return static_cast<uint32_t>(m_Nodes.size()); }
    uint32_t getSlotCount() const { return m_TickList.size(); }
    bool isExhausted() const { return m_TickList.getRemainingSlotCount() == 0; }
    bool isMarked(const ChildRef& ref) const;

    // Ticks or clears the referenced track; references into groups that are
    // not nodes, or to children that are not tracks, change nothing.
    void markDone(const ChildRef& ref);
    void markDone(const TreePosition& position);
    void clearMark(const ChildRef& ref);
    void clearMark(const TreePosition& position);

    // The path's track through the node of its parent; empty when there is
    // no such node or child (stored paths may be stale).
    ChildRef findItem(const ItemPath& path) const;
    // A track not yet played in this cycle (starting a new cycle when all
    // were); empty when there are no slots.
    ChildRef pick();
    // The tracks played in this cycle, then the history from its current
    // entry back, as far as it resolves.
    void fillRecentList(RecentList& recent, TreeContext& context) const;

private:
    // The slot of the referenced track; -1 when it has none.
    int64_t slotOf(const ChildRef& ref) const;

    const ShuffleHistory<ItemPath>& m_History;
    ShuffleTickList m_TickList;
    std::vector<Node> m_Nodes;
};

}}}
