// A counted pointer to a play-tree item: holding one keeps the item and the
// path to its root loaded (see Item::addRef). Positions, saved places and
// file links hold their items through it.
#pragma once

#include "lib/media/playlist/Item.h"

namespace qrn { namespace media { namespace playlist {

class ItemRef {
public:
    ItemRef() : m_Item(nullptr) {}
    explicit ItemRef(Item* item) : m_Item(item) { acquire(m_Item); }
    ItemRef(const ItemRef& other) : m_Item(other.m_Item) { acquire(m_Item); }
    ~ItemRef() { drop(m_Item); }

    ItemRef& operator=(const ItemRef& other) { return assign(other.m_Item); }
    ItemRef& operator=(Item* item) { return assign(item); }

    Item* get() const { return m_Item; }
    Item* operator->() const { return m_Item; }
    explicit operator bool() const { return m_Item != nullptr; }
    void reset() { assign(nullptr); }

private:
    // The new item is referenced before the old one is released.
    ItemRef& assign(Item* item)
    {
        Item* old = m_Item;
        acquire(item);
        m_Item = item;
        drop(old);
        return *this;
    }
    static void acquire(Item* item)
    {
        if (item != nullptr) {
            item->addRef();
        }
    }
    static void drop(Item* item)
    {
        if (item != nullptr) {
            item->release();
        }
    }

    Item* m_Item;
};

}}}
