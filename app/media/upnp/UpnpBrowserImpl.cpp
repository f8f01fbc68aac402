/*
 * Runs folder changes and list requests as resumable steps. When the network task answers that it
 * is still busy, a flag in m_Flags marks the step as parked, and the matching handler later
 * repeats the query, because the completion message brings no result with it. changeFolder ends in
 * changeDirectory, which reports the folder and has its size stored in m_ListSize; requestList
 * cuts its window to that size, so a folder must be open first. The progress of a list lives in
 * m_ListIndex, m_ListCount and m_ListResult while it is parked. Each query tests for an empty
 * reply, which is also what call leaves when there is no connection.
 */
#include "app/media/upnp/UpnpBrowserImpl.h"

#include "app/media/app/BrowserUtil.h"
#include "app/media/app/DeviceConnection.h"
#include "app/media/app/EntryUtil.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/upnp/NetworkCommand.h"
#include "common/system/Mutex.h"

namespace qrn { namespace halden2 { namespace media { namespace upnp {

using hmi::dsi::upnp::ListEntry;
using qrn::common::ipc::RpcBuffer;
using qrn::common::system::MutexGuard;
using qrn::common::types::SmartPtr;

namespace {

// The method ids go out with an asynchronous exception and tell the HMI which of its requests
// failed.
const int32_t METHOD_CHANGE_FOLDER = 1000;
const int32_t METHOD_REQUEST_LIST = 1001;
const int32_t ERROR_NO_BROWSER = 8303;
const int32_t ERROR_BROWSER_LOST = 8304;
// The low byte of an entry's kind, the part that fetchEntry replaces when the title names a
// category.
const int32_t KIND_MASK = 0xFF;

const char* const NETWORK_TYPE_NAMES[] = {"FAVORITE_FOLDER", "SHARED_AUDIO_QUEUE", "DEVICE"};

SmartPtr<std::string> text(const std::string& s) { return SmartPtr<std::string>(new std::string(s)); }

const char* idOf(const SmartPtr<ListEntry>& entry)
{
    return entry && entry->id ? entry->id->c_str() : "<none>";
}

}

UpnpBrowserImpl::UpnpBrowserImpl(app::MediaApplication* application)
    : DSIUPNPBrowser(0), Loggable("qrn.media.DSI.upnp.browser", 7), m_Listener(0), m_Application(application)
{
    registerWithProxy();
}

UpnpBrowserImpl::~UpnpBrowserImpl()
{
    unregisterFromProxy();
}

const char* UpnpBrowserImpl::typeName(int32_t type)
{
    // The name table is indexed by the distance from FAVORITE_FOLDER, so its order must match the
    // ListEntry constants up to DEVICE; other types take their name from the application's table.
    if (type >= ListEntry::FAVORITE_FOLDER && type <= ListEntry::DEVICE) {
        return NETWORK_TYPE_NAMES[type - ListEntry::FAVORITE_FOLDER];
    }
    return app::listEntryTypeName(type);
}

void UpnpBrowserImpl::init()
{
    SmartPtr<ListEntry> root(new ListEntry);
    // The id "0" is what buildBrowserPath recognises as the root and leaves out, so this first
    // path goes to the task with a count of 0.
    root->id = text("0");
    root->name = text("/");
    root->title = text("root");
    root->type = 4;
    ListEntryList path(new std::vector<SmartPtr<ListEntry>>{root});
    changeFolder(path);
}

void UpnpBrowserImpl::call(RpcBuffer& request, RpcBuffer& reply)
{
    if (app::DeviceConnection* connection = m_Application->getDeviceConnection(NETWORK_DEVICE)) {
        connection->call(request, reply);
    }
}

void UpnpBrowserImpl::sendAsyncException(int32_t code, const char* message, int32_t method)
{
    hmi::dsi::base::DSIListener::sendAsyncException(hmi::dsi::upnp::DSI_UPNP_BROWSER_LISTENER_EVENT,
                                                    hmi::dsi::upnp::DSI_SERVICE_HASH, getInstanceId(), code, message,
                                                    method);
}

// ---- HMI requests ----

void UpnpBrowserImpl::changeFolder(const ListEntryList& path)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).changeFolder", getInstanceId());
    if (!path) {
        app::MediaApplication::throwNotSupported();
    }
    // The command is built once just to measure it, before any state changes: a path that is too
    // long is refused while the old folder and a parked list stay as they were.
    RpcBuffer probe;
    if (!buildBrowserPath(path, probe)) {
        log("   ERR: changeFolder - the path takes %u bytes, more than the network task takes", probe.getSize());
        app::MediaApplication::throwNotSupported();
    }
    // A parked list belongs to the old folder, so it is answered now with the entries fetched so
    // far, possibly none. Left parked, it would go on fetching from the new folder at the next
    // completion message.
    if (m_Flags & listPending) {
        const int32_t n = static_cast<int32_t>(m_ListResult->size());
        const int32_t first = m_ListIndex - n;
        log("  HMI <- responseList(%d, %d)... cleared before changeFolder is executed", n, first);
        dumpList(first, m_ListResult);
        m_Listener.responseList(m_ListResult, first);
        m_Flags &= ~listPending;
    }
    dumpPath(path);
    m_Path = path;
    m_SkipBrowseFolder = false;
    m_Flags |= chdirPending;
    changeDirectory();
}

void UpnpBrowserImpl::requestList(const Text& id, int32_t type, int32_t start, int32_t count)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).requestList(\"%s\",%s,%d,%d)", getInstanceId(), id ? id->c_str() : "<none>",
        typeName(type), start, count);
    // While a folder change is pending, m_ListSize still describes the previous folder, so no
    // window could be cut correctly. The refusal goes out as an asynchronous exception and the
    // call returns normally.
    if ((m_Flags & chdirPending) || !m_Path) {
        log("   ERR: requestList - we don't have a browser");
        sendAsyncException(ERROR_NO_BROWSER, "we don't have a browser", METHOD_REQUEST_LIST);
        return;
    }
    // Counts the command id, the text and its closing zero: with 4096 bytes allowed, an id of 4091
    // characters passes and one of 4092 is refused.
    if (id && sizeof(int32_t) + id->size() + 1 > MAX_COMMAND_BYTES) {
        log("   ERR: requestList - the id takes more than the network task takes");
        app::MediaApplication::throwNotSupported();
    }
    m_ListResult.reset(new std::vector<SmartPtr<ListEntry>>);
    m_ListIndex = start;
    m_ListCount = count;
    m_ListId = id ? *id : std::string();
    // An empty id means the same as none: start is then used as an index, otherwise the window is
    // placed around the entry with that id.
    m_ById = !m_ListId.empty();
    processList();
}

void UpnpBrowserImpl::updateBrowseFolder()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).updateBrowseFolder", getInstanceId());
    sendBrowseFolder();
}

void UpnpBrowserImpl::updateListSize()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).updateListSize", getInstanceId());
    sendListSize();
}

// ---- network messages ----

void UpnpBrowserImpl::handleSetBrowserPathComplete()
{
    if (m_Flags & chdirPending) {
        // Sends the same path again; this time the task can answer 0 for an open folder, and the
        // reports follow.
        changeDirectory();
    }
}

void UpnpBrowserImpl::handleGetBrowserComplete()
{
    if (m_Flags & listPending) {
        // Cleared before the retry, because processList sets the flag again if the task is still
        // not ready.
        m_Flags &= ~listPending;
        processList();
    }
}

void UpnpBrowserImpl::handleBrowserContentChange()
{
    // The path is the same after a content change, so only the new size is reported. During a
    // pending folder change the HMI has not yet heard of the folder, and its report must stay due.
    if ((m_Flags & chdirPending) == 0) {
        m_SkipBrowseFolder = true;
    }
    if (m_Path) {
        changeDirectory();
    }
}

void UpnpBrowserImpl::handleBrowserLost()
{
    // Without a path, lists are refused and refreshes report an invalid folder until the next
    // changeFolder. Requests still parked each get their own exception, since no completion will
    // resume them.
    m_Path.reset();
    if (m_Flags & chdirPending) {
        m_Flags &= ~chdirPending;
        sendAsyncException(ERROR_BROWSER_LOST, "browser lost", METHOD_CHANGE_FOLDER);
    }
    if (m_Flags & listPending) {
        m_Flags &= ~listPending;
        sendAsyncException(ERROR_BROWSER_LOST, "browser lost", METHOD_REQUEST_LIST);
    }
    m_Listener.invalidBrowsePath();
}

// ---- folder ----

// The ids of the path without a leading root: false when the command would
// not fit the network task's buffer.
bool UpnpBrowserImpl::buildBrowserPath(const ListEntryList& path, RpcBuffer& request) const
{
    // Example: the ids "0", "a", "b" become the command id, the count 2, "a" and "b". Only a first
    // entry with id "0" is dropped, and a null entry keeps its place as an empty string so that
    // the count stays true.
    size_t skip = 0;
    const size_t n = path ? path->size() : 0;
    if (n > 0 && (*path)[0] && (*path)[0]->id && *(*path)[0]->id == "0") {
        skip = 1;
    }
    request.storeInt(nc_SetBrowserPath);
    request.storeInt(static_cast<int32_t>(n - skip));
    for (size_t i = skip; i < n; ++i) {
        const SmartPtr<ListEntry>& entry = (*path)[i];
        request.storeString(entry && entry->id ? *entry->id : std::string());
    }
    return request.getSize() <= MAX_COMMAND_BYTES;
}

UpnpBrowserImpl::PathResult UpnpBrowserImpl::sendBrowserPath()
{
    RpcBuffer request;
    if (!buildBrowserPath(m_Path, request)) {
        return PathFailed;
    }
    RpcBuffer reply;
    call(request, reply);
    // No reply at all (no task, a dead connection, a time-out): no
    // completion will come, and the folder is not open.
    if (reply.getRemaining() == 0) {
        return PathFailed;
    }
    // 0 means the folder is open; any other value means the task is still opening it and will send
    // a completion message.
    return reply.getInt() == 0 ? PathOpen : PathInProgress;
}

void UpnpBrowserImpl::changeDirectory()
{
    const PathResult result = sendBrowserPath();
    if (result == PathInProgress) {
        m_Flags |= chdirPending;
        log("  chdir waiting");
        return;
    }
    if (result == PathFailed) {
        // The HMI learns that there is no folder, and lists are refused; the
        // path stays asked for and goes out again when the task reports on
        // it (2200) or on its content (2202).
        m_Flags |= chdirPending;
        m_SkipBrowseFolder = false;
        log("  chdir failed, the network task did not answer");
        m_Listener.updateBrowseFolder(ListEntryList(), 2);
        m_Listener.updateListSize(0, 0, 2);
        return;
    }
    // Has to be cleared before the reports, as sendBrowseFolder and sendListSize both return
    // silently while it is set.
    m_Flags &= ~chdirPending;
    log("  chdir succeeded");
    if (!m_SkipBrowseFolder) {
        sendBrowseFolder();
    }
    sendListSize();
    // The skip holds for one completed change only. It is left alone while the task is busy, so
    // that it still applies when the change completes later.
    m_SkipBrowseFolder = false;
}

void UpnpBrowserImpl::sendBrowseFolder()
{
    if (m_Flags & chdirPending) {
        return;
    }
    if (m_Path) {
        log("  HMI <- updateBrowseFolder");
        dumpPath(m_Path);
        m_Listener.updateBrowseFolder(m_Path, 1);
    } else {
        m_Listener.updateBrowseFolder(ListEntryList(), 2);
    }
}

void UpnpBrowserImpl::sendListSize()
{
    if (m_Flags & chdirPending) {
        return;
    }
    if (!m_Path) {
        log("  HMI <- updateListSize invalid");
        m_Listener.updateListSize(0, 0, 2);
        return;
    }
    RpcBuffer request;
    request.storeInt(nc_GetBrowserListSize);
    RpcBuffer reply;
    call(request, reply);
    if (reply.getRemaining() == 0) {
        // No size is no open folder of 0 entries.
        m_ListSize = 0;
        log("  HMI <- updateListSize invalid, the network task did not answer");
        m_Listener.updateListSize(0, 0, 2);
        return;
    }
    m_ListSize = reply.getInt();
    log("  HMI <- updateListSize %d", m_ListSize);
    m_Listener.updateListSize(m_ListSize, 0, 1);
}

// ---- list ----

void UpnpBrowserImpl::processList()
{
    // Once the id is found, positionById clears m_ById, so the window it chose also passes through
    // positionByIndex, and a resumed list does not look the id up again.
    if (m_ById && !positionById()) {
        log("  (processList waiting for Id)");
        m_Flags |= listPending;
        return;
    }
    if (!m_ById) {
        positionByIndex();
    }
    while (m_ListCount > 0) {
        SmartPtr<ListEntry> entry;
        const FetchResult result = fetchEntry(m_ListIndex, entry);
        if (result == NotYet) {
            log("  (processList waiting)");
            // The entries so far, the next index and the remaining count stay in the members, so
            // the retry starts at the entry that was missing.
            m_Flags |= listPending;
            return;
        }
        if (result == NoEntry) {
            log("  no entry %d at the network task, the window ends there", m_ListIndex);
            break;
        }
        m_ListResult->push_back(entry);
        ++m_ListIndex;
        --m_ListCount;
    }
    answerList();
}

// False while the network task looks the id up.
bool UpnpBrowserImpl::positionById()
{
    RpcBuffer request;
    request.storeInt(nc_GetBrowserIndex);
    request.storeString(m_ListId);
    RpcBuffer reply;
    call(request, reply);
    // No reply at all: the id is not found, whatever zero reads would say.
    const bool answered = reply.getRemaining() > 0;
    const int32_t status = reply.getInt();
    if (answered && status != 0) {
        return false;
    }
    const int32_t k = answered ? reply.getInt() : -1;
    if (!answered || reply.hasError() || k < 0 || k >= m_ListSize) {
        log("  tryGetIndexForId failed with %d", k);
        // A count of 0 skips the fetch loop, and answerList then reports the failed lookup as an
        // exception.
        m_ListIndex = 0;
        m_ListCount = 0;
    } else {
        app::centredWindow(k, m_ListCount, m_ListSize, m_ListIndex, m_ListCount);
    }
    m_ById = false;
    return true;
}

void UpnpBrowserImpl::positionByIndex()
{
    if (m_ListIndex < 0) {
        m_ListIndex = 0;
    } else if (m_ListIndex > m_ListSize) {
        m_ListIndex = m_ListSize;
    }
    if (m_ListCount < 0) {
        m_ListCount = 0;
    }
    // Example: with 10 entries, start 8 and count 5 the count becomes 2. The sum is taken in 64
    // bits because a large count from the HMI could overflow 32. Running this again on a resumed
    // list changes nothing as long as the size is the same.
    if (static_cast<int64_t>(m_ListIndex) + m_ListCount > m_ListSize) {
        m_ListCount = m_ListSize - m_ListIndex;
    }
}

void UpnpBrowserImpl::answerList()
{
    const int32_t n = static_cast<int32_t>(m_ListResult->size());
    if (n > 0) {
        // m_ListIndex already stands behind the last fetched entry: after 20, 21 and 22 it is 23,
        // and 23 - 3 gives the first index, 20.
        const int32_t first = m_ListIndex - n;
        log("  HMI <- responseList(%d, %d)", n, first);
        dumpList(first, m_ListResult);
        m_Listener.responseList(m_ListResult, first);
    } else {
        log("   ERR: empty responseList, asyncEception");
        sendAsyncException(ERROR_NO_BROWSER, "responseList couldn't be created", METHOD_REQUEST_LIST);
    }
    m_Flags &= ~listPending;
    m_ListResult.reset();
}

UpnpBrowserImpl::FetchResult UpnpBrowserImpl::fetchEntry(int32_t index, SmartPtr<ListEntry>& entry)
{
    RpcBuffer request;
    request.storeInt(nc_GetBrowserEntry);
    request.storeInt(index);
    RpcBuffer reply;
    call(request, reply);
    if (reply.getRemaining() == 0) {
        return NoEntry;
    }
    if (reply.getInt() != 0) {
        return NotYet;
    }
    entry.reset(new ListEntry);
    // The reads follow the order of the reply after the status: kind, value, id, title, name.
    int32_t kind = reply.getInt();
    entry->value = reply.getInt();
    entry->id = text(reply.getString());
    entry->title = text(reply.getString());
    entry->name = text(reply.getString());
    if (reply.hasError()) {
        log("  entry %d: the network task's reply is short", index);
    }
    // Taken from the kind as the task sent it, before a category title replaces the low byte.
    entry->flags = app::readabilityFlagsOf(kind);
    int32_t category = 0;
    if (app::categoryKindOfTitle(*entry->title, category)) {
        // Example: kind 0x1203 with category 0x05 becomes 0x1205; the upper bits are kept.
        kind = (kind & ~KIND_MASK) | category;
        entry->flags |= app::LIST_FLAG_TEXT_KEY;
    }
    entry->type = app::networkEntryTypeOf(kind);
    return Fetched;
}

// ---- logs ----

void UpnpBrowserImpl::dumpPath(const ListEntryList& path)
{
    if (!path) {
        return;
    }
    for (const SmartPtr<ListEntry>& entry : *path) {
        log("  (%s, \"%s\")", entry ? typeName(entry->type) : "?", idOf(entry));
    }
}

void UpnpBrowserImpl::dumpList(int32_t first, const ListEntryList& list)
{
    if (!list) {
        return;
    }
    for (size_t i = 0; i < list->size(); ++i) {
        const SmartPtr<ListEntry>& entry = (*list)[i];
        if (!entry) {
            continue;
        }
        const char* shown = entry->title ? entry->title->c_str() : (entry->name ? entry->name->c_str() : "<none>");
        log("    %3d: \"%s\" %-20s '%s'", first + static_cast<int32_t>(i), idOf(entry), typeName(entry->type), shown);
    }
}

}}}}
