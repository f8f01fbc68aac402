// A ring of recently played items, by their address ({group id, visible
// index}), that the massive mix of the tree shuffle avoids when it draws the
// next track of a scope too large for a tick list.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/media/playlist/ChildRef.h"
#include "lib/media/playlist/ItemAddress.h"

namespace qrn { namespace media { namespace playlist {

class TreePosition;

class RecentList {
public:
    explicit RecentList(uint32_t size) : m_Entries(size), m_Newest(0) {}

    void clear();
    // Overwrites the oldest entry; the newest one again changes nothing.
    void push(const ItemAddress& address);
    bool contains(const ItemAddress& address) const;
    void push(const ChildRef& ref) { push(addressOf(ref)); }
    bool contains(const ChildRef& ref) const { return contains(addressOf(ref)); }
    void push(const TreePosition& position);
    bool contains(const TreePosition& position) const;

    uint32_t size() const { return static_cast<uint32_t>(m_Entries.size()); }

    static ItemAddress addressOf(const ChildRef& ref)
    {
        return ref.getGroup() != nullptr ? ItemAddress(ref.getGroupId(), ref.getIndex()) : ItemAddress();
    }

private:
    std::vector<ItemAddress> m_Entries;
    uint32_t m_Newest;
};

}}}
