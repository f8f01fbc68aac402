#include "tools/netplay/StreamSteps.h"

#include <cstdio>

#include "app/media/network/EntryIds.h"
#include "tools/netplay/FolderListing.h"
#include "tools/netplay/NetworkTaskHarness.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;

namespace {

const int32_t CMD_LIST_PATH = 200;
const int32_t CMD_LIST_SIZE = 250;
const int32_t CMD_GET_ENTRY = 252;
const int32_t MSG_LIST_PATH_COMPLETE = 30;
const int32_t MSG_ENTRY_COMPLETE = 32;
const int32_t MSG_PATH_CHANGED = 2300;
// 200 answers 1 while it is pending; 252 answers the integer 0 alone.
const int32_t LIST_PATH_PENDING = 1;
const int32_t ENTRY_PENDING = 0;
const char* const QUEUE_NAME = "Shared Audio Queue";
const uint32_t INT_BYTES = 4;

}

bool StreamSteps::callSettled(int32_t id, const RpcBuffer& arguments, int32_t completion, int32_t pendingAnswer,
                              RpcBuffer& reply, std::string& error)
{
    const int32_t instance = m_Instance;
    return m_Harness.callSettled(
        id, arguments,
        [pendingAnswer](const RpcBuffer& answer) {
            RpcBuffer peek(answer);
            return answer.getSize() == INT_BYTES && peek.getInt() == pendingAnswer;
        },
        [completion, instance](const Message& m) {
            if (m.index != instance)
                return NetworkTaskHarness::Unrelated;
            if (m.kind == completion)
                return NetworkTaskHarness::Completion;
            return m.kind == MSG_PATH_CHANGED ? NetworkTaskHarness::Abort : NetworkTaskHarness::Unrelated;
        },
        reply, error);
}

bool StreamSteps::openIds(const std::vector<uint64_t>& ids, std::vector<Entry>& entries, std::string& error)
{
    RpcBuffer open;
    open.storeInt(0);
    open.storeInt(m_Instance);
    open.storeInt(static_cast<int32_t>(ids.size()));
    for (uint64_t id : ids)
        open.storeInt64(static_cast<int64_t>(id));
    RpcBuffer reply;
    if (!callSettled(CMD_LIST_PATH, open, MSG_LIST_PATH_COMPLETE, LIST_PATH_PENDING, reply, error))
        return false;
    RpcBuffer which;
    which.storeInt(m_Instance);
    if (!m_Harness.call(CMD_LIST_SIZE, which, reply)) {
        error = "no reply to 250";
        return false;
    }
    const int32_t size = reply.getInt();
    entries.clear();
    // An entry that is not written ends the folder (the server delivered
    // less than it announced).
    for (int32_t position = 0; position < size; ++position) {
        RpcBuffer at;
        at.storeInt(m_Instance);
        at.storeInt(position);
        if (!callSettled(CMD_GET_ENTRY, at, MSG_ENTRY_COMPLETE, ENTRY_PENDING, reply, error))
            return false;
        if (reply.getSize() == 0)
            break;
        RpcBuffer record(reply);
        Entry entry;
        entry.type = record.getInt();
        entry.id = static_cast<uint64_t>(record.getInt64());
        entry.name = record.getString();
        entry.line = FolderListing::lineOf(static_cast<uint32_t>(position), reply);
        entries.push_back(entry);
    }
    return true;
}

bool StreamSteps::openFolder(const std::string& path, std::vector<uint64_t>& ids, std::vector<Entry>& entries,
                             std::string& error)
{
    ids.assign(1, ROOT_ENTRY_ID);
    if (!openIds(ids, entries, error))
        return false;
    for (const std::string& component : FolderListing::splitPath(path)) {
        uint64_t id = 0;
        for (const Entry& entry : entries) {
            if (entry.name == component && FolderListing::isFolder(entry.type)) {
                id = entry.id;
                break;
            }
        }
        // The shared queue opens by its fixed id even while it is empty and
        // not listed.
        if (id == 0 && ids.size() == 1 && component == QUEUE_NAME)
            id = QUEUE_ENTRY_ID;
        if (id == 0) {
            error = ids.size() == 1 ? "no media server named '" + component + "'" : "no folder '" + component + "'";
            return false;
        }
        ids.push_back(id);
        if (!openIds(ids, entries, error))
            return false;
    }
    return true;
}

bool StreamSteps::list(const std::string& path, std::string& error)
{
    std::vector<uint64_t> ids;
    std::vector<Entry> entries;
    if (!openFolder(path, ids, entries, error))
        return false;
    for (const Entry& entry : entries)
        std::printf("%s\n", entry.line.c_str());
    std::fflush(stdout);
    return true;
}

}}}}
