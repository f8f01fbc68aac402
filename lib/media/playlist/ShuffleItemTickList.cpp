/*
 * Spreads one flat run of slots over the tracks of several groups, so that a single random draw
 * covers them all alike. Adding a group records the offset of its run and appends its slots. A
 * track becomes a slot by its position among the tracks of its group, and a drawn slot becomes a
 * track again by the reverse lookup. Only the offsets are stored; positions are looked up in the
 * group at each call. The history is only read here.
 */
#include "lib/media/playlist/ShuffleItemTickList.h"

#include "lib/media/playlist/Group.h"
#include "lib/media/playlist/RecentList.h"
#include "lib/media/playlist/TreeContext.h"
#include "lib/media/playlist/TreePosition.h"

namespace qrn { namespace media { namespace playlist {

Group* ShuffleItemTickList::Node::group() const
{
    return static_cast<Group*>(m_Group.get());
}

ShuffleItemTickList::ShuffleItemTickList(const ShuffleHistory<ItemPath>& history, ShuffleRandom& random)
    : m_History(history), m_TickList(random)
{
}

ShuffleItemTickList::~ShuffleItemTickList()
{
}

void ShuffleItemTickList::addGroup(Group* group)
{
    if (group == nullptr || findNode(group) != nullptr) {
        return;
    }
    uint32_t tracks = group->countChildren(Group::MaskTracks);
    if (tracks == 0) {
        return;
    }
    // The offset is the list's size before the append, so the node has to be pushed first. Groups
    // of 3 and then 2 tracks get the offsets 0 and 3, which gives them slots 0 to 2 and 3 to 4.
    m_Nodes.push_back(Node{ItemRef(group), m_TickList.size()});
    m_TickList.append(tracks);
}

const ShuffleItemTickList::Node* ShuffleItemTickList::findNode(const Group* group) const
{
    for (const Node& node : m_Nodes) {
        if (node.group() == group) {
            return &node;
        }
    }
    return nullptr;
}

const ShuffleItemTickList::Node* ShuffleItemTickList::findNodeById(uint32_t id) const
{
    for (const Node& node : m_Nodes) {
        if (node.group()->getId() == id) {
            return &node;
        }
    }
    return nullptr;
}

const ShuffleItemTickList::Node* ShuffleItemTickList::findNodeForSlot(uint32_t slot) const
{
    const Node* found = nullptr;
    for (const Node& node : m_Nodes) {
        // With the offsets 0 and 3, slot 2 belongs to the first node and slot 4 to the second.
        // There is no upper bound here: a slot past the end also yields the last node, which is
        // why slotOf checks the size itself.
        if (node.m_Offset <= slot && (found == nullptr || node.m_Offset > found->m_Offset)) {
            found = &node;
        }
    }
    return found;
}

int64_t ShuffleItemTickList::slotOf(const ChildRef& ref) const
{
    const Node* node = findNode(ref.getGroup());
    Item* child = ref.getChild();
    if (node == nullptr || child == nullptr) {
        return -1;
    }
    int32_t track = node->group()->indexOf(Group::MaskTracks, child);
    if (track < 0) {
        return -1;
    }
    uint32_t slot = node->m_Offset + static_cast<uint32_t>(track);
    // A group that gained tracks after it was added has no slots for them.
    const Node* owner = findNodeForSlot(slot);
    // With the offsets 0 and 3, a fourth track in the first group computes to slot 3, which the
    // second node owns, so it is refused. For the last node no other owner exists, and the size
    // check refuses it instead.
    if (owner != node || slot >= m_TickList.size()) {
        return -1;
    }
    return slot;
}

bool ShuffleItemTickList::isMarked(const ChildRef& ref) const
{
    int64_t slot = slotOf(ref);
    return slot >= 0 && m_TickList.isMarked(static_cast<uint32_t>(slot));
}

void ShuffleItemTickList::markDone(const ChildRef& ref)
{
    int64_t slot = slotOf(ref);
    if (slot >= 0) {
        m_TickList.markDone(static_cast<uint32_t>(slot));
    }
}

void ShuffleItemTickList::markDone(const TreePosition& position)
{
    markDone(position.getChildRef());
}

void ShuffleItemTickList::clearMark(const ChildRef& ref)
{
    int64_t slot = slotOf(ref);
    if (slot >= 0) {
        m_TickList.clearMark(static_cast<uint32_t>(slot));
    }
}

void ShuffleItemTickList::clearMark(const TreePosition& position)
{
    clearMark(position.getChildRef());
}

ChildRef ShuffleItemTickList::findItem(const ItemPath& path) const
{
    const Node* node = findNodeById(path.getFirstId());
    if (node == nullptr || path.getIndex() < 0) {
        return ChildRef();
    }
    // The path's index counts visible children, while slots count tracks, so the child found here
    // need not have a slot; slotOf settles that.
    Item* child = node->group()->getNthChild(Group::MaskVisible, static_cast<uint32_t>(path.getIndex()));
    if (child == nullptr) {
        return ChildRef();
    }
    return ChildRef(node->group(), child);
}

ChildRef ShuffleItemTickList::pick()
{
    if (m_TickList.size() == 0) {
        return ChildRef();
    }
    ChildRef held;
    if (isExhausted()) {
        // A new cycle: it must not start with the track just played.
        m_TickList.reset();
        // With a single slot the repeat is unavoidable: holding it back would leave nothing to
        // draw.
        if (m_TickList.size() > 1 && m_History.get(0).isValid()) {
            held = findItem(m_History.get(0));
            if (slotOf(held) >= 0 && !isMarked(held)) {
                markDone(held);
            } else {
                held = ChildRef();
            }
        }
    }
    ChildRef result;
    while (m_TickList.getRemainingSlotCount() > 0 && result.getGroup() == nullptr) {
        int32_t slot = m_TickList.pick();
        if (slot < 0) {
            break;
        }
        const Node* node = findNodeForSlot(static_cast<uint32_t>(slot));
        QRN_PLAYTREE_ASSERT(node != nullptr, "n != 0");
        // The slot is ticked even if its track is gone from the group, so each pass uses up one
        // slot and the loop ends.
        m_TickList.markDone(static_cast<uint32_t>(slot));
        Item* track = node->group()->getNthChild(Group::MaskTracks, static_cast<uint32_t>(slot) - node->m_Offset);
        if (track != nullptr) {
            result = ChildRef(node->group(), track);
        }
    }
    if (held.getGroup() != nullptr) {
        // The held track has not been played in the new cycle yet, so its tick is taken back once
        // the first draw is made, and a later draw can return it.
        clearMark(held);
    }
    return result;
}

void ShuffleItemTickList::fillRecentList(RecentList& recent, TreeContext& context) const
{
    for (const Node& node : m_Nodes) {
        Group* group = node.group();
        uint32_t track = 0;
        // Here i is an index among the group's children, while track counts only the tracks and so
        // gives the slot within the run.
        for (int32_t i = group->first(Group::MaskTracks); i != Group::nil; i = group->next(Group::MaskTracks, i)) {
            if (m_TickList.isMarked(node.m_Offset + track)) {
                recent.push(ChildRef(group, group->getChild(static_cast<uint32_t>(i))));
            }
            ++track;
        }
    }
    for (uint32_t k = 0; m_History.get(k).isValid(); ++k) {
        ChildRef ref = m_History.get(k).toChildRef(context);
        if (ref.getGroup() == nullptr) {
            break;
        }
        recent.push(ref);
    }
}

}}}
