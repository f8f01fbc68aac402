/*
 * Packs a tree child, a folder or a database row into one 64-bit number and finds the tree child
 * again from it. getChildEntryId and indexOfEntryId have to count with the same FILE_ID_MASK,
 * because a file is known only by its position among the children which that mask admits.
 * childByEntryId goes through indexOfEntryId, so both accept and refuse the same ids.
 */
#include "app/media/common/EntryId.h"

#include "lib/media/playlist/Group.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

namespace {

// Files and links that are not Removed: the children a file id counts.
const uint16_t FILE_ID_MASK = 0x03DF;

}

EntryId makeEntryId(int32_t row)
{
    if (row == 0) {
        return 0;
    }
    // The row is widened before the multiplication, so large rows do not overflow. Row 5 gives 23;
    // row -1 gives -1, whose low bits are still 3.
    return static_cast<EntryId>(row) * 4 + ENTRY_KIND_DATABASE;
}

bool isDatabaseEntryId(EntryId id)
{
    return (static_cast<uint64_t>(id) & ENTRY_KIND_MASK) == ENTRY_KIND_DATABASE;
}

uint32_t rowOfEntryId(EntryId id)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(id) >> 2);
}

EntryId makeFolderEntryId(const Item* item)
{
    if (item == nullptr || !item->isGroup()) {
        return 0;
    }
    return static_cast<EntryId>(static_cast<uint64_t>(item->getId()) * 4 + ENTRY_KIND_FOLDER);
}

EntryId getChildEntryId(const Group* group, uint32_t index)
{
    Item* child = group->getChild(index);
    if (child->isGroup()) {
        return makeFolderEntryId(child);
    }
    // Position among the files and links before it that are not Removed.
    uint32_t n = 0;
    for (uint32_t i = 0; i < index; ++i) {
        if (Group::admits(FILE_ID_MASK, group->getChild(i))) {
            ++n;
        }
    }
    // With two counted children before it in group 7, a file gets low word 2 * 4 + 1 = 9 and the
    // id 0x700000009.
    uint64_t low = static_cast<uint64_t>(n) * 4 + ENTRY_KIND_FILE;
    return static_cast<EntryId>((static_cast<uint64_t>(group->getId()) << 32) | (low & 0xFFFFFFFFu));
}

int32_t indexOfEntryId(const Group* group, EntryId id)
{
    if (group == nullptr || id == 0) {
        return -1;
    }
    uint64_t bits = static_cast<uint64_t>(id);
    if ((bits & ENTRY_KIND_MASK) == ENTRY_KIND_FILE) {
        // The n-th file or link of this group, found without counting again
        // for every child.
        if ((bits >> 32) != group->getId()) {
            return -1;
        }
        // Low word 9 gives n = 2, so two steps from the first match. With too few matches the walk
        // ends at nil, which is returned.
        uint32_t n = static_cast<uint32_t>(bits & 0xFFFFFFFFu) >> 2;
        int32_t index = group->first(FILE_ID_MASK);
        for (uint32_t k = 0; k < n && index != Group::nil; ++k) {
            index = group->next(FILE_ID_MASK, index);
        }
        return index;
    }
    // Database ids match nothing here, since getChildEntryId makes only kinds 1 and 2.
    for (uint32_t i = 0; i < group->getNumItems(); ++i) {
        if (group->getChild(i)->getStatus() != Item::Removed && getChildEntryId(group, i) == id) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

Item* childByEntryId(const Group* group, EntryId id)
{
    int32_t index = indexOfEntryId(group, id);
    return index < 0 ? nullptr : group->getChild(static_cast<uint32_t>(index));
}

int32_t readabilityFlags(uint32_t readability)
{
    switch (readability) {
    case 1:
        return 0x100;
    case 2:
    case 3:
        return 0x200;
    default:
        return 0;
    }
}

}}}}
