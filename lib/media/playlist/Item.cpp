/*
 * Counts references per item and passes just the first and the last of them up the parent chain,
 * where they pin the groups. tryUnload rests on those counters: it unloads an item only when
 * nothing refers to it and canUnload agrees. Status changes reach the subclass through
 * statusChanged, after the new value is stored.
 */
#include "lib/media/playlist/Item.h"

#include "common/errors/Assert.h"
#include "lib/media/playlist/Group.h"

namespace qrn { namespace media { namespace playlist {

void playTreeAssert(const char* expression, const char* function, const char* file, int line)
{
    qrn::common::errors::assertFatal(expression, function, file, line);
}

Item::Item(Group* parent, uint8_t kind, const std::string& name, uint32_t id)
    : m_Status(Unread), m_Kind(kind), m_Detached(0), m_Parent(parent), m_Name(name), m_Id(id)
{
}

Item::~Item()
{
    QRN_PLAYTREE_ASSERT(m_RefCount.get() == 0, "m_RefCount == 0");
}

void Item::setStatus(uint8_t status)
{
    const uint8_t old = getStatus();
    if (status == old) {
        return;
    }
    m_Status.store(status, std::memory_order_relaxed);
    statusChanged(status, old);
}

void Item::getPath(std::string& path) const
{
    if (m_Parent != nullptr) {
        m_Parent->getPath(path);
        path += '/';
    }
    path += m_Name;
}

std::string Item::getPath() const
{
    std::string path;
    getPath(path);
    return path;
}

Group* Item::getGroup()
{
    return isGroup() ? static_cast<Group*>(this) : m_Parent;
}

uint32_t Item::getDepth(const Item* item)
{
    uint32_t depth = 0;
    for (; item != nullptr; item = item->m_Parent) {
        ++depth;
    }
    return depth;
}

void Item::addRef()
{
    if (m_RefCount.exchangeAdd(1) == 0) {
        changePinning(1);
    }
}

void Item::release()
{
    if (m_RefCount.exchangeAdd(-1) == 1) {
        changePinning(-1);
    }
}

// Every group whose pinned count leaves or reaches 0 brings its children
// into (or takes them out of) the used counts of itself and all ancestors.
void Item::changePinning(int delta)
{
    // Example: the first reference to a file in a folder of 3 children, below a root of 2, adds 3
    // to the folder's used count and 3 + 2 = 5 to the root's. If the root was already pinned by
    // another item, its own 2 are counted there already and it gets just the 3. The last release
    // mirrors this.
    int carried = 0;
    for (Group* g = getGroup(); g != nullptr; g = g->getParent()) {
        int before = g->m_NumberOfPinnedDescendants.exchangeAdd(delta);
        if ((delta > 0 && before == 0) || (delta < 0 && before == 1)) {
            carried += static_cast<int>(g->m_NumberOfChildren);
        }
        g->m_NumberOfUsedDescendants.exchangeAdd(delta > 0 ? carried : -carried);
    }
}

bool Item::tryUnload()
{
    const uint8_t old = getStatus();
    if (old == Unread || m_RefCount.get() != 0) {
        return false;
    }
    // Ordered against the reference count: a reference taken on another
    // thread meanwhile is seen below.
    m_Status.store(Unread);
    if (m_RefCount.get() != 0 || !canUnload()) {
        m_Status.store(old);
        return false;
    }
    unload();
    // Called directly, because setStatus would find Unread already stored and skip the callback.
    statusChanged(Unread, old);
    return true;
}

}}}
