/*
 * Carries out the device calls common to database lists and records for each whether it is done,
 * pending or failed. Opening the list sends the path and then asks the same slot for the names
 * along it; size, entry and index calls address that slot afterwards. Choosing an entry only
 * derives a selection beside the shown path, and setting the range sends that selection, so the
 * choice has to come first.
 */
#include "app/media/app/DbListBrowser.h"

#include <algorithm>

#include "app/media/app/BrowserUtil.h"
#include "app/media/app/DeviceCommand.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;

namespace {

const uint32_t LIST_REQUEST_BYTES = 2048;
const uint32_t SMALL_REQUEST_BYTES = 32;
const int32_t PENDING = 1;
// Pick-list replies start with a count instead of a status, so pending has to be a value no count
// can take.
const int32_t PICK_PENDING = -1;

}

DbListBrowser::DbListBrowser(DeviceConnection* connection, int32_t slot, int32_t part, const DatabaseBrowsePath& path)
    : m_Connection(connection), m_Slot(slot), m_Part(part), m_ListPath(path)
{
}

// Sends command and slot, then the value if there is one: 64 bits when wide, otherwise cut to 32.
// The width must be the one the command expects, because the request carries no mark of it.
bool DbListBrowser::callSlotCommand(int32_t command, const int64_t* value, bool wide, RpcBuffer& reply)
{
    uint8_t memory[SMALL_REQUEST_BYTES];
    RpcBuffer request(memory, sizeof memory);
    request.storeInt(command);
    request.storeInt(m_Slot);
    if (value && wide) {
        request.storeInt64(*value);
    } else if (value) {
        request.storeInt(static_cast<int32_t>(*value));
    }
    return callDevice(m_Connection, request, reply);
}

int32_t DbListBrowser::getListSize()
{
    RpcBuffer reply;
    const bool answered = callSlotCommand(c_DbGetPosition, nullptr, false, reply);
    setOutcome(answered ? bo_Done : bo_Failed);
    const int32_t size = std::max(reply.getInt(), 0);
    // A failed call keeps the last known size, so the alphabetical index does not lose its bound.
    if (answered) {
        m_KnownSize = size;
    }
    return size;
}

ListEntryList DbListBrowser::changePath()
{
    uint8_t memory[LIST_REQUEST_BYTES];
    RpcBuffer request(memory, sizeof memory);
    request.storeInt(c_DbListPath);
    request.storeInt(m_Part);
    request.storeInt(m_Slot);
    m_ListPath.serialize(request);
    request.storeInt(listDetailMode());
    RpcBuffer reply;
    if (!callDevice(m_Connection, request, reply)) {
        setOutcome(bo_Failed);
        return ListEntryList();
    }
    const int32_t status = reply.getInt();
    // The names are requested only once the list is open. Until then the caller gets a null list,
    // and the outcome tells pending from failed.
    if (status != 0) {
        setOutcome(status == PENDING ? bo_Pending : bo_Failed);
        return ListEntryList();
    }
    RpcBuffer names;
    if (!callSlotCommand(c_DbGetCurrentPath, nullptr, false, names)) {
        setOutcome(bo_Failed);
        return ListEntryList();
    }
    setOutcome(bo_Done);
    return buildDatabasePath(names, m_ListPath);
}

bool DbListBrowser::callEntry(int32_t command, int32_t position, RpcBuffer& reply)
{
    const int64_t value = position;
    if (!callSlotCommand(command, &value, false, reply)) {
        setOutcome(bo_Failed);
        return false;
    }
    // Peeking leaves the leading integer in place, as it belongs to the record the caller parses
    // next.
    if (reply.peekInt() == 0) {
        setOutcome(bo_Pending);
        return false;
    }
    setOutcome(bo_Done);
    return true;
}

// Null means pending, while a failed call gives an empty list. A count of 0, or a negative one
// other than -1, is a finished request without entries.
ListEntryList DbListBrowser::requestPickList(const std::vector<int64_t>& ids)
{
    uint8_t memory[LIST_REQUEST_BYTES];
    RpcBuffer request(memory, sizeof memory);
    request.storeInt(c_DbGetPickList);
    request.storeInt(m_Slot);
    request.storeInt(static_cast<int32_t>(ids.size()));
    for (int64_t id : ids) {
        request.storeInt64(id);
    }
    RpcBuffer reply;
    ListEntryList list(new std::vector<ListEntryPtr>);
    if (!callDevice(m_Connection, request, reply)) {
        setOutcome(bo_Failed);
        return list;
    }
    const int32_t count = reply.getInt();
    if (count == PICK_PENDING) {
        setOutcome(bo_Pending);
        return ListEntryList();
    }
    setOutcome(bo_Done);
    const int32_t n = count > 0 ? boundedCount(reply, count, MIN_ENTRY_RECORD_BYTES) : 0;
    for (int32_t i = 0; i < n; ++i) {
        list->push_back(readPickEntry(reply));
    }
    return list;
}

// Position is written only on success, so a caller's value survives a pending or failed lookup.
bool DbListBrowser::lookUpId(int64_t key, int32_t& position)
{
    RpcBuffer reply;
    const bool answered = callSlotCommand(c_DbIdToIndex, &key, true, reply);
    const int32_t status = reply.getInt();
    const int32_t found = reply.getInt();
    if (!answered || status != 0 || reply.hasError()) {
        setOutcome(answered && status == PENDING ? bo_Pending : bo_Failed);
        return false;
    }
    position = found;
    setOutcome(bo_Done);
    return true;
}

int32_t DbListBrowser::checkEntry(int32_t type, int64_t id, bool recurse)
{
    // Descends on a copy: the shown list's path must stay as it is while the selection is worked
    // out.
    DatabaseBrowsePath candidate = m_ListPath;
    const bool built = candidate.descend(type, id);
    setOutcome(bo_Done);
    return acceptSelection(built, candidate, recurse, m_Selection);
}

bool DbListBrowser::setRange() { return sendDatabaseRange(m_Connection, m_Part, m_Selection); }

bool DbListBrowser::getAlphabeticalIndex(CharacterInfoList& index)
{
    // Fetches the size on first use. The outcome this sets is replaced below by that of the index
    // request.
    if (m_KnownSize < 0) {
        getListSize();
    }
    bool failed = false;
    const bool complete = tryGetAlphabeticalIndex(m_IndexCache, index, m_Connection, c_DbGetAlphabeticalIndex, m_Slot,
                                                  m_KnownSize, &failed);
    setOutcome(complete ? (failed ? bo_Failed : bo_Done) : bo_Pending);
    return complete;
}

// Gives an empty list, not null, and makes no device call.
ListEntryList DbListBrowser::queryCurrentPath()
{
    setOutcome(bo_Done);
    return ListEntryList(new std::vector<ListEntryPtr>);
}

}}}}
