/*
 * Keeps the folder that one browser slot shows and answers questions about its children. setPath()
 * walks as far as the tree is already read; if that is not enough, performOperation() reads the
 * rest and finishOperation() makes the state valid and posts a message. The item queries assert a
 * valid state, so they must wait for that message, while the two find methods return null instead.
 */
#include "app/media/common/FSBrowserState.h"

#include <exception>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "common/charset/Charset.h"
#include "common/errors/Assert.h"
#include "lib/media/playlist/Group.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::common::ipc::RpcBuffer;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

namespace {

// The child's first code point (0 for an empty name).
uint32_t firstLetter(const Item* item)
{
    const std::string& name = item->getName();
    if (name.empty()) {
        // Empty names share the value 0 and so form a group of their own.
        return 0;
    }
    size_t pos = 0;
    return qrn::common::charset::decodeUtf8(name.data(), name.size(), pos);
}

}

FSBrowserState::FSBrowserState(FSPlayer& owner, int slot)
    : FSBackgroundOperation(owner), m_Slot(slot), m_State(BrowserValid), m_Partition(nullptr), m_AlphabetCursor(0)
{
}

Group* FSBrowserState::getFolder() const { return static_cast<Group*>(m_Folder.get()); }

void FSBrowserState::requireValid() const
{
    QRN_ASSERT_FATAL(m_State == BrowserValid);
    QRN_ASSERT_FATAL(m_Folder.get() != 0);
}

// Returns true when the folder still has to be read in the background, false when it can be
// queried at once.
bool FSBrowserState::setPath(FSPartitionContext* partition, uint32_t n, RpcBuffer& request)
{
    // While a read is under way the new path is ignored and its ids stay unread in the request.
    if (isActive()) {
        return true;
    }
    m_Partition = partition;
    Group* cursor = partition->getRoot();
    uint32_t i = 0;
    for (; i < n; ++i) {
        // The children of an unread folder cannot be looked up yet. If the folder reached after
        // two of four ids is unread, the loop stops at i = 2 and ids three and four become
        // pending.
        if (cursor->getStatus() == Item::Unread) {
            break;
        }
        Item* child = childByEntryId(cursor, request.getInt64());
        // An id that names no folder is consumed but leaves the cursor where it is.
        if (child != nullptr && child->isGroup()) {
            cursor = static_cast<Group*>(child);
        }
    }
    m_Folder = cursor;
    m_PendingIds.clear();
    for (; i < n; ++i) {
        m_PendingIds.push_back(request.getInt64());
    }
    m_AlphabetCursor = 0;
    // The last folder may itself be unread even when no ids are left over.
    m_State = !m_PendingIds.empty() || cursor->getStatus() == Item::Unread ? BrowserReading : BrowserValid;
    return m_State != BrowserValid;
}

uint32_t FSBrowserState::getNumItems() const
{
    requireValid();
    return getFolder()->getNumItems();
}

Item* FSBrowserState::getItem(int32_t index) const
{
    requireValid();
    QRN_ASSERT_FATAL(index >= 0);
    QRN_ASSERT_FATAL(static_cast<uint32_t>(index) < getFolder()->getNumItems());
    return getFolder()->getChild(static_cast<uint32_t>(index));
}

int32_t FSBrowserState::getIndexById(EntryId id) const
{
    requireValid();
    return indexOfEntryId(getFolder(), id);
}

void FSBrowserState::getAlphabeticalIndex(bool restart, RpcBuffer& reply)
{
    requireValid();
    if (restart) {
        m_AlphabetCursor = 0;
    }
    const Group* folder = getFolder();
    const uint32_t count = folder->getNumItems();
    uint32_t letters[MAX_LETTER_GROUPS];
    uint32_t firsts[MAX_LETTER_GROUPS];
    uint32_t groups = 0;
    // The cursor survives the call, so a further call without restart continues after the last
    // group sent. Groups are runs of neighbours: Abba, Air, Beck give 65 at index 0 and 66 at
    // index 2. A letter that returns later in the folder opens another group.
    while (groups < MAX_LETTER_GROUPS && m_AlphabetCursor < count) {
        const uint32_t letter = firstLetter(folder->getChild(m_AlphabetCursor));
        letters[groups] = letter;
        firsts[groups] = m_AlphabetCursor;
        ++groups;
        do {
            ++m_AlphabetCursor;
        } while (m_AlphabetCursor < count && firstLetter(folder->getChild(m_AlphabetCursor)) == letter);
    }
    reply.storeInt(static_cast<int32_t>(groups));
    for (uint32_t g = 0; g < groups; ++g) {
        reply.storeInt(static_cast<int32_t>(letters[g]));
        reply.storeInt(static_cast<int32_t>(firsts[g]));
    }
}

Group* FSBrowserState::findEntry(const FSPartitionContext* partition, EntryId id) const
{
    if (m_State != BrowserValid || partition == nullptr || partition != m_Partition) {
        return nullptr;
    }
    // Matches the shown folder itself and each of its parents up to the root.
    for (Group* g = getFolder(); g != nullptr; g = g->getParent()) {
        if (makeFolderEntryId(g) == id) {
            return g;
        }
    }
    return nullptr;
}

Item* FSBrowserState::findChildEntry(const FSPartitionContext* partition, EntryId id) const
{
    if (m_State != BrowserValid || partition == nullptr || partition != m_Partition || !m_Folder) {
        return nullptr;
    }
    const Group* folder = getFolder();
    for (uint32_t i = 0; i < folder->getNumItems(); ++i) {
        if (getChildEntryId(folder, i) == id) {
            return folder->getChild(i);
        }
    }
    return nullptr;
}

void FSBrowserState::performOperation()
{
    QRN_ASSERT_FATAL(m_Partition != 0);
    QRN_ASSERT_FATAL(m_Folder.get() != 0);
    if (m_State != BrowserReading) {
        return;
    }
    qrn::media::playlist::TreeContext& context = m_Partition->getTreeContext();
    try {
        // Each folder is read before the next id is looked up among its children.
        for (EntryId id : m_PendingIds) {
            context.read(m_Folder.get());
            Item* child = childByEntryId(getFolder(), id);
            if (child != nullptr && child->isGroup()) {
                m_Folder = child;
            }
        }
        // The final folder is read too, because getNumItems() and getItem() work on its children.
        context.read(m_Folder.get());
    } catch (const std::exception& e) {
        // After a failure m_Folder stays at the deepest folder reached, and finishOperation()
        // still reports the path as read.
        m_Owner.logLevel(4, "FSBrowserState %i: reading failed: %s", m_Slot, e.what());
    }
}

void FSBrowserState::finishOperation(MessageQueue& messageSink)
{
    // Leaving the reading state here keeps the queries closed until the work is done.
    if (m_State == BrowserReading) {
        m_State = BrowserValid;
        m_PendingIds.clear();
        messageSink.post(Message{MSG_PATH_READ, m_Slot, 0, 0});
    }
}

}}}}
