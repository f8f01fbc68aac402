/*
 * Keeps a ring of fixed size in which m_Newest marks the last slot written; the overloads for a
 * position go through its child reference.
 */
#include "lib/media/playlist/RecentList.h"

#include "lib/media/playlist/TreePosition.h"

namespace qrn { namespace media { namespace playlist {

void RecentList::clear()
{
    m_Entries.assign(m_Entries.size(), ItemAddress());
    m_Newest = 0;
}

void RecentList::push(const ItemAddress& address)
{
    if (m_Entries.empty() || m_Entries[m_Newest] == address) {
        return;
    }
    // The slot after the newest is the next to be overwritten; in a ring of 3, slot 2 is followed
    // by 0.
    m_Newest = (m_Newest + 1) % size();
    m_Entries[m_Newest] = address;
}

bool RecentList::contains(const ItemAddress& address) const
{
    for (const ItemAddress& entry : m_Entries) {
        if (entry == address) {
            return true;
        }
    }
    return false;
}

void RecentList::push(const TreePosition& position)
{
    push(position.getChildRef());
}

bool RecentList::contains(const TreePosition& position) const
{
    return contains(position.getChildRef());
}

}}}
