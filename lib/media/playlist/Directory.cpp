/*
 * Keeps a folder's children and carries changes in its number of playable files up through the
 * folders above it. A status change recounts the visible files; the difference to the last count
 * is added or taken off here and in each folder above, up to the first parent that is not a
 * directory, while a second upward walk settles totals. The children are owned, so unloading
 * deletes them, and destruction marks the subtree detached before that.
 */
#include "lib/media/playlist/Directory.h"

#include <algorithm>

namespace qrn { namespace media { namespace playlist {

namespace {

// Null for a parent of another kind, which ends the upward walks.
Directory* asDirectory(Item* item)
{
    return item != nullptr && item->getKind() == Item::KindDirectory ? static_cast<Directory*>(item) : nullptr;
}

}

Directory::Directory(Group* parent, const std::string& name, uint32_t id)
    : Group(parent, KindDirectory, name, id),
      m_OwnPlayableItems(0),
      m_PlayableItems(0),
      m_TotalPlayableItems(0),
      m_PlayableItemsComplete(0)
{
}

Directory::~Directory()
{
    // In a destructor this is Directory's own detach, as a derived part is already gone.
    detach();
    deleteChildren();
}

void Directory::deleteChildren()
{
    std::vector<Item*> children;
    // Emptied first, so that the folder lists no children while they are being deleted.
    children.swap(m_Children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        delete *it;
    }
}

void Directory::detach()
{
    if (isDetached()) {
        return;
    }
    markDetached();
    for (Item* child : m_Children) {
        child->detach();
    }
}

void Directory::statusChanged(uint8_t, uint8_t)
{
    updateDescendantCounts();
    updatePlayableCounts();
}

void Directory::unload()
{
    deleteChildren();
}

void Directory::addChild(Item* item)
{
    try {
        m_Children.push_back(item);
    } catch (...) {
        delete item;
        throw;
    }
}

void Directory::updatePlayableCounts()
{
    updateCompleteness();
    uint32_t n = countChildren(MaskVisibleFiles);
    if (n > m_OwnPlayableItems) {
        // Only the change travels: 5 files counted before and 7 now add 2 here and above.
        addPlayableItemCount(n - m_OwnPlayableItems);
    } else if (n < m_OwnPlayableItems) {
        removePlayableItemCount(m_OwnPlayableItems - n);
    }
    m_OwnPlayableItems = n;
}

void Directory::addPlayableItemCount(uint32_t count)
{
    for (Directory* d = this; d != nullptr; d = asDirectory(d->getParent())) {
        d->m_PlayableItems += count;
        if (!d->m_PlayableItemsComplete) {
            d->m_TotalPlayableItems = std::max(d->m_TotalPlayableItems, d->m_PlayableItems);
        }
    }
}

void Directory::removePlayableItemCount(uint32_t count)
{
    for (Directory* d = this; d != nullptr; d = asDirectory(d->getParent())) {
        QRN_PLAYTREE_ASSERT(count <= d->m_PlayableItems, "removeditems <= m_PlayableItems");
        d->m_PlayableItems -= count;
        // An unsettled total is the highest count so far: 7 loaded files, then 4, leave it at 7.
        if (!d->m_PlayableItemsComplete) {
            d->m_TotalPlayableItems = std::max(d->m_TotalPlayableItems, d->m_PlayableItems);
        }
    }
}

// A read folder whose subfolders are all complete knows its exact total;
// the walk goes up as long as that makes the parent complete too.
void Directory::updateCompleteness()
{
    for (Directory* d = this; d != nullptr; d = asDirectory(d->getParent())) {
        if (d->m_PlayableItemsComplete || !d->isRead()) {
            return;
        }
        uint32_t sum = d->m_OwnPlayableItems;
        uint32_t n = d->getNumItems();
        for (uint32_t i = 0; i < n; ++i) {
            Item* child = d->getChild(i);
            if (!admits(MaskDirectories, child)) {
                continue;
            }
            Directory* sub = static_cast<Directory*>(child);
            // One unsettled subfolder is enough to leave this folder and those above as they are.
            if (!sub->m_PlayableItemsComplete) {
                return;
            }
            sum += sub->m_TotalPlayableItems;
        }
        d->m_PlayableItemsComplete = 1;
        d->m_TotalPlayableItems = sum;
    }
}

}}}
