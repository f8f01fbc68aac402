/*
 * Searches a group's children by linear scans and keeps the loaded, used and pinned counts of its
 * subtree. The scans run on getNumItems and getChild, while accounting and unloading run on
 * getOwnedCount and getOwned, which a derived class may answer differently. Count changes go to
 * the group and each ancestor, and Item's reference counting feeds the same counters.
 */
#include "lib/media/playlist/Group.h"

#include "lib/media/playlist/SortPredicate.h"

namespace qrn { namespace media { namespace playlist {

Group::Group(Group* parent, uint8_t kind, const std::string& name, uint32_t id)
    : Item(parent, kind, name, id), m_NumberOfDescendants(0), m_NumberOfChildren(0)
{
}

// A reference still held in the subtree leaves the pinned count above 0, so detach has to run
// before a tree is destroyed.
Group::~Group()
{
    QRN_PLAYTREE_ASSERT(m_NumberOfUsedDescendants.get() == 0, "m_NumberOfUsedDescendants == 0");
    QRN_PLAYTREE_ASSERT(m_NumberOfPinnedDescendants.get() == 0, "m_NumberOfPinnedDescendants == 0");
}

bool Group::canUnload()
{
    if (getRefCount() != 0 || m_NumberOfUsedDescendants.get() != 0) {
        return false;
    }
    // A child that is still loaded or referenced blocks its parent, so unloading has to run from
    // the bottom up. The group's own status is not tested, since tryUnload has already set it to
    // Unread.
    uint32_t n = getOwnedCount();
    for (uint32_t i = 0; i < n; ++i) {
        Item* child = getOwned(i);
        if (child->getStatus() != Unread || child->getRefCount() != 0) {
            return false;
        }
    }
    return true;
}

// Both halves of the mask must agree. With MaskTracks (0x03DF) a Restored file tests bits 2 and 8,
// both set; a Removed file fails on bit 5 and a folder on bit 10.
bool Group::admits(uint16_t mask, const Item* item)
{
    return (mask & (1u << item->getStatus())) != 0 && (mask & (1u << (8 + item->getKind()))) != 0;
}

int32_t Group::indexOf(uint16_t mask, const Item* item) const
{
    uint32_t n = getNumItems();
    int32_t position = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Item* child = getChild(i);
        if (admits(mask, child)) {
            if (child == item) {
                return position;
            }
            // Children the mask refuses take no position, so the result is not the index getChild
            // expects; getNthChild with the same mask turns it back into the item.
            ++position;
        }
    }
    return nil;
}

uint32_t Group::countChildren(uint16_t mask) const
{
    uint32_t n = getNumItems();
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (admits(mask, getChild(i))) {
            ++count;
        }
    }
    return count;
}

Item* Group::getNthChild(uint16_t mask, uint32_t nth) const
{
    uint32_t n = getNumItems();
    for (uint32_t i = 0; i < n; ++i) {
        Item* child = getChild(i);
        if (admits(mask, child)) {
            if (nth == 0) {
                return child;
            }
            --nth;
        }
    }
    return nullptr;
}

int32_t Group::findNext(uint16_t mask, int32_t from) const
{
    int32_t n = static_cast<int32_t>(getNumItems());
    for (int32_t i = from < 0 ? 0 : from; i < n; ++i) {
        if (admits(mask, getChild(i))) {
            return i;
        }
    }
    return nil;
}

int32_t Group::previous(uint16_t mask, int32_t from) const
{
    int32_t n = static_cast<int32_t>(getNumItems());
    // nil starts from the end, but 0 gives nil because nothing lies below it, so a backward walk
    // has to stop at nil instead of passing it in again.
    if (from == nil || from > n) {
        from = n;
    }
    for (int32_t i = from - 1; i >= 0; --i) {
        if (admits(mask, getChild(i))) {
            return i;
        }
    }
    return nil;
}

int32_t Group::findById(uint32_t id) const
{
    uint32_t n = getNumItems();
    for (uint32_t i = 0; i < n; ++i) {
        Item* child = getChild(i);
        if (child->getStatus() != Removed && child->getId() == id) {
            return static_cast<int32_t>(i);
        }
    }
    return nil;
}

Item* Group::getById(uint32_t id) const
{
    int32_t i = findById(id);
    return i == nil ? nullptr : getChild(i);
}

int32_t Group::findByName(const std::string& name, SortPredicate& predicate) const
{
    uint32_t n = getNumItems();
    for (uint32_t i = 0; i < n; ++i) {
        Item* child = getChild(i);
        if (child->getStatus() != Removed && predicate.isSameName(child->getName(), name)) {
            return static_cast<int32_t>(i);
        }
    }
    return nil;
}

Item* Group::getByName(const std::string& name, SortPredicate& predicate) const
{
    int32_t i = findByName(name, predicate);
    return i == nil ? nullptr : getChild(i);
}

void Group::addDescendantCount(uint32_t added, int addedUsed)
{
    QRN_PLAYTREE_ASSERT(addedUsed >= 0, "addeduseddescedants >= 0");
    m_NumberOfDescendants += added;
    m_NumberOfUsedDescendants.exchangeAdd(addedUsed);
}

void Group::removeDescendantCount(uint32_t removed, int removedUsed)
{
    // Checked before subtracting, because the unsigned count would wrap.
    QRN_PLAYTREE_ASSERT(removed <= m_NumberOfDescendants, "removeddescendants <= m_NumberOfDescendants");
    QRN_PLAYTREE_ASSERT(removedUsed <= m_NumberOfUsedDescendants.get(),
                        "removeduseddescedants <= m_NumberOfUsedDescendants");
    QRN_PLAYTREE_ASSERT(removedUsed >= 0, "removeduseddescedants >= 0");
    m_NumberOfDescendants -= removed;
    m_NumberOfUsedDescendants.exchangeAdd(-removedUsed);
}

void Group::updateDescendantCounts()
{
    // The own reference pins the group, so its children count as used in
    // every ancestor while they are accounted.
    addRef();
    uint32_t n = getOwnedCount();
    if (n != m_NumberOfChildren) {
        uint32_t old = m_NumberOfChildren;
        m_NumberOfChildren = n;
        uint32_t d = n > old ? n - old : old - n;
        // Example: an idle group grows from 3 children to 5. addRef put 3 into the used counts, d
        // = 2 adds 2, and release takes off the new total of 5, which leaves nothing behind;
        // m_NumberOfChildren must therefore change between the two calls. With another reference
        // held, release does not unpin and the 5 stay.
        int u = m_NumberOfPinnedDescendants.get() > 0 ? static_cast<int>(d) : 0;
        for (Group* g = this; g != nullptr; g = g->getParent()) {
            if (n > old) {
                g->addDescendantCount(d, u);
            } else {
                g->removeDescendantCount(d, u);
            }
        }
    }
    release();
}

}}}
