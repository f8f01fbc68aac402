/*
 * Records an item as its parent's id and its position among the visible children, so a Removed
 * item gets index -1 beside that id.
 */
#include "lib/media/playlist/ItemAddress.h"

#include "lib/media/playlist/Group.h"

namespace qrn { namespace media { namespace playlist {

ItemAddress::ItemAddress(const Item* item) : m_GroupId(0), m_Index(-1)
{
    if (item == nullptr) {
        return;
    }
    const Group* parent = item->getParent();
    if (parent == nullptr) {
        m_Index = -2;
        return;
    }
    m_GroupId = parent->getId();
    m_Index = parent->indexOf(Group::MaskVisible, item);
}

}}}
