/*
 * Keeps the media servers, and the few used as tablet servers, in step with the control point's
 * device table. update drops vanished devices, adds new ones and, if anything changed, sorts both
 * vectors and tells the listener. m_Servers owns the instances while m_TabletServers points to
 * some of the same ones, so an instance has to leave both before it is deleted. Content changes
 * take another path: requestUpdate posts one UpdateTask, which collects the servers' changed
 * flags.
 */
#include "app/media/network/ServerList.h"

#include <algorithm>

#include "app/media/network/DeviceTable.h"
#include "app/media/network/EntryIds.h"
#include "app/media/network/NetworkPlumbing.h"
#include "app/media/network/SyncTask.h"
#include "app/media/network/TaskRunner.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;
using qrn::common::system::MutexGuard;
using qrn::media::upnp::ssdp::DeviceIterator;
using qrn::media::upnp::ssdp::RemoteDevice;

namespace {

const int32_t TABLET_SERVER_TYPE = 6;

}

class ServerList::UpdateTask : public SyncTask {
public:
    explicit UpdateTask(ServerList& list) : m_List(list) {}
    void run(TaskContext& context) override { m_List.reportContentChanges(context); }

private:
    ServerList& m_List;
};

ServerList::ServerList(const std::string& name, ServerListListener& listener, TaskRunner& runner)
    : Loggable(name), m_Listener(listener), m_Runner(runner), m_AcceptAll(false), m_UpdatePending(false)
{
}

ServerList::~ServerList()
{
    // The tablet vector holds the same pointers, so deleting from it as well would free them
    // twice.
    for (ServerInstance* server : m_Servers)
        delete server;
}

void ServerList::add(TaskContext&, ServerInstance* server)
{
    m_Servers.push_back(server);
}

ServerInstance* ServerList::get(TaskContext&, size_t index) const
{
    return index < m_Servers.size() ? m_Servers[index] : nullptr;
}

ServerInstance* ServerList::findByKey(TaskContext&, uint32_t key) const
{
    for (ServerInstance* server : m_Servers) {
        if (server->getKey() == key)
            return server;
    }
    return nullptr;
}

uint32_t ServerList::indexOfKey(TaskContext&, uint32_t key, uint32_t otherwise) const
{
    // The index follows the current sort order and can change with the next update or resort.
    for (size_t n = 0; n < m_Servers.size(); ++n) {
        if (m_Servers[n]->getKey() == key)
            return static_cast<uint32_t>(n);
    }
    return otherwise;
}

ServerInstance* ServerList::findByUdn(TaskContext&, const std::string& udn) const
{
    for (ServerInstance* server : m_Servers) {
        if (server->getUdn() == udn)
            return server;
    }
    return nullptr;
}

ServerInstance* ServerList::findByVersionText(TaskContext&, const std::string& id) const
{
    for (ServerInstance* server : m_Servers) {
        if (server->getVersionText() == id)
            return server;
    }
    return nullptr;
}

void ServerList::writeEntry(TaskContext&, size_t index, RpcBuffer& out) const
{
    // An index past the end writes nothing, so the answer stays empty.
    if (index < m_Servers.size())
        writeServerEntry(out, *m_Servers[index]);
}

void ServerList::writeTabletServerCount(TaskContext&, RpcBuffer& out) const
{
    out.storeInt(static_cast<int32_t>(m_TabletServers.size()));
}

void ServerList::writeTabletServerEntry(TaskContext&, size_t index, RpcBuffer& out) const
{
    if (index >= m_TabletServers.size())
        return;
    out.storeInt(0);
    out.storeInt(TABLET_SERVER_TYPE);
    out.storeInt(0);
    // The version text serves as the entry's id; writeTabletServerIndex looks for the same text.
    out.storeString(m_TabletServers[index]->getVersionText());
    out.storeString(m_TabletServers[index]->getName());
    out.storeString("");
}

void ServerList::writeTabletServerIndex(TaskContext&, const std::string& id, RpcBuffer& out) const
{
    // A match answers 0 and then the position; an unknown id writes nothing.
    for (size_t n = 0; n < m_TabletServers.size(); ++n) {
        if (m_TabletServers[n]->getVersionText() == id) {
            out.storeInt(0);
            out.storeInt(static_cast<int32_t>(n));
            return;
        }
    }
}

bool ServerList::removeLost(TaskContext& context, NetworkPlumbing& plumbing)
{
    bool changed = false;
    for (size_t n = 0; n < m_Servers.size();) {
        ServerInstance* server = m_Servers[n];
        // n advances only past a server that stays. After an erase the next server has moved to n:
        // with A, B, C and B gone, C is examined at index 1.
        if (isInDeviceTable(plumbing.getControlPoint(), *server)) {
            ++n;
            continue;
        }
        server->logDevice(*this, "removed [media]");
        // The listener is called while the server is still complete and listed. It is deleted
        // below, so the listener must not keep the reference.
        m_Listener.serverRemoved(context, *server);
        auto tablet = std::find(m_TabletServers.begin(), m_TabletServers.end(), server);
        if (tablet != m_TabletServers.end()) {
            m_TabletServers.erase(tablet);
            server->logDevice(*this, "removed [control]");
        }
        m_Servers.erase(m_Servers.begin() + static_cast<std::ptrdiff_t>(n));
        delete server;
        changed = true;
    }
    return changed;
}

bool ServerList::addNew(NetworkPlumbing& plumbing)
{
    bool changed = false;
    DeviceIterator devices(plumbing.getControlPoint());
    while (RemoteDevice* device = devices.next()) {
        ServerInstance* server = matching(m_Servers, *device);
        if (server == nullptr) {
            server = ServerInstance::create(plumbing, *this, *device, m_AcceptAll);
            // A device without both services is skipped, and tried again at the next update.
            if (server == nullptr)
                continue;
            m_Servers.push_back(server);
            server->logDevice(*this, "added [media]");
            changed = true;
        }
        // Servers already listed are considered too, not just new ones. With three tablets and two
        // places, the third gets its place in the update that removes one of the others.
        if (server->isTablet() && m_TabletServers.size() < MAX_TABLET_SERVERS &&
            std::find(m_TabletServers.begin(), m_TabletServers.end(), server) == m_TabletServers.end()) {
            m_TabletServers.push_back(server);
            server->logDevice(*this, "added [control]");
            changed = true;
        }
    }
    return changed;
}

void ServerList::update(TaskContext& context, NetworkPlumbing& plumbing,
                        qrn::media::playlist::SortPredicate& predicate)
{
    // Both steps are stored first because `removeLost(...) || addNew(...)` would skip the adding
    // whenever something was removed. Removing comes first so that its tablet places are free for
    // addNew.
    const bool removed = removeLost(context, plumbing);
    const bool added = addNew(plumbing);
    if (removed || added)
        resort(context, predicate);
}

void ServerList::resort(TaskContext& context, qrn::media::playlist::SortPredicate& predicate)
{
    sortByName(m_Servers, predicate);
    sortByName(m_TabletServers, predicate);
    m_Listener.serverListChanged(context);
}

void ServerList::addInstance(TaskContext& context, ServerInstance* server)
{
    // Appended at the end without sorting; the next resort puts it in order.
    m_Servers.push_back(server);
    m_Listener.serverListChanged(context);
}

void ServerList::requestUpdate()
{
    MutexGuard guard(m_Mutex);
    // Several events before the task runs share one UpdateTask, which looks at all servers anyway.
    if (m_UpdatePending)
        return;
    m_UpdatePending = true;
    m_Runner.postNewTask(new UpdateTask(*this));
}

void ServerList::reportContentChanges(TaskContext& context)
{
    {
        // Cleared before the flags are collected: an event that arrives during the loop posts a
        // new task. If it were cleared afterwards, a change of a server already passed could wait
        // until some later event. The lock ends before the listener is called.
        MutexGuard guard(m_Mutex);
        m_UpdatePending = false;
    }
    for (ServerInstance* server : m_Servers) {
        if (server->takeContentChanged())
            m_Listener.serverContentChanged(context, *server);
    }
}

}}}}
