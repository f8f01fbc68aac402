/*
 * Turns folder paths and renderer positions into network task commands, sent through the harness,
 * and prints what the listings and status return. A path is resolved level by level: openIds opens
 * a list of ids and reads its entries, then openFolder picks the next component among them and
 * opens the list grown by one id. Calls that may answer "pending" go through callSettled, which
 * waits for a message and asks again. A renderer command can be answered before its work is done,
 * so remote ends with drain. Failures come back as false with the reason in `error`.
 */
#include "tools/netplay/TabletSteps.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/media/network/NetworkTask.h"
#include "tools/netplay/FolderListing.h"
#include "tools/netplay/NetworkTaskHarness.h"
#include "tools/upnpctl/FieldEscape.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;
using qrn::tools::upnpctl::escapeField;

namespace {

const int32_t CMD_RENDERER_ENTRY = 2101;
const int32_t CMD_PAUSE = 2102;
const int32_t CMD_PLAY = 2103;
const int32_t CMD_VOLUME = 2104;
const int32_t CMD_SPEED = 2105;
const int32_t CMD_MODE = 2107;
const int32_t CMD_SKIP = 2108;
const int32_t CMD_ENTRY = 2109;
const int32_t CMD_STATUS = 2110;
const int32_t CMD_OPEN_PATH = 2200;
const int32_t CMD_LIST_SIZE = 2201;
const int32_t CMD_GET_ENTRY = 2202;
// Message kinds reuse the command numbers with other meanings: command 2202 reads an entry and is
// completed by message 2201, while message 2202 reports a content change.
const int32_t MSG_PATH_COMPLETE = 2200;
const int32_t MSG_ENTRY_COMPLETE = 2201;
const int32_t MSG_CONTENT_CHANGE = 2202;
const int32_t MSG_BROWSER_LOST = 2203;
const int32_t PENDING = 1;
// Bounds one wait, not a whole callSettled: with 20 rounds a call may take up to about 20 minutes
// if each completion comes just in time.
const uint32_t COMPLETION_LIMIT_MS = 60000;
const int MAX_ROUNDS = 20;
const int32_t TABLET_SERVER_TYPE = 6;
const int32_t MAX_VOLUME_BIT = 32;
const uint32_t VOLUME_RANGE_LIMIT_MS = 10000;

// A Task that only tells when it finished: the runner takes Tasks in
// posting order, one at a time, so everything posted before it has run.
class DrainTask : public Task {
public:
    explicit DrainTask(std::shared_ptr<std::atomic<bool>> done) : m_Done(std::move(done)) {}
    void start(TaskContext&) override {}
    void work(TaskContext&) override {}
    void finish(TaskContext&) override { *m_Done = true; }

private:
    // Shared with drain, which may give up while this task is still queued; finish then still has
    // a flag to write to.
    std::shared_ptr<std::atomic<bool>> m_Done;
};

// Items are of types 1 (audio), 2 (image) and 5 (video); the rest are
// folders of some kind.
bool isFolder(int32_t type)
{
    return type != 1 && type != 2 && type != 5;
}

// Accepts only a complete decimal number: "12x" fails because the parse stops at the x. A number
// too long for strtoll is clamped to the limits of long long, so the 32-bit range check rejects it
// too. `value` is left untouched on failure.
bool parseInt(const std::string& text, int32_t& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

}

// Checks the form only, not whether a number makes sense for the verb. remote depends on it: it
// indexes the arguments without checking their count and would send an unknown verb as play.
bool TabletSteps::isRemoteAction(const std::vector<std::string>& action)
{
    if (action.empty())
        return false;
    const std::string& verb = action[0];
    int32_t value = 0;
    if (verb == "play" || verb == "pause")
        return action.size() == 1;
    if (verb == "volume" || verb == "volume+" || verb == "speed" || verb == "mode" || verb == "skip")
        return action.size() == 2 && parseInt(action[1], value);
    if (verb == "entry")
        return action.size() == 3 && parseInt(action[2], value);
    return false;
}

bool TabletSteps::callSettled(int32_t id, const RpcBuffer& arguments, int32_t completion, RpcBuffer& reply,
                              std::string& error)
{
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        // Taken before the call, so that a completion arriving while the call is still being
        // served counts, and one left from an earlier round does not.
        const size_t from = m_Harness.messages().size();
        if (!m_Harness.call(id, arguments, reply)) {
            error = "no reply to " + std::to_string(id);
            return false;
        }
        // Reads from a copy, because the callers read `reply` from its first integer on.
        RpcBuffer peek(reply);
        // A reply too short for an integer counts as settled; what an empty one means is left to
        // the caller.
        if (reply.getSize() < 4 || peek.getInt() != PENDING)
            return true;
        int32_t kind = 0;
        const bool came = m_Harness.runUntil(
            [&] {
                for (size_t n = from; n < m_Harness.messages().size(); ++n) {
                    kind = m_Harness.messages()[n].kind;
                    if (kind == completion || kind == MSG_CONTENT_CHANGE || kind == MSG_BROWSER_LOST)
                        return true;
                }
                return false;
            },
            COMPLETION_LIMIT_MS);
        if (!came) {
            error = "no completion " + std::to_string(completion) + " for " + std::to_string(id);
            return false;
        }
        // A content change or a lost browser ends the wait at once as a failure, rather than
        // letting it run into the time limit.
        if (kind != completion) {
            error = "the browser reported " + std::to_string(kind);
            return false;
        }
    }
    error = std::to_string(id) + " stays pending";
    return false;
}

// Sends the number of ids and then the ids; an empty list opens the top level with the servers.
// `entries` is replaced only after the path has opened, and a failure part-way leaves those read
// so far.
bool TabletSteps::openIds(const std::vector<std::string>& ids, std::vector<Entry>& entries, std::string& error)
{
    RpcBuffer open;
    open.storeInt(static_cast<int32_t>(ids.size()));
    for (const std::string& id : ids)
        open.storeString(id);
    RpcBuffer reply;
    if (!callSettled(CMD_OPEN_PATH, open, MSG_PATH_COMPLETE, reply, error))
        return false;
    if (!m_Harness.call(CMD_LIST_SIZE, RpcBuffer(), reply)) {
        error = "no reply to 2201";
        return false;
    }
    const int32_t size = reply.getInt();
    entries.clear();
    for (int32_t position = 0; position < size; ++position) {
        RpcBuffer at;
        at.storeInt(position);
        if (!callSettled(CMD_GET_ENTRY, at, MSG_ENTRY_COMPLETE, reply, error))
            return false;
        // The size is tested first, so that no status is read from an empty reply. Status 0
        // precedes the entry's fields, which must be read in the order below.
        if (reply.getSize() == 0 || reply.getInt() != 0) {
            error = "no entry at " + std::to_string(position);
            return false;
        }
        Entry entry;
        entry.type = reply.getInt();
        entry.value = reply.getInt();
        entry.id = reply.getString();
        entry.name = reply.getString();
        entry.url = reply.getString();
        entries.push_back(entry);
    }
    return true;
}

// For "/A/B" it opens {}, finds server A, opens {A's id}, finds folder B there and opens {A's id,
// B's id}. With equal names the first entry wins.
bool TabletSteps::openFolder(const std::string& path, std::vector<std::string>& ids, std::vector<Entry>& entries,
                             std::string& error)
{
    const std::vector<std::string> components = FolderListing::splitPath(path);
    ids.clear();
    if (!openIds(ids, entries, error))
        return false;
    for (const std::string& component : components) {
        const Entry* found = nullptr;
        for (const Entry& entry : entries) {
            if (entry.name == component && (ids.empty() ? entry.type == TABLET_SERVER_TYPE : isFolder(entry.type))) {
                found = &entry;
                break;
            }
        }
        if (found == nullptr) {
            error = "no folder \"" + component + "\"";
            return false;
        }
        // The id must be copied before openIds, which clears `entries` and leaves `found`
        // dangling.
        ids.push_back(found->id);
        if (!openIds(ids, entries, error))
            return false;
    }
    return true;
}

bool TabletSteps::list(const std::string& path, std::string& error)
{
    std::vector<std::string> ids;
    std::vector<Entry> entries;
    if (!openFolder(path, ids, entries, error))
        return false;
    // Printing starts only once the whole folder has been read, so a failed listing prints no
    // entry lines.
    for (size_t n = 0; n < entries.size(); ++n) {
        const Entry& e = entries[n];
        std::printf("tentry\t%u\t%d\t%d\t%s\t%s\t%s\n", static_cast<unsigned>(n), e.type, e.value,
                    escapeField(e.id).c_str(), escapeField(e.name).c_str(), escapeField(e.url).c_str());
    }
    std::fflush(stdout);
    return true;
}

bool TabletSteps::rendererId(uint32_t position, std::string& id, std::string& error)
{
    RpcBuffer index;
    index.storeInt(static_cast<int32_t>(position));
    RpcBuffer reply;
    if (!m_Harness.call(CMD_RENDERER_ENTRY, index, reply) || reply.getSize() == 0) {
        error = "no renderer at " + std::to_string(position);
        return false;
    }
    // Skips the integer ahead of the id.
    reply.getInt();
    id = reply.getString();
    return true;
}

// Posts a DrainTask behind the tasks already queued and serves messages until its flag is set. It
// must therefore follow the command whose work is awaited.
bool TabletSteps::drain(std::string& error)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (!m_Harness.runOnTask([&](TaskContext&, NetworkTask& task) { task.postNewTask(new DrainTask(done)); })) {
        error = "the task does not answer";
        return false;
    }
    if (!m_Harness.runUntil([&] { return done->load(); }, COMPLETION_LIMIT_MS)) {
        error = "the command's task did not finish";
        return false;
    }
    return true;
}

// Expects an `action` that isRemoteAction accepts. Each command's arguments start with the
// renderer's id, followed by those of the verb.
bool TabletSteps::remote(uint32_t position, const std::vector<std::string>& action, std::string& error)
{
    std::string id;
    if (!rendererId(position, id, error))
        return false;
    const std::string& verb = action[0];
    int32_t value = 0;
    // The number is the last argument for each verb that takes one: "500" in {volume, 500}, "-1"
    // in {entry, PATH, -1}.
    if (action.size() > 1)
        parseInt(action.back(), value);
    RpcBuffer arguments;
    arguments.storeString(id);
    int32_t command = CMD_PLAY;
    if (verb == "pause") {
        command = CMD_PAUSE;
    } else if (verb == "volume" || verb == "volume+") {
        if (!awaitVolumeRange(position, error))
            return false;
        command = CMD_VOLUME;
        // The flag tells the two volume verbs apart: "volume+ 50" sends 1, 50 and "volume 50"
        // sends 0, 50.
        arguments.storeInt(verb == "volume+" ? 1 : 0);
        arguments.storeInt(value);
    } else if (verb == "speed" || verb == "mode" || verb == "skip") {
        command = verb == "speed" ? CMD_SPEED : verb == "mode" ? CMD_MODE : CMD_SKIP;
        arguments.storeInt(value);
    } else if (verb == "entry") {
        command = CMD_ENTRY;
        std::vector<std::string> components = FolderListing::splitPath(action[1]);
        // "/Server/Music/Song" gives the item "Song" and the parent "/Server/Music"; "/Server"
        // alone leaves no item to look for.
        if (components.size() < 2) {
            error = "entry: no item in " + action[1];
            return false;
        }
        const std::string item = components.back();
        components.pop_back();
        std::string parent;
        for (const std::string& component : components)
            parent += "/" + component;
        std::vector<std::string> ids;
        std::vector<Entry> entries;
        if (!openFolder(parent, ids, entries, error))
            return false;
        const Entry* found = nullptr;
        for (const Entry& entry : entries)
            if (entry.name == item && found == nullptr)
                found = &entry;
        if (found == nullptr) {
            error = "entry: no item \"" + item + "\"";
            return false;
        }
        // For an item directly in a server's root the path holds just the server id. "0", the root
        // container's object id in UPnP, is added as its parent; deeper paths go out unchanged.
        if (ids.size() == 1)
            ids.push_back("0");
        arguments.storeString(found->id);
        arguments.storeInt(value);
        // The count tells how many path ids follow, so it must be taken after the root id was
        // added.
        arguments.storeInt(static_cast<int32_t>(ids.size()));
        for (const std::string& text : ids)
            arguments.storeString(text);
    }
    RpcBuffer reply;
    if (!m_Harness.call(command, arguments, reply)) {
        error = "no reply to " + std::to_string(command);
        return false;
    }
    return drain(error);
}

// Polls the status until the bit is set. A missing or empty reply counts as "not yet", so it ends
// in the same error as a range that stays unknown.
bool TabletSteps::awaitVolumeRange(uint32_t position, std::string& error)
{
    RpcBuffer index;
    index.storeInt(static_cast<int32_t>(position));
    const bool known = m_Harness.runUntil(
        [&] {
            RpcBuffer reply;
            if (!m_Harness.call(CMD_STATUS, index, reply) || reply.getSize() == 0)
                return false;
            reply.getString();
            // The first integer after the id is a set of flags: 35 (32 + 2 + 1) has the bit, 31
            // does not.
            return (reply.getInt() & MAX_VOLUME_BIT) != 0;
        },
        VOLUME_RANGE_LIMIT_MS);
    if (!known)
        error = "the renderer's volume range stays unknown";
    return known;
}

bool TabletSteps::status(uint32_t position, std::string& error)
{
    RpcBuffer index;
    index.storeInt(static_cast<int32_t>(position));
    RpcBuffer reply;
    if (!m_Harness.call(CMD_STATUS, index, reply)) {
        error = "no reply to 2110";
        return false;
    }
    if (reply.getSize() == 0) {
        error = "no renderer at " + std::to_string(position);
        return false;
    }
    std::string line = "status\t" + escapeField(reply.getString());
    // Seven integers from VALID to ELAPSED, then six texts from ITEM to COVER. The reply is read
    // strictly in sequence, so a wrong count would shift every later field.
    for (int n = 0; n < 7; ++n)
        line += "\t" + std::to_string(reply.getInt());
    for (int n = 0; n < 6; ++n)
        line += "\t" + escapeField(reply.getString());
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return true;
}

}}}}
