/*
 * Answers the HMI from cached state and leaves Browse work to one background task at a time. A
 * request that the cache cannot answer starts a task, or finds one running, and is noted as owed
 * with reply 1; finishTask then posts its completion, so that a repeated request can find the
 * result. Opening a path leads through Loading to Folder, fetches and index searches leave Folder
 * and return to it, and a lost server or changed folder content drops to Idle until a path is
 * opened again. Handlers, notifications and the tasks' start and finish steps share the members on
 * the task thread.
 */
#include "app/media/network/TabletBrowser.h"


#include "app/media/common/task/Message.h"
#include "app/media/common/task/MessageQueue.h"
#include "app/media/network/DidlReader.h"
#include "app/media/network/FailureReporter.h"
#include "app/media/network/ServerInstance.h"
#include "app/media/network/ServerList.h"
#include "app/media/network/ServerBrowseTask.h"
#include "app/media/network/TaskRunner.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;

namespace {

const uint32_t WINDOW = NetworkBrowser::WINDOW;
// The object id that the UPnP ContentDirectory service gives to the root of its tree.
const char* const ROOT_CONTAINER = "0";

}

// The start step copies what the work step needs; the work step fills the
// task's own results, which the finish step hands to the browser, so the
// worker writes nothing the task thread reads.
class TabletBrowser::BrowseTask : public ServerBrowseTask {
public:
    // Only the pointer to kind is kept, so the text must outlive the task; the subclasses pass
    // literals.
    BrowseTask(TabletBrowser& owner, const char* kind)
        : ServerBrowseTask(owner, owner.m_Browser, owner.m_Reporter, kind), m_Owner(owner), m_Kind(kind)
    {
    }

    void start(TaskContext& context) override
    {
        m_ServerId = m_Owner.m_ServerId;
        m_ContainerId = m_Owner.m_ContainerId;
        // Looked up anew for every task by its id text, as the browser keeps no pointer to a
        // server between tasks.
        setServer(m_Owner.m_Servers.findByVersionText(context, m_ServerId));
    }

    void finish(TaskContext&) override
    {
        // The results go in before finishTask posts the completions, so a request prompted by one
        // finds them in place.
        apply();
        m_Owner.finishTask(isLost() || losesFolder());
    }

protected:
    void browse(TaskContext& context, NetworkBrowser& browser) override
    {
        m_Owner.log("%s %s\n", m_Kind, m_ServerId.c_str());
        browseServer(context, browser);
    }
    virtual void browseServer(TaskContext& context, NetworkBrowser& browser) = 0;
    // Task thread: hands the results to the browser.
    virtual void apply() = 0;
    // Task thread: the work leaves the browser without a folder, as a
    // lost server does.
    virtual bool losesFolder() const { return false; }

    TabletBrowser& m_Owner;
    const char* m_Kind;
    std::string m_ServerId;
    std::string m_ContainerId;
};

class TabletBrowser::InitTask : public BrowseTask {
public:
    explicit InitTask(TabletBrowser& owner) : BrowseTask(owner, "init") {}

private:
    void browseServer(TaskContext& context, NetworkBrowser& browser) override
    {
        // Sets the folder on the browser that all tasks share. A later FetchTask names no
        // container and relies on this.
        browser.setContainer(context, m_ContentDirectory, m_ContainerId);
        browser.browse(context, 0, WINDOW, m_Window, m_Total);
    }
    // A folder whose first window holds nothing lists nothing, whatever
    // size the server claims: no entry of it could ever be fetched.
    void apply() override
    {
        m_Owner.m_Total = m_Window.empty() ? 0 : m_Total;
        m_Owner.m_Window = std::move(m_Window);
        m_Owner.m_WindowStart = 0;
    }
    // A folder whose first window could not be read is not shown as an
    // empty one: the HMI hears that the browser lost it.
    bool losesFolder() const override
    {
        if (hasFailed())
            m_Owner.log("init: the folder could not be read\n");
        return hasFailed();
    }

    DidlObjectList m_Window;
    uint32_t m_Total = 0;
};

class TabletBrowser::FetchTask : public BrowseTask {
public:
    FetchTask(TabletBrowser& owner, uint32_t start, uint32_t total)
        : BrowseTask(owner, "fetch"), m_Start(start), m_Total(total)
    {
    }

private:
    void browseServer(TaskContext& context, NetworkBrowser& browser) override
    {
        // Cannot wrap, because handleGetEntry starts a fetch only for a position below the total.
        // With 50 entries and position 45, five are asked for instead of a full window.
        const uint32_t left = m_Total - m_Start;
        uint32_t ignored = 0;
        // The total reported here is dropped: the folder keeps the size found when it was opened,
        // unless apply() shortens it.
        browser.browse(context, m_Start, left < WINDOW ? left : WINDOW, m_Window, ignored);
    }
    // A server that delivers nothing from the position on ends the folder
    // there: asked again, it would be fetched again without end.
    void apply() override
    {
        if (m_Window.empty() && m_Start < m_Owner.m_Total) {
            m_Owner.logLevel(4, "fetch: nothing at %u of %u, folder ends there\n", m_Start, m_Owner.m_Total);
            m_Owner.m_Total = m_Start;
        }
        m_Owner.m_Window = std::move(m_Window);
        m_Owner.m_WindowStart = m_Start;
    }

    uint32_t m_Start;
    uint32_t m_Total;
    DidlObjectList m_Window;
};

class TabletBrowser::IndexTask : public BrowseTask {
public:
    IndexTask(TabletBrowser& owner, const std::string& objectId) : BrowseTask(owner, "index"), m_ObjectId(objectId) {}

private:
    void browseServer(TaskContext& context, NetworkBrowser& browser) override
    {
        browser.setContainer(context, m_ContentDirectory, m_ContainerId);
        m_Index = browser.findIndex(context, m_ObjectId, 0);
        // Reached only when the search returned. If it was left early, apply() keeps the previous
        // cached id and index.
        m_Done = true;
    }
    void apply() override
    {
        // Without this check an unfinished search would be cached as position 0 and answered as a
        // real one.
        if (!m_Done)
            return;
        m_Owner.m_LastIndexId = m_ObjectId;
        m_Owner.m_LastIndex = m_Index;
    }

    std::string m_ObjectId;
    uint32_t m_Index = 0;
    bool m_Done = false;
};

TabletBrowser::TabletBrowser(const std::string& name, ServerList& servers, TaskRunner& runner,
                             qrn::halden2::media::common::MessageQueue& queue, const FailureReporter& reporter)
    : Loggable(name + ".Tablet.Browser"), m_Servers(servers), m_Runner(runner), m_Queue(queue), m_Reporter(reporter),
      m_State(Idle), m_Browser(true), m_WindowStart(0), m_Total(0), m_LastIndex(0), m_PathOwed(false),
      m_EntryOwed(false), m_IndexOwed(false), m_ContentChanged(false)
{
}

void TabletBrowser::handleOpenPath(TaskContext&, RpcBuffer& in, RpcBuffer& out)
{
    const int32_t count = in.getInt();
    // Tested before the error checks, which would set Idle under a running task. The path in this
    // request is not read or kept: reply 1 only promises a completion when the running task ends.
    if (m_State >= Loading && m_State <= Indexing) {
        m_PathOwed = true;
        out.storeInt(1);
        return;
    }
    if (in.hasError()) {
        m_State = Idle;
        out.storeInt(0);
        return;
    }
    if (count == 0) {
        log("root\n");
        m_State = TabletList;
        out.storeInt(0);
        return;
    }
    std::string serverId, containerId = ROOT_CONTAINER;
    // The first text names the server and the last the folder; those between are read and ignored.
    // "S", "A", "B" opens folder B on S, while "S" alone opens the root container of S.
    for (int32_t n = 0; n < count && !in.hasError(); ++n) {
        const std::string text = in.getString();
        if (n == 0)
            serverId = text;
        else if (n == count - 1)
            containerId = text;
    }
    // A negative count skips the loop without a read error, so it needs its own test.
    if (in.hasError() || count < 0) {
        m_State = Idle;
        out.storeInt(0);
        return;
    }
    // The folder already open is answered from the cache without a Browse. After a content change
    // the state is Idle, so the same path is then loaded afresh.
    if (m_State == Folder && serverId == m_ServerId && containerId == m_ContainerId) {
        out.storeInt(0);
        return;
    }
    m_ServerId = serverId;
    m_ContainerId = containerId;
    m_WindowStart = 0;
    m_Total = 0;
    m_Window.clear();
    // A cached position is valid only within its folder, so it goes together with the old window.
    m_LastIndexId.clear();
    m_LastIndex = 0;
    m_PathOwed = true;
    startTask(Loading, new InitTask(*this));
    out.storeInt(1);
}

void TabletBrowser::handleListSize(TaskContext& context, RpcBuffer& out)
{
    switch (m_State) {
    case TabletList:
        m_Servers.writeTabletServerCount(context, out);
        break;
    // The total stays known while a fetch or search runs. It can still shrink when a fetch finds
    // the folder ending early.
    case Fetching:
    case Indexing:
    case Folder:
        out.storeInt(static_cast<int32_t>(m_Total));
        break;
    default:
        out.storeInt(0);
        break;
    }
}

// Replies 0 and the object when the entry is cached, or 1 when it will follow. For a position out
// of range, or with nothing open, this handler writes nothing.
void TabletBrowser::handleGetEntry(TaskContext& context, RpcBuffer& in, RpcBuffer& out)
{
    const int32_t position = in.getInt();
    const uint32_t p = static_cast<uint32_t>(position);
    switch (m_State) {
    case TabletList:
        if (position >= 0)
            m_Servers.writeTabletServerEntry(context, p, out);
        break;
    case Folder:
        if (position < 0 || p >= m_Total)
            break;
        // The first test keeps the unsigned subtraction from wrapping. With a window of 20 objects
        // from position 20, position 39 is its last object and 40 misses.
        if (p >= m_WindowStart && p - m_WindowStart < m_Window.size()) {
            out.storeInt(0);
            writeObject(out, m_Window[p - m_WindowStart]);
            break;
        }
        m_EntryOwed = true;
        // The new window begins at the position asked for, so this entry is its first object.
        startTask(Fetching, new FetchTask(*this, p, m_Total));
        out.storeInt(1);
        break;
    case Loading:
    case Fetching:
    case Indexing:
        m_EntryOwed = true;
        out.storeInt(1);
        break;
    default:
        break;
    }
}

void TabletBrowser::handleIndex(TaskContext& context, RpcBuffer& in, RpcBuffer& out)
{
    // The object id is not read here, so the completion announces no result for it; the same
    // question has to be put again.
    if (m_State == Loading || m_State == Fetching || m_State == Indexing) {
        m_IndexOwed = true;
        out.storeInt(1);
        return;
    }
    if (m_State != TabletList && m_State != Folder)
        return;
    const std::string objectId = in.getString();
    if (in.hasError())
        return;
    if (m_State == TabletList) {
        m_Servers.writeTabletServerIndex(context, objectId, out);
        return;
    }
    // Answers the repeated request after an IndexTask. Only the latest search is remembered, and
    // opening another path clears it.
    if (objectId == m_LastIndexId) {
        out.storeInt(0);
        out.storeInt(static_cast<int32_t>(m_LastIndex));
        return;
    }
    m_IndexOwed = true;
    startTask(Indexing, new IndexTask(*this, objectId));
    out.storeInt(1);
}

void TabletBrowser::onServerListChanged(TaskContext&)
{
    if (m_State != TabletList)
        return;
    log("content change in root\n");
    post(MSG_CONTENT_CHANGE);
}

void TabletBrowser::onServerRemoved(TaskContext&, ServerInstance& server)
{
    // While a task runs nothing is done here; the loss is then reported by finishTask, from the
    // task's own isLost().
    if (m_State != Folder || server.getVersionText() != m_ServerId)
        return;
    log("losing server\n");
    m_State = Idle;
    post(MSG_BROWSER_LOST);
}

void TabletBrowser::onServerContentChanged(TaskContext&, ServerInstance& server)
{
    if (server.getVersionText() != m_ServerId)
        return;
    if (m_State >= Loading && m_State <= Indexing) {
        // Only noted, because Idle now would be overwritten by the running task's finish.
        // finishTask posts the change instead.
        m_ContentChanged = true;
    } else if (m_State == Folder) {
        log("content change in folder\n");
        m_State = Idle;
        post(MSG_CONTENT_CHANGE);
    }
}

void TabletBrowser::post(int32_t kind)
{
    m_Queue.post(Message{kind, 0, 0, 0});
}

void TabletBrowser::startTask(int32_t state, BrowseTask* task)
{
    // Set before posting, so that requests up to finishTask see a busy state and start no second
    // task. The tasks can therefore share m_Browser and its current folder.
    m_State = state;
    m_Runner.postNewCommand(task);
}

void TabletBrowser::finishTask(bool lost)
{
    m_State = Folder;
    // A loss outranks a pending content change: one message is sent and the flag is cleared, so it
    // cannot carry over to the next folder.
    if (lost) {
        post(MSG_BROWSER_LOST);
        m_State = Idle;
        m_ContentChanged = false;
    } else if (m_ContentChanged) {
        post(MSG_CONTENT_CHANGE);
        m_State = Idle;
        m_ContentChanged = false;
    }
    const struct {
        // A reference, so that clearing it below resets the member itself and a completion is
        // posted once.
        bool& owed;
        int32_t kind;
    } completions[] = {{m_PathOwed, MSG_PATH_COMPLETE}, {m_EntryOwed, MSG_ENTRY_COMPLETE},
                       {m_IndexOwed, MSG_INDEX_COMPLETE}};
    // Runs after a loss or change too, so a request answered with 1 still gets its completion,
    // behind the message that explains the Idle state.
    for (const auto& completion : completions) {
        if (completion.owed) {
            completion.owed = false;
            post(completion.kind);
        }
    }
}

void TabletBrowser::writeObject(RpcBuffer& out, const DidlObject& object)
{
    out.storeInt(classToEntryType(object.upnpClass));
    out.storeInt(object.value);
    out.storeString(object.id);
    out.storeString(object.metadata.getTitle());
    // An object without resources sends an empty string, which keeps the reply at five fields in a
    // fixed order.
    out.storeString(object.resources.empty() ? std::string() : object.resources.front().url);
}

}}}}
