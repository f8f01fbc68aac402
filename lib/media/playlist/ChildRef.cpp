/*
 * Stores a child as its index among the group's visible children and looks it up again on each
 * getChild call.
 */
#include "lib/media/playlist/ChildRef.h"

#include "lib/media/playlist/Group.h"

namespace qrn { namespace media { namespace playlist {

ChildRef::ChildRef(Group* group, Item* child)
    : m_Group(group), m_Index(group != nullptr ? group->indexOf(Group::MaskVisible, child) : -1)
{
}

Group* ChildRef::getGroup() const
{
    return static_cast<Group*>(m_Group.get());
}

Item* ChildRef::getChild() const
{
    Group* group = getGroup();
    // A negative index must stop here, since the cast would make -1 4294967295.
    if (group == nullptr || m_Index < 0) {
        return nullptr;
    }
    return group->getNthChild(Group::MaskVisible, static_cast<uint32_t>(m_Index));
}

uint32_t ChildRef::getGroupId() const
{
    return m_Group ? m_Group->getId() : 0;
}

}}}
