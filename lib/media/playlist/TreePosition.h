// A place in a play tree: a group, an index among all its children and the
// item found there, each held referenced. It moves to the next or previous
// track inside its group (stopping or wrapping at the group's ends) or
// across the folders of a subtree in pre-order (stopping, or wrapping to the
// subtree's first or last track). The file-system player keeps its play,
// browse and shuffle positions in it. Which children count as tracks is the
// mask (files and links that are not Removed by default).
#pragma once

#include <cstdint>

#include "lib/media/playlist/ChildRef.h"
#include "lib/media/playlist/Group.h"
#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace media { namespace playlist {

class TreeContext;

class TreePosition {
public:
    TreePosition();

    Group* getGroup() const { return static_cast<Group*>(m_Group.get()); }
    int32_t getIndex() const { return m_Index; }
    Item* getItem() const { return m_Item.get(); }
    uint16_t getMask() const { return m_Mask; }
    void setMask(uint16_t mask) { m_Mask = mask; }

    void set(Group* group, int32_t index);
    // The group's first track (nil when none); the group is not read here.
    void setGroup(Group* group);
    // The item's parent and its index among all siblings.
    void setItem(Item* item);
    void setChildRef(const ChildRef& ref);
    ChildRef getChildRef() const;

    // Within the group; false and no change at its end.
    bool nextInGroup();
    bool previousInGroup();
    // Within the group, continuing at the other end; false only without a
    // group or a track in it.
    bool nextInGroupWrap();
    bool previousInGroupWrap();

    // Across the subtree of `stop`; false at its end.
    bool findNextTrack(TreeContext& context, Group* stop);
    bool findPreviousTrack(TreeContext& context, Group* stop);
    // To the next or previous folder of the subtree, on its first track
    // (index nil when it has none); false, and no change, when there is no
    // such folder.
    bool moveToNextGroup(TreeContext& context, Group* stop);
    bool moveToPreviousGroup(TreeContext& context, Group* stop);
    // The subtree's first or last track; an empty position and false when
    // the subtree has none.
    bool moveToFirstTrack(TreeContext& context, Group* start);
    bool moveToLastTrack(TreeContext& context, Group* start);
    // The next or previous track, wrapping at the ends of the subtree.
    bool nextTrackWrap(TreeContext& context, Group* root);
    bool previousTrackWrap(TreeContext& context, Group* root);

private:
    void updateItem();
    void clear();

    ItemRef m_Group;
    int32_t m_Index;
    ItemRef m_Item;
    uint16_t m_Mask;
};

}}}
