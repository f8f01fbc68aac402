/*
 * Answers the application's browsing requests for the top level, the shared queue or a folder of a
 * media server, of which it holds one window of entries. m_State decides how each request is
 * answered. When data is missing, a handler posts an InitTask or a FetchTask, notes which
 * completion it owes and returns; the task's finish step stores the results, and finishTask sets
 * the next state and posts the owed messages. The application then repeats its request and is
 * answered from what was stored. Changes of the server list, a server's content or the playlist
 * move the state or post a message.
 */
#include "app/media/network/StreamBrowser.h"

#include <climits>

#include "app/media/common/task/Message.h"
#include "app/media/common/task/MessageQueue.h"
#include "app/media/network/EntryIds.h"
#include "app/media/network/FailureReporter.h"
#include "app/media/network/Playlist.h"
#include "app/media/network/ServerInstance.h"
#include "app/media/network/ServerList.h"
#include "app/media/network/ServerBrowseTask.h"
#include "app/media/network/TaskRunner.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;

namespace {

const uint32_t WINDOW = NetworkBrowser::WINDOW;
const int32_t READY = 0;
const int32_t PENDING = 1;
// Answers the list-path request that follows a failed opening of the same
// folder: the application shows no folder rather than an empty one.
const int32_t FAILED = 2;

// Entry ids carry 32-bit keys and indexes; higher bits name nothing.
bool isServerId(uint64_t id)
{
    // The tag and the 32-bit key fill 35 bits, which leaves 3 for the tag.
    return entryIdTag(id) == TagServer && (id >> 35) == 0;
}

bool isItemId(uint64_t id, uint32_t depth)
{
    // An item id adds 7 bits of depth: 3 + 7 + 32 = 42. The depth has to match the place where the
    // id is used.
    return entryIdTag(id) == TagItem && entryIdDepth(id) == depth && (id >> 42) == 0;
}

int32_t sizeOf(size_t size)
{
    // The answers carry signed 32-bit numbers, so a size above 2147483647 is sent as that value
    // instead of turning negative.
    return size > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(size);
}

}

// The start step copies what the work step needs; the work step fills the
// task's own results, which the finish step hands to the browser, so the
// worker writes nothing the task thread reads.
class StreamBrowser::BrowseTask : public ServerBrowseTask {
public:
    BrowseTask(StreamBrowser& owner, const char* kind)
        : ServerBrowseTask(owner, owner.m_Browser, owner.m_Reporter, kind), m_Owner(owner)
    {
    }

    void start(TaskContext& context) override
    {
        m_Path = m_Owner.m_Path;
        // If the server has left the list this passes null, and the work step ends as lost.
        setServer(m_Owner.m_Servers.findByKey(context, m_Owner.m_ServerKey));
    }

    void finish(TaskContext&) override
    {
        // A lost task has no results to hand over, but finishTask runs in either case: without it
        // the state would stay Loading or Fetching and the owed completions would not be posted.
        if (!isLost())
            apply();
        m_Owner.finishTask(isLost());
    }

protected:
    // Task thread: hands the results to the browser.
    virtual void apply() = 0;

    StreamBrowser& m_Owner;
    BrowserPath m_Path;
};

// Completes the path from the indexes (ids and titles) and reads the first
// window of its folder with the folder's size.
class StreamBrowser::InitTask : public BrowseTask {
public:
    explicit InitTask(StreamBrowser& owner) : BrowseTask(owner, "init") {}

private:
    void browse(TaskContext& context, NetworkBrowser& browser) override
    {
        // The path has to be completed first, because the next call takes the container id from
        // it.
        browser.completePath(context, m_ContentDirectory, m_Path);
        browser.setContainer(context, m_ContentDirectory, m_Path.getCurrentContainerId());
        browser.browse(context, 0, WINDOW, m_Window, m_Total);
    }
    // A folder whose first window holds nothing lists nothing, whatever
    // size the server claims: no entry of it could ever be fetched. A
    // folder whose path or first window could not be read is not open.
    void apply() override
    {
        // The flag is set before finishTask runs, which then chooses Invalid instead of Folder.
        // The path is stored even so, as handleListPath compares the next request with it.
        if (hasFailed()) {
            m_Owner.logLevel(4, "init: the folder could not be read\n");
            m_Owner.m_OpenFailed = true;
        }
        m_Owner.m_Path = m_Path;
        m_Owner.m_Total = m_Window.empty() ? 0 : m_Total;
        m_Owner.m_WindowStart = 0;
        m_Owner.m_Window = std::move(m_Window);
    }

    DidlObjectList m_Window;
    uint32_t m_Total = 0;
};

// The window from one position on; the size this Browse reports is not
// kept.
class StreamBrowser::FetchTask : public BrowseTask {
public:
    FetchTask(StreamBrowser& owner, uint32_t start, uint32_t total)
        : BrowseTask(owner, "fetch"), m_Start(start), m_Total(total)
    {
    }

private:
    void browse(TaskContext& context, NetworkBrowser& browser) override
    {
        // handleGetEntry starts a fetch only for a position below the total, so this cannot wrap.
        // At 40 of 45, 5 entries are requested, or WINDOW if that is smaller.
        const uint32_t left = m_Total - m_Start;
        uint32_t ignored = 0;
        browser.setContainer(context, m_ContentDirectory, m_Path.getCurrentContainerId());
        browser.browse(context, m_Start, left < WINDOW ? left : WINDOW, m_Window, ignored);
    }
    // A server that delivers nothing from the position on ends the folder
    // there: asked again, it would be fetched again without end.
    void apply() override
    {
        // With nothing at 40 of 100 the total becomes 40, and handleGetEntry then treats position
        // 40 as out of range.
        if (m_Window.empty() && m_Start < m_Owner.m_Total) {
            m_Owner.logLevel(4, "fetch: nothing at %u of %u, folder ends there\n", m_Start, m_Owner.m_Total);
            m_Owner.m_Total = m_Start;
        }
        // The new window replaces the old one, and its start has to change with it, since entries
        // are looked up relative to it.
        m_Owner.m_WindowStart = m_Start;
        m_Owner.m_Window = std::move(m_Window);
    }

    uint32_t m_Start;
    uint32_t m_Total;
    DidlObjectList m_Window;
};

// Starts as Invalid: until the first list path arrives, the size is 0 and entry requests get an
// empty answer.
StreamBrowser::StreamBrowser(const std::string& name, int32_t instance, ServerList& servers, TaskRunner& runner,
                             const Playlist& playlist, qrn::halden2::media::common::MessageQueue& queue,
                             const FailureReporter& reporter)
    : Loggable(name + ".Stream.Browser"), m_Instance(instance), m_Servers(servers), m_Runner(runner),
      m_Playlist(playlist), m_Queue(queue), m_Reporter(reporter), m_State(Invalid), m_ServerKey(0),
      m_Browser(false), m_WindowStart(0), m_Total(0), m_ListPathOwed(false), m_EntryOwed(false),
      m_IndexOwed(false), m_PathChanged(false), m_OpenFailed(false)
{
}

// The first id is the root's and is not examined.
void StreamBrowser::handleListPath(TaskContext&, RpcBuffer& in, RpcBuffer& out)
{
    // The path in the request is not read while a task is under way. The application gets PENDING
    // and has to send it again after the completion.
    if (isBusy()) {
        m_ListPathOwed = true;
        out.storeInt(PENDING);
        return;
    }
    // A failure is answered once, to the request that asks for the folder
    // again after the completion; any later request opens anew.
    const bool failed = m_OpenFailed;
    // Cleared whatever folder this request names, so a request for another place uses up the
    // failure too.
    m_OpenFailed = false;
    const int32_t count = in.getInt();
    // The root alone, or no id at all, means the top level.
    if (!in.hasError() && count < 2) {
        m_State = ServerListing;
        out.storeInt(READY);
        return;
    }
    in.getInt64();
    const uint64_t second = static_cast<uint64_t>(in.getInt64());
    // Ids that follow the queue's are not read.
    if (!in.hasError() && second == QUEUE_ENTRY_ID) {
        m_State = SharedQueue;
        out.storeInt(READY);
        return;
    }
    BrowserPath path;
    // readPath comes last because it consumes the remaining ids. An invalid path is still answered
    // READY; the application then finds a size of 0 and just the root as its current path.
    if (in.hasError() || !isServerId(second) || !readPath(in, count, path)) {
        logLevel(4, "list path: invalid path of %d ids\n", count);
        m_State = Invalid;
        out.storeInt(READY);
        return;
    }
    const uint32_t key = entryIdValue(second);
    // The folder is already open, so its size and window are kept and no task is posted. The
    // repeated request after a successful opening ends here.
    if (m_State == Folder && key == m_ServerKey && path == m_Path) {
        out.storeInt(READY);
        return;
    }
    // Only the folder that failed gets FAILED; a request for another one goes on and opens it.
    if (failed && key == m_ServerKey && path == m_Path) {
        out.storeInt(FAILED);
        return;
    }
    m_ServerKey = key;
    m_Path = path;
    // The old size and window belong to the previous folder and must not be served for the new
    // path.
    m_Total = 0;
    m_WindowStart = 0;
    m_Window.clear();
    // finishTask pays this with MSG_LIST_PATH_COMPLETE.
    m_ListPathOwed = true;
    m_State = Loading;
    m_Runner.postNewCommand(new InitTask(*this));
    out.storeInt(PENDING);
}

// Entry ids hold 7 bits of depth: deeper paths are invalid.
bool StreamBrowser::readPath(RpcBuffer& in, int32_t count, BrowserPath& path)
{
    // The root and the server take the first two ids, so a count of 5 leaves 3 items. The caller
    // has handled counts below 2, so this is not negative.
    const int32_t items = count - 2;
    if (items > static_cast<int32_t>(BrowserPath::MAX_ITEMS))
        return false;
    for (int32_t depth = 0; depth < items; ++depth) {
        const uint64_t id = static_cast<uint64_t>(in.getInt64());
        // Each id has to carry its own place as depth: with two items the depths must be 0 and
        // then 1, so a skipped or swapped level is refused.
        if (in.hasError() || !isItemId(id, static_cast<uint32_t>(depth)))
            return false;
        PathItem item;
        item.index = entryIdIndex(id);
        // The request gives no more than the index of each item; the InitTask fills in ids and
        // titles.
        item.m_Availability = BrowserPath::HaveIndex;
        path.append(item);
    }
    return true;
}

void StreamBrowser::handleGetListSize(TaskContext&, RpcBuffer& out)
{
    switch (m_State) {
    case ServerListing:
        // The queue takes a row only while the playlist holds something: 3 servers and a filled
        // playlist make 4 rows. writeTopLevelEntry and handleIdToIndex have to count the same way.
        out.storeInt(sizeOf(m_Servers.size() + (m_Playlist.size() > 0 ? 1 : 0)));
        break;
    case SharedQueue:
        out.storeInt(sizeOf(m_Playlist.size()));
        break;
    // Path and size stay known during a fetch, so the size is still answered. During Loading it is
    // 0.
    case Fetching:
    case Folder:
        out.storeInt(sizeOf(m_Total));
        break;
    default:
        out.storeInt(0);
        break;
    }
}

void StreamBrowser::handleGetEntry(TaskContext& context, RpcBuffer& in, RpcBuffer& out)
{
    const int32_t position = in.getInt();
    if (in.hasError())
        return;
    const uint32_t p = static_cast<uint32_t>(position);
    switch (m_State) {
    case ServerListing:
        if (position >= 0)
            writeTopLevelEntry(context, p, out);
        break;
    case SharedQueue:
        if (const PlaylistEntry* entry = m_Playlist.entryAt(position))
            writePlaylistEntry(out, *entry);
        break;
    case Folder:
        // The signed value is tested as well, since p is a huge number when the position is
        // negative.
        if (position < 0 || p >= m_Total)
            break;
        // The first test keeps the subtraction from wrapping. With a window of 20 entries from 40,
        // positions 40 to 59 are answered here, while 39 and 60 need a fetch.
        if (p >= m_WindowStart && p - m_WindowStart < m_Window.size()) {
            writeObjectEntry(out, static_cast<uint32_t>(m_Path.size()), p, m_Window[p - m_WindowStart]);
            break;
        }
        // READY goes out without an entry. The new window starts at p itself, so the request
        // repeated after MSG_ENTRY_COMPLETE finds its entry if the server delivered one.
        startFetch(p);
        out.storeInt(READY);
        break;
    case Loading:
    case Fetching:
        // The position is not remembered: the application asks again after the completion, and a
        // position outside the new window then starts the next fetch.
        m_EntryOwed = true;
        out.storeInt(READY);
        break;
    default:
        break;
    }
}

void StreamBrowser::writeTopLevelEntry(TaskContext& context, uint32_t position, RpcBuffer& out)
{
    // With the queue shown, row 0 is the queue and row 1 is server 0; without it, row 0 is server
    // 0.
    if (m_Playlist.size() > 0) {
        if (position == 0) {
            writeQueueEntry(out);
            return;
        }
        --position;
    }
    m_Servers.writeEntry(context, position, out);
}

void StreamBrowser::startFetch(uint32_t position)
{
    // The total is passed by value, so the worker does not read the browser's own.
    m_EntryOwed = true;
    m_State = Fetching;
    m_Runner.postNewCommand(new FetchTask(*this, position, m_Total));
}

void StreamBrowser::handleIdToIndex(TaskContext& context, RpcBuffer& in, RpcBuffer& out)
{
    if (isBusy()) {
        m_IndexOwed = true;
        out.storeInt(PENDING);
        return;
    }
    const uint64_t id = static_cast<uint64_t>(in.getInt64());
    if (in.hasError())
        return;
    // Servers move down one row while the queue is shown: server 2 is row 3. A key that is not
    // listed gives the first server's row.
    const int32_t queued = m_Playlist.size() > 0 ? 1 : 0;
    switch (m_State) {
    case ServerListing:
        out.storeInt(READY);
        if (id == QUEUE_ENTRY_ID)
            out.storeInt(0);
        else
            out.storeInt(static_cast<int32_t>(m_Servers.indexOfKey(context, entryIdValue(id), 0)) + queued);
        break;
    case SharedQueue:
        out.storeInt(READY);
        // An id of another kind has no place in the queue and gives -1.
        out.storeInt(entryIdTag(id) == TagPlaylistEntry ? m_Playlist.indexOf(static_cast<int32_t>(entryIdValue(id)))
                                                        : -1);
        break;
    case Folder:
        // An item id carries its own position, so the folder need not be searched. Other ids get
        // an empty answer.
        if (entryIdTag(id) == TagItem) {
            out.storeInt(READY);
            out.storeInt(static_cast<int32_t>(entryIdIndex(id)));
        }
        break;
    default:
        break;
    }
}

void StreamBrowser::handleQueryCurrentPath(TaskContext& context, RpcBuffer& out)
{
    switch (m_State) {
    case Invalid:
    case ServerListing:
        out.storeInt(1);
        writeRootEntry(out);
        break;
    case SharedQueue:
        out.storeInt(2);
        writeRootEntry(out);
        writeQueueEntry(out);
        break;
    case Fetching:
    case Folder: {
        const ServerInstance* server = m_Servers.findByKey(context, m_ServerKey);
        // Tested before the count is written, so a server that is gone leaves the answer empty
        // instead of half filled.
        if (server == nullptr)
            break;
        // The count has to equal the entries that follow: root, server and one per path item, so 5
        // for a path of 3.
        out.storeInt(sizeOf(2 + m_Path.size()));
        writeRootEntry(out);
        writeServerEntry(out, *server);
        for (size_t n = 0; n < m_Path.size(); ++n)
            writePathEntry(out, static_cast<uint32_t>(n), m_Path[n]);
        break;
    }
    // While Loading, the path has indexes but its titles may still be missing, so nothing is
    // written.
    default:
        break;
    }
}

bool StreamBrowser::checkPlayEntry(TaskContext&, uint64_t id, Location& where) const
{
    if (m_State == SharedQueue && entryIdTag(id) == TagPlaylistEntry) {
        where = Location();
        where.isPlaylist = true;
        return true;
    }
    // Entries lie one level below the folder's last path item: with 2 items at depths 0 and 1, the
    // entries have depth 2. When nothing matches, `where` is left untouched.
    if (hasFolder() && isItemId(id, static_cast<uint32_t>(m_Path.size()))) {
        where.isPlaylist = false;
        where.serverKey = m_ServerKey;
        where.path = m_Path;
        return true;
    }
    return false;
}

// The open folder is named by its own id: the server's when it is the
// server's root, else the last path item's, at its depth and its index.
bool StreamBrowser::checkRange(TaskContext&, uint64_t id, Location& where) const
{
    if ((m_State == ServerListing && id == ROOT_ENTRY_ID) || (m_State == SharedQueue && id == QUEUE_ENTRY_ID)) {
        where = Location();
        where.isPlaylist = m_State == SharedQueue;
        return true;
    }
    if (!hasFolder())
        return false;
    // The empty path has to be tested first, as it has no last item. For a path of 3 the id must
    // be an item at depth 2 with that item's index.
    const bool named =
        m_Path.empty() ? id == makeEntryId(TagServer, m_ServerKey)
                       : id == makeEntryId(TagItem, static_cast<uint32_t>(m_Path.size() - 1), m_Path[m_Path.size() - 1].index);
    if (!named)
        return false;
    where.isPlaylist = false;
    where.serverKey = m_ServerKey;
    where.path = m_Path;
    return true;
}

void StreamBrowser::onPlaylistChanged(TaskContext&)
{
    // The top level is affected too, because the queue's row comes and goes with the playlist's
    // content.
    if (m_State == ServerListing || m_State == SharedQueue)
        post(MSG_TRACK_LIST_CHANGED);
}

void StreamBrowser::onServerListChanged(TaskContext&)
{
    if (m_State == ServerListing)
        post(MSG_TRACK_LIST_CHANGED);
}

void StreamBrowser::onServerRemoved(TaskContext&, ServerInstance& server)
{
    // A folder still being loaded or fetched is left alone here. If its task starts after the
    // removal, it finds no server, and finishTask returns to the server listing.
    if (m_State != Folder || server.getKey() != m_ServerKey)
        return;
    log("losing server\n");
    m_State = ServerListing;
    post(MSG_TRACK_LIST_CHANGED);
}

void StreamBrowser::onServerContentChanged(TaskContext&, ServerInstance& server)
{
    if (server.getKey() != m_ServerKey)
        return;
    // The state must not change under a task, so the change is noted and finishTask acts on it.
    // m_ServerKey also outlives a closed folder, hence the test for Folder below.
    if (isBusy()) {
        m_PathChanged = true;
    } else if (m_State == Folder) {
        log("content change in folder\n");
        m_State = ServerListing;
        post(MSG_PATH_CHANGED);
    }
}

void StreamBrowser::post(int32_t kind)
{
    m_Queue.post(Message{kind, m_Instance, 0, 0});
}

void StreamBrowser::finishTask(bool lost)
{
    // Provisional: a changed path or a lost server replaces it below.
    m_State = m_OpenFailed ? Invalid : Folder;
    if (lost)
        m_PathChanged = true;
    if (m_PathChanged) {
        m_PathChanged = false;
        // The path change takes the place of the failure, so the next request for the same folder
        // opens it again instead of getting FAILED.
        m_OpenFailed = false;
        m_State = ServerListing;
        // Posted ahead of the completions, so the path change stands before them in the queue.
        post(MSG_PATH_CHANGED);
    }
    const struct {
        // A reference, so that clearing it below clears the browser's own member.
        bool& owed;
        int32_t kind;
    } completions[] = {{m_ListPathOwed, MSG_LIST_PATH_COMPLETE}, {m_EntryOwed, MSG_ENTRY_COMPLETE},
                       {m_IndexOwed, MSG_INDEX_COMPLETE}};
    // Owed completions are posted after a failure or a loss as well, since the application waits
    // for them. Several requests of one kind made during the task share one message.
    for (const auto& completion : completions) {
        if (completion.owed) {
            completion.owed = false;
            post(completion.kind);
        }
    }
}

}}}}
