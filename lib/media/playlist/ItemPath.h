// The address of a play-tree item that survives unloading and can be
// stored: the ids of the groups that enclose it, from its parent upwards
// (stopping before a group with id 0, normally the root), and its index
// among its parent's visible children; index -1 is the empty path. The
// shuffle histories keep their entries as paths and resolve them through
// the tree context when needed.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/media/playlist/ChildRef.h"

namespace qrn { namespace media { namespace playlist {

class Group;
class Item;
class TreeContext;

class ItemPath {
public:
    ItemPath() : m_Index(-1) {}
    explicit ItemPath(const ChildRef& ref) { assign(ref); }
    explicit ItemPath(const Item* item) { assign(item); }
    ItemPath& operator=(const ChildRef& ref)
    {
        assign(ref);
        return *this;
    }
    ItemPath& operator=(const Item* item)
    {
        assign(item);
        return *this;
    }

    void clear()
    {
        m_GroupIds.clear();
        m_Index = -1;
    }
    bool isValid() const { return m_Index != -1; }
    int32_t getIndex() const { return m_Index; }
    const std::vector<uint32_t>& getGroupIds() const { return m_GroupIds; }
    // The parent's id; 0 without ids.
    uint32_t getFirstId() const { return m_GroupIds.empty() ? 0 : m_GroupIds.front(); }

    bool operator==(const ItemPath& other) const { return m_Index == other.m_Index && m_GroupIds == other.m_GroupIds; }
    bool operator!=(const ItemPath& other) const { return !(*this == other); }

    // The item's place found again from the context's root; empty when the
    // group or the child no longer exists.
    ChildRef toChildRef(TreeContext& context) const;
    Item* toItem(TreeContext& context) const;

    // The stored form: the index, then the ids below `base` (all ids when
    // there is no base or it has id 0).
    std::vector<int32_t> toVector(const Group* base) const;
    // Reads the stored form; the base's id chain completes the ids. Empty
    // values give the empty path.
    void fromVector(const std::vector<int32_t>& values, const Group* base);

private:
    void assign(const ChildRef& ref);
    void assign(const Item* item);
    void setIdsFrom(const Group* group);

    std::vector<uint32_t> m_GroupIds;
    int32_t m_Index;
};

}}}
