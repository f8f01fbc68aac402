/*
 * Plays the network task from a fixed tree of servers and folders and a list of renderers, both
 * built in the constructor. script() ties command ids to handlers, which get the arguments, the
 * reply and a list of messages to post. The browse handlers queue their slow answers with later(),
 * and the timer thread in runLater() applies each one and posts its message. m_Mutex guards the
 * browser state, the renderers and the queue shared between the handlers and that thread.
 */
#include "tools/hmihost/NetTask.h"

#include <algorithm>

#include "tools/hmihost/JsonValue.h"
#include "tools/taskdouble/CommandPrinter.h"

namespace qrn { namespace tools {

using halden2::media::common::Message;

namespace {

const int32_t KIND_SERVER = 6;
const int32_t RENDERER_LISTED = 2;
const int32_t ALL_VALID = 1 | 2 | 4 | 8 | 16;
// These are bits, so changes add up until a status query: pausing and then setting the volume
// gives 1 | 4 = 5.
const int32_t CHANGED_STATE = 1;
const int32_t CHANGED_MODE = 2;
const int32_t CHANGED_VOLUME = 4;
const int32_t CHANGED_ITEM = 16;
const int32_t STATE_STOPPED = 1;
const int32_t STATE_PLAYING = 2;
const int32_t STATE_PAUSED = 3;

Message message(int32_t kind) { return Message{kind, 0, 0, 0}; }

std::vector<std::string> readIds(qrn::common::ipc::RpcBuffer& args, int32_t count)
{
    std::vector<std::string> ids;
    // Stops when the buffer runs out, so a count larger than the ids sent gives a shorter list; a
    // zero or negative count gives an empty one.
    for (int32_t i = 0; i < count && args.getRemaining() > 0; ++i) {
        ids.push_back(args.getString());
    }
    return ids;
}

}

NetTask::Node NetTask::readNode(const JsonValue& value, bool server)
{
    Node node;
    node.id = value.text("id");
    node.title = server ? value.text("name") : value.text("title");
    // Servers get a fixed kind; below them a missing class counts as 4.
    node.kind = server ? KIND_SERVER : value.integer("class", 4);
    node.uri = value.text("uri");
    // Nodes below a server are read as plain entries. One without children yields no items, which
    // ends the recursion.
    for (const JsonValue& child : value["children"].items()) {
        node.children.push_back(readNode(child, false));
    }
    return node;
}

NetTask::NetTask(const std::string& description, int registerFlags) : m_Task("net", registerFlags)
{
    const JsonValue root = JsonValue::parse(description);
    for (const JsonValue& server : root["servers"].items()) {
        m_Top.children.push_back(readNode(server, true));
    }
    for (const JsonValue& r : root["renderers"].items()) {
        Renderer renderer;
        renderer.id = r.text("id");
        renderer.name = r.text("name");
        m_Renderers.push_back(renderer);
    }
    script();
    // Started last, since runLater() uses the members set up before it.
    m_Timer = std::thread([this] { runLater(); });
}

NetTask::~NetTask()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Set under the lock so the timer thread cannot miss the wake-up between its check and its
        // wait. Completions still queued are dropped, and the join comes before m_Task, to which
        // runLater() posts, is destroyed.
        m_Stop = true;
        m_DelayedChanged.notify_all();
    }
    m_Timer.join();
}

void NetTask::start()
{
    m_Task.onCommand = [this](const FakeTask::Command& command) {
        // The first four bytes are the command's id; a shorter command is not passed on.
        if (onCommand && command.bytes.size() >= 4) {
            onCommand(command.id(), CommandPrinter::hex(command.bytes.data() + 4, command.bytes.size() - 4));
        }
    };
    m_Task.start();
}

void NetTask::later(std::function<void()> action, const Message& completion)
{
    // The caller must hold m_Mutex. The delay is the same for every entry, so appending keeps the
    // list in order of due time: asks at 0 and 10 ms fall due at 50 and 60.
    m_Delayed.push_back(
        {std::chrono::steady_clock::now() + std::chrono::milliseconds(DELAY_MS), std::move(action), completion});
    m_DelayedChanged.notify_all();
}

// Runs the delayed completions in their order; the message goes out after
// the lock is released (the task's own lock may be waiting for ours).
void NetTask::runLater()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop) {
        if (m_Delayed.empty()) {
            m_DelayedChanged.wait(lock);
            continue;
        }
        // A copy: the wait lets go of the lock, and a completion queued
        // meanwhile may move the list's elements.
        const auto due = m_Delayed.front().due;
        // A wake-up before the due time, from a new entry or from the destructor, goes round the
        // loop to check the stop flag and the front again.
        if (m_DelayedChanged.wait_until(lock, due) != std::cv_status::timeout &&
            std::chrono::steady_clock::now() < due) {
            continue;
        }
        Delayed next = m_Delayed.front();
        m_Delayed.erase(m_Delayed.begin());
        if (next.action) {
            // Runs under the lock and before the message goes out, so an application that asks
            // again on the message finds the new state. An action must not lock m_Mutex itself.
            next.action();
        }
        lock.unlock();
        m_Task.post(next.message);
        lock.lock();
    }
}

const NetTask::Node* NetTask::find(const std::vector<std::string>& path) const
{
    // An empty path gives m_Top. The pointer stays good because the tree is not changed after
    // construction.
    const Node* node = &m_Top;
    for (const std::string& id : path) {
        auto it = std::find_if(node->children.begin(), node->children.end(),
                               [&id](const Node& child) { return child.id == id; });
        if (it == node->children.end()) {
            return nullptr;
        }
        node = &*it;
    }
    return node;
}

const std::vector<NetTask::Node>& NetTask::openEntries() const
{
    const Node* open = find(m_OpenPath);
    return open ? open->children : m_Top.children;
}

NetTask::Renderer* NetTask::renderer(const std::string& id)
{
    for (Renderer& r : m_Renderers) {
        if (r.id == id) {
            return &r;
        }
    }
    return nullptr;
}

void NetTask::script()
{
    m_Task.answerBy(2200, [this](Buffer& a, Buffer& r, Posts& p) { setBrowserPath(a, r, p); });
    m_Task.answerBy(2201, [this](Buffer&, Buffer& r, Posts&) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        r.storeInt(static_cast<int32_t>(openEntries().size()));
    });
    m_Task.answerBy(2202, [this](Buffer& a, Buffer& r, Posts&) { getBrowserEntry(a, r); });
    m_Task.answerBy(2203, [this](Buffer& a, Buffer& r, Posts&) { getBrowserIndex(a, r); });
    m_Task.answerBy(2100, [this](Buffer&, Buffer& r, Posts&) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        r.storeInt(static_cast<int32_t>(m_Renderers.size()));
    });
    m_Task.answerBy(2101, [this](Buffer& a, Buffer& r, Posts&) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const int32_t index = a.getInt();
        if (index >= 0 && index < static_cast<int32_t>(m_Renderers.size())) {
            r.storeInt(RENDERER_LISTED);
            r.storeString(m_Renderers[index].id);
            r.storeString(m_Renderers[index].name);
        }
    });
    m_Task.answerBy(2110, [this](Buffer& a, Buffer& r, Posts&) { getRendererStatus(a, r); });
    for (int32_t command : {2102, 2103, 2104, 2105, 2107, 2108, 2109}) {
        // Each lambda keeps its own copy of the id, because the loop variable is gone when the
        // command arrives.
        m_Task.answerBy(command, [this, command](Buffer& a, Buffer&, Posts& p) { changeRenderer(command, a, p); });
    }
}

void NetTask::setBrowserPath(Buffer& args, Buffer& reply, Posts&)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::vector<std::string> path = readIds(args, args.getInt());
    // The server list and the folder already open are ready at once and answered 0. Leaving a
    // folder for the list forgets its fetched windows and lookups.
    if (path.empty() || path == m_OpenPath) {
        if (path.empty() && !m_OpenPath.empty()) {
            m_OpenPath.clear();
            m_FetchedWindows.clear();
            m_LookedUp.clear();
        }
        reply.storeInt(0);
        return;
    }
    reply.storeInt(1);
    // Asking again for the path being opened gets the same reply 1 but queues no second
    // completion.
    if (m_Opening && path == m_OpeningPath) {
        return;
    }
    m_Opening = true;
    m_OpeningPath = path;
    if (!find(path)) {
        // A folder the server does not have: the browser is lost.
        later([this] {
            m_Opening = false;
            m_OpenPath.clear();
        }, message(2203));
        return;
    }
    // m_OpenPath changes only when the delay is over, so until then counts and entries still come
    // from the place open before. The fetch marks belong to one folder and start empty with the
    // new one.
    later([this, path] {
        m_Opening = false;
        m_OpenPath = path;
        m_FetchedWindows.clear();
        m_LookedUp.clear();
    }, message(2200));
}

void NetTask::getBrowserEntry(Buffer& args, Buffer& reply)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int32_t index = args.getInt();
    const std::vector<Node>& entries = openEntries();
    if (index < 0 || index >= static_cast<int32_t>(entries.size())) {
        return;
    }
    // Index 45 lies in window 2, entries 40 to 59: the first ask replies 1, and once the window is
    // marked its entries are answered directly. The server list needs no fetch.
    if (!m_OpenPath.empty() && m_FetchedWindows.count(index / WINDOW) == 0) {
        reply.storeInt(1);
        const int32_t window = index / WINDOW;
        later([this, window] { m_FetchedWindows.insert(window); }, message(2201));
        return;
    }
    const Node& entry = entries[index];
    reply.storeInt(0);
    reply.storeInt(entry.kind);
    reply.storeInt(0);
    reply.storeString(entry.id);
    reply.storeString(entry.title);
    reply.storeString(entry.uri);
}

void NetTask::getBrowserIndex(Buffer& args, Buffer& reply)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string id = args.getString();
    const std::vector<Node>& entries = openEntries();
    auto it = std::find_if(entries.begin(), entries.end(), [&id](const Node& n) { return n.id == id; });
    const int32_t index = it == entries.end() ? -1 : static_cast<int32_t>(it - entries.begin());
    // In the server list an unknown id leaves the reply empty. In a folder it is looked up like
    // any other, and an ask after the completion gets 0 and then -1.
    if (m_OpenPath.empty()) {
        if (index >= 0) {
            reply.storeInt(0);
            reply.storeInt(index);
        }
        return;
    }
    if (m_LookedUp.count(id) == 0) {
        reply.storeInt(1);
        later([this, id] { m_LookedUp.insert(id); }, message(2204));
        return;
    }
    reply.storeInt(0);
    reply.storeInt(index);
}

void NetTask::getRendererStatus(Buffer& args, Buffer& reply)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int32_t index = args.getInt();
    if (index < 0 || index >= static_cast<int32_t>(m_Renderers.size())) {
        return;
    }
    Renderer& r = m_Renderers[index];
    reply.storeString(r.id);
    reply.storeInt(ALL_VALID);
    reply.storeInt(r.changed);
    reply.storeInt(r.state);
    reply.storeInt(r.mode);
    reply.storeInt(r.volume);
    reply.storeInt(0);
    reply.storeInt(0);
    reply.storeString(r.itemId);
    reply.storeString(r.title);
    for (int i = 0; i < 4; ++i) {
        reply.storeString("");
    }
    // Cleared only after it went into the reply, so a change is reported once.
    r.changed = 0;
}

std::string NetTask::titleOf(const std::string& entryId, const std::vector<std::string>& path) const
{
    if (const Node* folder = find(path)) {
        for (const Node& child : folder->children) {
            if (child.id == entryId) {
                return child.title;
            }
        }
    }
    // When the path or the entry is not found, the id stands in as the title.
    return entryId;
}

void NetTask::changeRenderer(int32_t command, Buffer& args, Posts& post)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Renderer* r = renderer(args.getString());
    if (!r) {
        return;
    }
    switch (command) {
    case 2102:
        r->state = STATE_PAUSED;
        r->changed |= CHANGED_STATE;
        break;
    case 2103:
        r->state = STATE_PLAYING;
        r->changed |= CHANGED_STATE;
        break;
    case 2104: {
        const int32_t relative = args.getInt();
        const int32_t value = args.getInt();
        // Kept within 0 to 1000: from 200, a relative -300 gives 0, and an absolute 1500 gives
        // 1000.
        r->volume = std::max(0, std::min(1000, relative ? r->volume + value : value));
        r->changed |= CHANGED_VOLUME;
        break;
    }
    case 2107:
        r->mode = args.getInt();
        r->changed |= CHANGED_MODE;
        break;
    case 2109: {
        r->itemId = args.getString();
        // Read only to reach the path that follows it.
        args.getInt();   // the start position
        const std::vector<std::string> path = readIds(args, args.getInt());
        r->title = titleOf(r->itemId, path);
        r->state = STATE_PLAYING;
        r->changed |= CHANGED_STATE | CHANGED_ITEM;
        break;
    }
    default:
        break;
    }
    // Winding and skipping change nothing the status shows.
    if (command != 2105 && command != 2108) {
        post.push_back(message(2101));
    }
}

}}
