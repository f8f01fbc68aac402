/*
 * Lists folders and plays tracks through the network task's commands, for one browser instance. A
 * folder is opened by sending 200 with the ids from the root down to it; its size and entries are
 * then fetched with 250 and 252, and the next path component is looked up by name among those
 * entries. Commands that may answer "pending" go through callSettled(), which repeats them after
 * their completion message. Playing walks the path in the same way, starts the track or folder,
 * and then follows the harness's messages until enough tracks have started and the last has ended.
 */
#include "tools/netplay/StreamSteps.h"

#include <chrono>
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
// 200 answers 1 while it is pending, 2 when the folder could not be read;
// 252 answers the integer 0 alone.
const int32_t LIST_PATH_PENDING = 1;
const int32_t LIST_PATH_FAILED = 2;
const int32_t ENTRY_PENDING = 0;
const char* const QUEUE_NAME = "Shared Audio Queue";
const uint32_t INT_BYTES = 4;
const int32_t CMD_STOP = 3;
const int32_t CMD_SET_RANGE = 6;
const int32_t CMD_PLAY_LEFTMOST = 15;
const int32_t CMD_PLAY_ENTRY = 253;
const int32_t MSG_ENTRY_CHANGED = 10;
const int32_t MSG_STOPPED_NO_FILES = 40;
const int32_t MSG_MICRO_MUTE = 60;
const uint32_t PROGRESS_LIMIT_MS = 60000;
const uint32_t POLL_MS = 10;

}

bool StreamSteps::callSettled(int32_t id, const RpcBuffer& arguments, int32_t completion, int32_t pendingAnswer,
                              RpcBuffer& reply, std::string& error)
{
    const int32_t instance = m_Instance;
    return m_Harness.callSettled(
        id, arguments,
        [pendingAnswer](const RpcBuffer& answer) {
            // Read from a copy, so the reply itself stays unread for the caller.
            RpcBuffer peek(answer);
            // Only a lone integer can mean pending: an entry record whose type happened to equal
            // it would be longer. An empty reply is not pending either, and openIds() takes it as
            // the end of the folder.
            return answer.getSize() == INT_BYTES && peek.getInt() == pendingAnswer;
        },
        [completion, instance](const Message& m) {
            if (m.index != instance)
                return NetworkTaskHarness::Unrelated;
            if (m.kind == completion)
                return NetworkTaskHarness::Completion;
            // A path change on this instance ends the wait as an error at once, instead of letting
            // it run into the time limit.
            return m.kind == MSG_PATH_CHANGED ? NetworkTaskHarness::Abort : NetworkTaskHarness::Unrelated;
        },
        reply, error);
}

bool StreamSteps::openIds(const std::vector<uint64_t>& ids, std::vector<Entry>& entries, std::string& error)
{
    RpcBuffer open;
    open.storeInt(0);
    open.storeInt(m_Instance);
    // The ids follow their count. For a server directly below the root the fields are 0, the
    // instance, 2, the root's id and the server's id.
    open.storeInt(static_cast<int32_t>(ids.size()));
    for (uint64_t id : ids)
        open.storeInt64(static_cast<int64_t>(id));
    RpcBuffer reply;
    if (!callSettled(CMD_LIST_PATH, open, MSG_LIST_PATH_COMPLETE, LIST_PATH_PENDING, reply, error))
        return false;
    if (RpcBuffer(reply).getInt() == LIST_PATH_FAILED) {
        error = "the folder could not be read (200 answered 2)";
        return false;
    }
    RpcBuffer which;
    which.storeInt(m_Instance);
    if (!m_Harness.call(CMD_LIST_SIZE, which, reply)) {
        error = "no reply to 250";
        return false;
    }
    const int32_t size = reply.getInt();
    // Cleared only once the folder is open and its size known, so an earlier failure leaves the
    // previous folder's entries in place. A size of 0 is a success with an empty list.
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
        // The fields are taken from a copy because lineOf() below reads the same record from
        // `reply` itself and consumes it.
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

bool StreamSteps::enter(const std::string& component, std::vector<uint64_t>& ids, std::vector<Entry>& entries,
                        std::string& error)
{
    // 0 stands for "not found", so an entry with that id cannot be entered.
    uint64_t id = 0;
    for (const Entry& entry : entries) {
        // An item with the wanted name is passed over; among folders of the same name the first
        // one wins.
        if (entry.name == component && FolderListing::isFolder(entry.type)) {
            id = entry.id;
            break;
        }
    }
    // The shared queue opens by its fixed id even while it is empty and not
    // listed.
    if (id == 0 && ids.size() == 1 && component == QUEUE_NAME)
        id = QUEUE_ENTRY_ID;
    if (id == 0) {
        error = ids.size() == 1 ? "no media server named '" + component + "'" : "no folder '" + component + "'";
        return false;
    }
    // `ids` grows by one level and `entries`, so far the parent's, is replaced by the new
    // folder's; the next component is looked up in that.
    ids.push_back(id);
    return openIds(ids, entries, error);
}

bool StreamSteps::openFolder(const std::string& path, std::vector<uint64_t>& ids, std::vector<Entry>& entries,
                             std::string& error)
{
    // Whatever the caller had in `ids` is replaced, so the walk starts at the root. A path of "/"
    // has no components and leaves the root's own entries as the result.
    ids.assign(1, ROOT_ENTRY_ID);
    if (!openIds(ids, entries, error))
        return false;
    for (const std::string& component : FolderListing::splitPath(path)) {
        if (!enter(component, ids, entries, error))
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
    // Printing starts after the whole folder has been fetched, so a failure midway prints no
    // partial listing.
    for (const Entry& entry : entries)
        std::printf("%s\n", entry.line.c_str());
    std::fflush(stdout);
    return true;
}

// The fields are 32-bit integers but for the one 64-bit entry id of 253
// (the last field) and 6 (the second field), which `wide` marks.
bool StreamSteps::command(int32_t id, const std::vector<int64_t>& fields, bool wide, std::string& error)
{
    // {0, instance, id} for 253 has its wide field at index 2, {0, id, instance} for 6 at index 1.
    // With no fields the subtraction wraps, but the loop then never uses the result.
    const size_t wideField = id == CMD_SET_RANGE ? 1 : fields.size() - 1;
    RpcBuffer arguments;
    for (size_t n = 0; n < fields.size(); ++n) {
        if (wide && n == wideField)
            arguments.storeInt64(fields[n]);
        else
            arguments.storeInt(static_cast<int32_t>(fields[n]));
    }
    RpcBuffer reply;
    // Success means only that a reply came; its content is not looked at.
    if (!m_Harness.call(id, arguments, reply)) {
        error = "no reply to " + std::to_string(id);
        return false;
    }
    return true;
}

bool StreamSteps::play(const std::string& path, int32_t tracks, std::string& error)
{
    std::vector<std::string> components = FolderListing::splitPath(path);
    std::vector<uint64_t> ids(1, ROOT_ENTRY_ID);
    std::vector<Entry> entries;
    if (!openIds(ids, entries, error))
        return false;
    const std::string last = components.empty() ? std::string() : components.back();
    // The last component is held back because it may name a track or a folder: "/S/A/t" enters S
    // and A, then looks for t among A's entries. Writing n + 1 on the left avoids an unsigned wrap
    // when there are no components.
    for (size_t n = 0; n + 1 < components.size(); ++n) {
        if (!enter(components[n], ids, entries, error))
            return false;
    }
    // Marked before any play command goes out, so that the first track's start is counted even if
    // its message arrives early.
    const size_t from = m_Harness.messages().size();
    for (const Entry& entry : entries) {
        // Items are tried before folders, so when both carry the name the item is played.
        if (!components.empty() && entry.name == last && !FolderListing::isFolder(entry.type)) {
            if (!command(CMD_PLAY_ENTRY, {0, m_Instance, static_cast<int64_t>(entry.id)}, true, error))
                return false;
            return serveTracks(from, tracks, error);
        }
    }
    if (!components.empty() && !enter(last, ids, entries, error))
        return false;
    // The last id is the folder just entered, or the root for an empty path. The play command is
    // sent only after the range command was answered.
    if (!command(CMD_SET_RANGE, {0, static_cast<int64_t>(ids.back()), m_Instance}, true, error) ||
        !command(CMD_PLAY_LEFTMOST, {0, -1}, false, error))
        return false;
    return serveTracks(from, tracks, error);
}

// Messages from `from` on are looked at; each audio start is progress.
bool StreamSteps::serveTracks(size_t from, int32_t tracks, std::string& error)
{
    int32_t started = 0;
    bool ended = false;
    size_t seen = from;
    auto progress = std::chrono::steady_clock::now();
    while (!ended) {
        m_Harness.step(POLL_MS);
        const std::vector<Message>& messages = m_Harness.messages();
        for (; seen < messages.size() && !ended; ++seen) {
            const Message& m = messages[seen];
            // Message 60 with index 0 counts as a start. An entry change counts as the end only
            // once all starts are in: with `tracks` at 2, the change between the first and second
            // track is passed over and the one after the second start ends the loop.
            if (m.kind == MSG_MICRO_MUTE && m.index == 0 && started < tracks) {
                ++started;
                progress = std::chrono::steady_clock::now();
            } else if (started == tracks && (m.kind == MSG_ENTRY_CHANGED || m.kind == MSG_STOPPED_NO_FILES)) {
                ended = true;
            }
        }
        // The limit runs from the latest counted start, not from the beginning of play, so a run
        // of several tracks may take longer in total.
        if (!ended && std::chrono::steady_clock::now() - progress > std::chrono::milliseconds(PROGRESS_LIMIT_MS)) {
            error = std::to_string(started) + " of " + std::to_string(tracks) + " tracks started, nothing for 60 s";
            return false;
        }
    }
    // Reached only when the wanted tracks have ended; running into the time limit returns without
    // sending the stop.
    return command(CMD_STOP, {0, 0}, false, error);
}

}}}}
