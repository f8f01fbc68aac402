/*
 * Turns each browse operation into one command for a device task and reads the task's reply. A
 * request is built in a stack buffer, command code first, and most methods record an outcome, so
 * that a caller who gets an empty result can tell "not yet" from "failed". The slot keeps its
 * folder in the task: changePath moves it, and the later reads refer to that folder. Playing takes
 * two steps in order: checkEntry remembers the id, then setRange sends it.
 */
#include "app/media/app/PhysicalBrowser.h"

#include "app/media/app/BrowserUtil.h"
#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceConnection.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;

namespace {

// Four ints and 510 ids fill it exactly: 16 + 510 * 8 = 4096.
const uint32_t PATH_REQUEST_BYTES = 4096;
const uint32_t ENTRY_REQUEST_BYTES = 2048;
// The largest small requests, in checkEntry and setRange, hold three ints and one 64-bit id, 20
// bytes of values.
const uint32_t SMALL_REQUEST_BYTES = 32;
// The size of c_EnumGetEntry's "not yet" answer: one int 0.
const uint32_t ENTRY_PENDING_BYTES = sizeof(int32_t);

// Answers of c_EnumListPath; a status other than these two counts as a failure.
const int32_t LIST_READY = 0;
const int32_t LIST_PENDING = 1;
const int32_t CHECK_REFUSED = 1;
const int32_t CHECK_BUSY = 2;

}

PhysicalBrowser::PhysicalBrowser(const ListEntryList& path, DeviceConnection* connection, int32_t slot,
                                 int32_t medium)
    : m_Path(path), m_Connection(connection), m_Slot(slot), m_Medium(medium), m_PreparedId(0),
      m_PreparedRecurse(false)
{
}

// Both an empty folder and a failed call can give 0, so the caller must look at the outcome. A
// negative size is raised to 0.
int32_t PhysicalBrowser::getListSize()
{
    uint8_t memory[SMALL_REQUEST_BYTES];
    RpcBuffer request(memory, sizeof memory);
    request.storeInt(c_EnumGetPosition);
    request.storeInt(m_Slot);
    RpcBuffer reply;
    setOutcome(callDevice(m_Connection, request, reply) ? bo_Done : bo_Failed);
    const int32_t size = reply.getInt();
    return size < 0 ? 0 : size;
}

// A null list means pending or failed, as the outcome tells. Once the slot has moved, both the
// result and the outcome come from queryCurrentPath.
ListEntryList PhysicalBrowser::changePath()
{
    uint8_t memory[PATH_REQUEST_BYTES];
    RpcBuffer request(memory, sizeof memory);
    request.storeInt(c_EnumListPath);
    request.storeInt(m_Medium);
    request.storeInt(m_Slot);
    const int32_t n = m_Path ? static_cast<int32_t>(m_Path->size()) : 0;
    request.storeInt(n);
    for (int32_t i = 0; i < n; ++i) {
        // A null entry is sent as id 0 instead of being skipped, since the count n is already in
        // the request.
        request.storeInt64((*m_Path)[i] ? (*m_Path)[i]->entryId : 0);
    }
    RpcBuffer reply;
    if (!callDevice(m_Connection, request, reply)) {
        setOutcome(bo_Failed);
        return ListEntryList();
    }
    const int32_t status = reply.getInt();
    if (status != LIST_READY) {
        setOutcome(status == LIST_PENDING ? bo_Pending : bo_Failed);
        return ListEntryList();
    }
    return queryCurrentPath();
}

ListEntryPtr PhysicalBrowser::tryGetListItem(int32_t index)
{
    uint8_t memory[ENTRY_REQUEST_BYTES];
    RpcBuffer request(memory, sizeof memory);
    request.storeInt(c_EnumGetEntry);
    request.storeInt(m_Slot);
    request.storeInt(index);
    RpcBuffer reply;
    const bool answered = callDevice(m_Connection, request, reply);
    if (!answered || reply.peekInt() == 0) {
        // A lone 0 is "not yet": the network, Bluetooth and Apple tasks fetch
        // the entry and announce it with completion 32. A task that has no
        // such entry writes nothing.
        setOutcome(answered && reply.getSize() == ENTRY_PENDING_BYTES ? bo_Pending : bo_Failed);
        return ListEntryPtr();
    }
    setOutcome(bo_Done);
    return buildListEntry(reply);
}

bool PhysicalBrowser::idToIndex(int64_t id, int32_t& index)
{
    uint8_t memory[SMALL_REQUEST_BYTES];
    RpcBuffer request(memory, sizeof memory);
    request.storeInt(c_EnumIdToIndex);
    request.storeInt(m_Slot);
    request.storeInt64(id);
    RpcBuffer reply;
    // Set first so that each early return leaves a failure; index is written only on success.
    setOutcome(bo_Failed);
    if (!callDevice(m_Connection, request, reply) || reply.getInt() != 0) {
        return false;
    }
    const int32_t found = reply.getInt();
    // A missing int reads as 0, which would pass for the first entry, so the error flag decides.
    if (reply.hasError()) {
        return false;
    }
    index = found;
    setOutcome(bo_Done);
    return true;
}

ListEntryList PhysicalBrowser::getPickList(const std::vector<int64_t>&)
{
    // The list is empty but not null, so the caller sees a finished answer and does not wait.
    setOutcome(bo_Done);
    return ListEntryList(new std::vector<ListEntryPtr>);
}

int32_t PhysicalBrowser::checkEntry(int32_t, int64_t id, bool recurse)
{
    // Kept when the task accepts or is busy, so setRange can follow; a refusal clears it.
    m_PreparedId = id;
    m_PreparedRecurse = recurse;
    uint8_t memory[SMALL_REQUEST_BYTES];
    RpcBuffer request(memory, sizeof memory);
    request.storeInt(c_EnumCheckEntry);
    request.storeInt(m_Slot);
    request.storeInt(recurse ? 1 : 0);
    request.storeInt64(id);
    RpcBuffer reply;
    // A task that answers without a status accepts: the network task writes
    // none, as it checks the range when c_SetRange makes it one, and a
    // missing status reads as 0. A task that was not reached refuses.
    const bool reached = m_Connection != nullptr && m_Connection->call(request, reply);
    const int32_t status = reached ? reply.getInt() : CHECK_REFUSED;
    // A refusal is a complete answer and counts as done; the caller learns of it from the returned
    // status.
    setOutcome(status == CHECK_BUSY ? bo_Pending : bo_Done);
    if (status == CHECK_REFUSED) {
        m_PreparedId = 0;
    }
    return status;
}

bool PhysicalBrowser::setRange()
{
    // Id 0 means nothing is prepared. True tells only that the command was handed over, as no
    // reply is read.
    if (m_PreparedId == 0) {
        return false;
    }
    uint8_t memory[SMALL_REQUEST_BYTES];
    RpcBuffer request(memory, sizeof memory);
    request.storeInt(c_SetRange);
    request.storeInt(m_Medium);
    request.storeInt64(m_PreparedId);
    request.storeInt(m_Slot);
    sendDevice(m_Connection, request);
    return true;
}

bool PhysicalBrowser::getAlphabeticalIndex(CharacterInfoList& index)
{
    index = m_Index;
    setOutcome(bo_Done);
    return true;
}

ListEntryList PhysicalBrowser::queryCurrentPath()
{
    uint8_t memory[PATH_REQUEST_BYTES];
    RpcBuffer request(memory, sizeof memory);
    request.storeInt(c_EnumQueryCurrentPath);
    request.storeInt(m_Slot);
    RpcBuffer reply;
    if (!callDevice(m_Connection, request, reply)) {
        setOutcome(bo_Failed);
        return ListEntryList();
    }
    setOutcome(bo_Done);
    return readEntryList(reply, true);
}

}}}}
