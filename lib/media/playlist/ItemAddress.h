// The address of an item that outlives the item: its parent's id and its
// visible index there ({0, -2} for a root, {0, -1} for no item). The tag
// reader remembers its place in the tree with it across unloads.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace playlist {

class Item;

class ItemAddress {
public:
    ItemAddress() : m_GroupId(0), m_Index(-1) {}
    ItemAddress(uint32_t groupId, int32_t index) : m_GroupId(groupId), m_Index(index) {}
    explicit ItemAddress(const Item* item);

    void reset()
    {
        m_GroupId = 0;
        m_Index = -1;
    }
    bool isValid() const { return m_GroupId != 0 || m_Index != -1; }
    uint32_t getGroupId() const { return m_GroupId; }
    int32_t getIndex() const { return m_Index; }

    bool operator==(const ItemAddress& other) const
    {
        return m_GroupId == other.m_GroupId && m_Index == other.m_Index;
    }
    bool operator!=(const ItemAddress& other) const { return !(*this == other); }
    bool operator==(const Item* item) const { return *this == ItemAddress(item); }

private:
    uint32_t m_GroupId;
    int32_t m_Index;
};

}}}
