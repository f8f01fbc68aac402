// An item with children: the common base of folders (Directory) and playlist
// files (Playlist). It offers the searches over its children by a child
// search mask and keeps the counters from which the tree context decides
// what may be unloaded: loaded descendants, descendants that must stay
// loaded because a group of the subtree is referenced, and referenced items
// in the subtree.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/playlist/Item.h"

namespace qrn { namespace media { namespace playlist {

class SortPredicate;

class Group : public Item {
public:
    // The index of no child.
    static constexpr int32_t nil = -1;

    // Child search masks: bit s admits status s, bit 8+k admits kind k.
    static constexpr uint16_t MaskAll = 0xFFFF;
    static constexpr uint16_t MaskVisible = 0xFFDF;
    static constexpr uint16_t MaskDirectories = 0x04FF;
    static constexpr uint16_t MaskVisibleDirectories = 0x04DF;
    static constexpr uint16_t MaskReadGroups = 0x0CFE;
    static constexpr uint16_t MaskVisibleFiles = 0x01DF;
    static constexpr uint16_t MaskTracks = 0x03DF;

    Group(Group* parent, uint8_t kind, const std::string& name, uint32_t id);
    ~Group() override;

    // Idle: unreferenced, nothing used below, every owned child unread and
    // unreferenced.
    bool canUnload() override;
    // The children in play order.
    virtual uint32_t getNumItems() const = 0;
    virtual Item* getChild(uint32_t index) const = 0;
    // The items the group owns and releases when it unloads.
    virtual uint32_t getOwnedCount() const = 0;
    virtual Item* getOwned(uint32_t index) const = 0;

    static bool admits(uint16_t mask, const Item* item);

    // Position among the admitted children; nil when the item is not one.
    int32_t indexOf(uint16_t mask, const Item* item) const;
    int32_t indexOf(const Item* item) const { return indexOf(MaskAll, item); }
    uint32_t countChildren(uint16_t mask) const;
    Item* getNthChild(uint16_t mask, uint32_t n) const;
    // First admitted index not below `from`; nil when none.
    int32_t findNext(uint16_t mask, int32_t from) const;
    int32_t next(uint16_t mask, int32_t index) const { return findNext(mask, index + 1); }
    int32_t first(uint16_t mask) const { return findNext(mask, 0); }
    // Last admitted index below `from` (nil: from the end); nil when none.
    int32_t previous(uint16_t mask, int32_t from) const;
    int32_t last(uint16_t mask) const { return previous(mask, static_cast<int32_t>(getNumItems())); }

    // The first child that is not Removed with that id or name.
    int32_t findById(uint32_t id) const;
    Item* getById(uint32_t id) const;
    int32_t findByName(const std::string& name, SortPredicate& predicate) const;
    Item* getByName(const std::string& name, SortPredicate& predicate) const;

    uint32_t getNumberOfDescendants() const { return m_NumberOfDescendants; }
    int getNumberOfUsedDescendants() const { return m_NumberOfUsedDescendants.get(); }
    int getNumberOfPinnedDescendants() const { return m_NumberOfPinnedDescendants.get(); }

    void addDescendantCount(uint32_t added, int addedUsed);
    void removeDescendantCount(uint32_t removed, int removedUsed);
    // Accounts a changed owned-child count into this group and its
    // ancestors; run after the group was read or unloaded.
    void updateDescendantCounts();

private:
    friend class Item;

    uint32_t m_NumberOfDescendants;
    qrn::common::system::AtomicInteger m_NumberOfUsedDescendants;
    qrn::common::system::AtomicInteger m_NumberOfPinnedDescendants;
    uint32_t m_NumberOfChildren;
};

}}}
