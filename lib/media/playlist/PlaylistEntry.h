// One entry of a playlist: the item in play order and whether the entry
// holds a reference to it. The links a playlist created are entered without
// a reference (the playlist owns them); files found by resolving a link are
// entered with one, which keeps them loaded.
#pragma once

#include <utility>

#include "lib/media/playlist/Item.h"

namespace qrn { namespace media { namespace playlist {

class PlaylistEntry {
public:
    PlaylistEntry() : m_Item(nullptr), m_Counted(false) {}
    PlaylistEntry(Item* item, bool counted) : m_Item(item), m_Counted(counted) { acquire(); }
    PlaylistEntry(const PlaylistEntry& other) : m_Item(other.m_Item), m_Counted(other.m_Counted) { acquire(); }
    PlaylistEntry(PlaylistEntry&& other) noexcept : m_Item(other.m_Item), m_Counted(other.m_Counted)
    {
        other.m_Item = nullptr;
        other.m_Counted = false;
    }
    ~PlaylistEntry() { drop(); }

    PlaylistEntry& operator=(PlaylistEntry other) noexcept
    {
        std::swap(m_Item, other.m_Item);
        std::swap(m_Counted, other.m_Counted);
        return *this;
    }

    Item* getItem() const { return m_Item; }
    bool isCounted() const { return m_Counted; }

private:
    void acquire()
    {
        if (m_Counted && m_Item != nullptr) {
            m_Item->addRef();
        }
    }
    void drop()
    {
        if (m_Counted && m_Item != nullptr) {
            m_Item->release();
        }
    }

    Item* m_Item;
    bool m_Counted;
};

}}}
