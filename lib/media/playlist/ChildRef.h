// A saved place in a group: the group (held referenced) and the child's
// index among the group's visible children, which does not move when
// children become Removed. The file-system player saves positions with it.
#pragma once

#include <cstdint>

#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace media { namespace playlist {

class Group;

class ChildRef {
public:
    ChildRef() : m_Index(-1) {}
    // The child's visible index in the group (-1 when it is not visible).
    ChildRef(Group* group, Item* child);

    // The visible child at the index; null when out of range or no group.
    Item* getChild() const;
    Group* getGroup() const;
    uint32_t getGroupId() const;
    int32_t getIndex() const { return m_Index; }

    bool operator==(const ChildRef& other) const
    {
        return m_Group.get() == other.m_Group.get() && m_Index == other.m_Index;
    }
    bool operator!=(const ChildRef& other) const { return !(*this == other); }

private:
    ItemRef m_Group;
    int32_t m_Index;
};

}}}
