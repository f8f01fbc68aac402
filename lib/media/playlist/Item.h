// The node of a play tree: the in-memory model of a medium's folders, audio
// files, playlist files and playlist entries that the file-system player,
// the media database's importer and the shuffles walk. Items are created by
// a tree reader (or the importer), owned by the group that holds them and
// destroyed by it. A reference count keeps an item (and the path to the
// root) loaded while a position, a playlist entry or a saved place points at
// it; the counters of the groups above follow every first reference and
// every last release.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/system/AtomicInteger.h"

namespace qrn { namespace media { namespace playlist {

class Group;

class Item {
public:
    enum Kind : uint8_t { KindFile = 0, KindLink = 1, KindDirectory = 2, KindPlaylist = 3 };
    enum Status : uint8_t { Unread = 0, Read = 1, Restored = 2, Changed = 3, Synchronized = 4, Removed = 5 };

    Item(Group* parent, uint8_t kind, const std::string& name, uint32_t id);
    virtual ~Item();

    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // Drops every counted reference held inside the item's subtree, so that
    // the subtree can be destroyed top-down.
    virtual void detach() = 0;
    virtual void statusChanged(uint8_t newStatus, uint8_t oldStatus) = 0;
    virtual bool canUnload() = 0;
    virtual void unload() = 0;

    uint8_t getStatus() const { return m_Status.load(std::memory_order_relaxed); }
    // Stores a different status and calls statusChanged; the same status
    // changes nothing.
    void setStatus(uint8_t status);
    // Read from the medium: Read, Changed or Synchronized.
    bool isRead() const
    {
        const uint8_t s = getStatus();
        return s == Read || s == Changed || s == Synchronized;
    }
    // Compared with the database: Restored, Changed or Synchronized.
    bool isRestoredOrSynced() const
    {
        const uint8_t s = getStatus();
        return s == Restored || s == Changed || s == Synchronized;
    }

    uint8_t getKind() const { return m_Kind; }
    bool isGroup() const { return m_Kind == KindDirectory || m_Kind == KindPlaylist; }
    Group* getParent() const { return m_Parent; }
    const std::string& getName() const { return m_Name; }
    uint32_t getId() const { return m_Id; }
    bool isDetached() const { return m_Detached != 0; }

    // Appends the names from the root down to this item, joined by "/".
    void getPath(std::string& path) const;
    std::string getPath() const;
    // The item itself when it is a group, else its parent.
    Group* getGroup();
    // Items from the root down to this one (1 for a root).
    static uint32_t getDepth(const Item* item);

    void addRef();
    void release();
    int getRefCount() const { return m_RefCount.get(); }

    // Unloads an idle, loaded item; true when it did.
    bool tryUnload();

protected:
    void setId(uint32_t id) { m_Id = id; }
    void markDetached() { m_Detached = 1; }

private:
    // Walks from the item's group to the root after the first reference
    // (delta 1) or the last release (delta -1).
    void changePinning(int delta);

    // The player's thread reads the status of a folder's children while the
    // worker reads one of those children from the medium and sets its
    // status; nothing else of the item is shared that way.
    std::atomic<uint8_t> m_Status;
    uint8_t m_Kind;
    uint8_t m_Detached;
    qrn::common::system::AtomicInteger m_RefCount;
    Group* m_Parent;
    std::string m_Name;
    uint32_t m_Id;
};

// Stops the process on a broken invariant of the play tree, naming the
// expression and the function.
[[noreturn]] void playTreeAssert(const char* expression, const char* function, const char* file, int line);

}}}

#define QRN_PLAYTREE_ASSERT(cond, text) \
    do { if (!(cond)) ::qrn::media::playlist::playTreeAssert(text, __func__, __FILE__, __LINE__); } while (0)
