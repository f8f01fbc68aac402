/*
 * Keeps a group, an index and the item at that index in step while moving through a play tree.
 * Position changes go through set(), which stores group and index and lets updateItem() look the
 * item up again. Moves inside a group ask it for the next index that fits the mask; moves to a
 * neighbouring folder get it from the TreeContext, read it, and only then look for a track. The
 * wrapping moves try the plain move first and fall back to the other end.
 */
#include "lib/media/playlist/TreePosition.h"

#include "lib/media/playlist/TreeContext.h"

namespace qrn { namespace media { namespace playlist {

TreePosition::TreePosition() : m_Index(0), m_Mask(Group::MaskTracks)
{
}

// An index outside the children gives an empty item: with 3 children, 0 to 2 find one and 3 does
// not. Later changes to the group's children are not seen until set() runs again.
void TreePosition::updateItem()
{
    Group* group = getGroup();
    if (group == nullptr || m_Index < 0 || static_cast<uint32_t>(m_Index) >= group->getNumItems()) {
        m_Item.reset();
    } else {
        m_Item = group->getChild(static_cast<uint32_t>(m_Index));
    }
}

void TreePosition::clear()
{
    m_Group.reset();
    m_Index = Group::nil;
    m_Item.reset();
}

void TreePosition::set(Group* group, int32_t index)
{
    m_Group = group;
    m_Index = index;
    updateItem();
}

void TreePosition::setGroup(Group* group)
{
    set(group, group != nullptr ? group->first(m_Mask) : Group::nil);
}

// The index is sought with MaskAll, so an item that the position's own mask leaves out can still
// be held. An item without a parent empties the position.
void TreePosition::setItem(Item* item)
{
    if (item == nullptr || item->getParent() == nullptr) {
        set(nullptr, 0);
        return;
    }
    set(item->getParent(), item->getParent()->indexOf(Group::MaskAll, item));
}

void TreePosition::setChildRef(const ChildRef& ref)
{
    Group* group = ref.getGroup();
    Item* child = ref.getChild();
    if (group == nullptr) {
        set(nullptr, 0);
        return;
    }
    set(group, child != nullptr ? group->indexOf(Group::MaskAll, child) : Group::nil);
}

ChildRef TreePosition::getChildRef() const
{
    if (!m_Group) {
        return ChildRef();
    }
    return ChildRef(getGroup(), m_Item.get());
}

bool TreePosition::nextInGroup()
{
    Group* group = getGroup();
    int32_t next = group != nullptr ? group->next(m_Mask, m_Index) : Group::nil;
    if (next == Group::nil) {
        return false;
    }
    set(group, next);
    return true;
}

bool TreePosition::previousInGroup()
{
    Group* group = getGroup();
    if (group == nullptr || m_Index <= 0) {
        return false;
    }
    int32_t previous = group->previous(m_Mask, m_Index);
    if (previous == Group::nil) {
        return false;
    }
    set(group, previous);
    return true;
}

// A group with a single track wraps onto that same track and still returns true.
bool TreePosition::nextInGroupWrap()
{
    Group* group = getGroup();
    if (group == nullptr) {
        return false;
    }
    if (nextInGroup()) {
        return true;
    }
    int32_t first = group->first(m_Mask);
    if (first == Group::nil) {
        return false;
    }
    set(group, first);
    return true;
}

bool TreePosition::previousInGroupWrap()
{
    Group* group = getGroup();
    if (group == nullptr) {
        return false;
    }
    if (previousInGroup()) {
        return true;
    }
    int32_t last = group->last(m_Mask);
    if (last == Group::nil) {
        return false;
    }
    set(group, last);
    return true;
}

bool TreePosition::moveToNextGroup(TreeContext& context, Group* stop)
{
    Group* next = context.findNextGroup(getGroup(), stop);
    if (next == nullptr) {
        return false;
    }
    // Reading has to come before first(), since a folder not yet read could seem to have no
    // tracks.
    context.read(next);
    set(next, next->first(m_Mask));
    return true;
}

bool TreePosition::moveToPreviousGroup(TreeContext& context, Group* stop)
{
    Group* previous = context.findPreviousGroup(getGroup(), stop);
    if (previous == nullptr) {
        return false;
    }
    context.read(previous);
    set(previous, previous->first(m_Mask));
    return true;
}

bool TreePosition::findNextTrack(TreeContext& context, Group* stop)
{
    if (!m_Group) {
        return false;
    }
    if (nextInGroup()) {
        return true;
    }
    // Folders without a track are passed over. When the subtree runs out, the position stays in
    // the last folder reached, with index nil, and does not return to where the search began.
    while (moveToNextGroup(context, stop)) {
        if (m_Index != Group::nil) {
            return true;
        }
    }
    return false;
}

bool TreePosition::findPreviousTrack(TreeContext& context, Group* stop)
{
    if (!m_Group) {
        m_Item.reset();
        return false;
    }
    if (previousInGroup()) {
        return true;
    }
    while (moveToPreviousGroup(context, stop)) {
        if (m_Index != Group::nil) {
            // moveToPreviousGroup() lands on the first track, but a backward walk has to enter a
            // folder at its end. With tracks at 1, 2 and 5, the index goes from 1 to 5.
            int32_t last = getGroup()->last(m_Mask);
            QRN_PLAYTREE_ASSERT(last != Group::nil, "m_Index != Group::nil");
            set(getGroup(), last);
            return true;
        }
    }
    return false;
}

bool TreePosition::moveToFirstTrack(TreeContext& context, Group* start)
{
    if (start == nullptr) {
        clear();
        return false;
    }
    context.read(start);
    set(start, start->first(m_Mask));
    while (m_Index == Group::nil) {
        if (!moveToNextGroup(context, start)) {
            clear();
            return false;
        }
    }
    return true;
}

bool TreePosition::moveToLastTrack(TreeContext& context, Group* start)
{
    Group* last = context.findLastDirectory(start);
    if (last == nullptr) {
        clear();
        return false;
    }
    set(last, last->last(m_Mask));
    while (m_Index == Group::nil) {
        if (!moveToPreviousGroup(context, start)) {
            clear();
            return false;
        }
        if (m_Index != Group::nil) {
            set(getGroup(), getGroup()->last(m_Mask));
        }
    }
    return true;
}

// The fallback starts from root wherever the failed search left the position, so it also serves a
// position that has no group yet. A subtree with one track finds that track again.
bool TreePosition::nextTrackWrap(TreeContext& context, Group* root)
{
    return findNextTrack(context, root) || moveToFirstTrack(context, root);
}

bool TreePosition::previousTrackWrap(TreeContext& context, Group* root)
{
    return findPreviousTrack(context, root) || moveToLastTrack(context, root);
}

}}}
