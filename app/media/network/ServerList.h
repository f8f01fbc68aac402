// The media servers the network source uses: one ServerInstance per usable
// device of the control point's table that offers a ContentDirectory and a
// ConnectionManager, sorted by name, and up to two of them as the tablet
// servers of the tablet browser. The network task updates it on its own
// thread after every change of the device table; a server's
// SystemUpdateID event (GENA observer thread) asks for an UpdateTask that
// reports the servers whose content changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/media/network/ServerInstance.h"
#include "app/media/network/ServerListListener.h"
#include "app/media/network/TaskContext.h"
#include "common/ipc/RpcBuffer.h"
#include "common/system/Mutex.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace media { namespace playlist {
class SortPredicate;
}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkPlumbing;
class TaskRunner;

class ServerList : private qrn::media::common::Loggable {
public:
    static constexpr size_t MAX_TABLET_SERVERS = 2;

    ServerList(const std::string& name, ServerListListener& listener, TaskRunner& runner);
    ~ServerList() override;
    ServerList(const ServerList&) = delete;
    ServerList& operator=(const ServerList&) = delete;

    void setAcceptAllDevices(bool accept) { m_AcceptAll = accept; }

    size_t size() const { return m_Servers.size(); }
    ServerInstance* get(TaskContext& context, size_t index) const;
    ServerInstance* findByKey(TaskContext& context, uint32_t key) const;
    uint32_t indexOfKey(TaskContext& context, uint32_t key, uint32_t otherwise) const;
    ServerInstance* findByUdn(TaskContext& context, const std::string& udn) const;
    ServerInstance* findByVersionText(TaskContext& context, const std::string& id) const;
    void writeEntry(TaskContext& context, size_t index, qrn::common::ipc::RpcBuffer& out) const;
    size_t tabletServerCount() const { return m_TabletServers.size(); }
    void writeTabletServerCount(TaskContext& context, qrn::common::ipc::RpcBuffer& out) const;
    void writeTabletServerEntry(TaskContext& context, size_t index, qrn::common::ipc::RpcBuffer& out) const;
    void writeTabletServerIndex(TaskContext& context, const std::string& id, qrn::common::ipc::RpcBuffer& out) const;

    void update(TaskContext& context, NetworkPlumbing& plumbing, qrn::media::playlist::SortPredicate& predicate);
    // Takes a server that was not discovered (tests); the list owns it. The
    // next update drops it, as no device of the control point matches it.
    void add(TaskContext& context, ServerInstance* server);
    void resort(TaskContext& context, qrn::media::playlist::SortPredicate& predicate);
    // Takes an instance built outside discovery (tests) and reports the
    // list change; the next update removes it, as it is in no device table.
    void addInstance(TaskContext& context, ServerInstance* server);
    // Any thread: schedules one UpdateTask unless one is pending.
    void requestUpdate();

private:
    class UpdateTask;

    bool removeLost(TaskContext& context, NetworkPlumbing& plumbing);
    bool addNew(NetworkPlumbing& plumbing);
    void reportContentChanges(TaskContext& context);

    std::vector<ServerInstance*> m_Servers;
    std::vector<ServerInstance*> m_TabletServers;
    ServerListListener& m_Listener;
    TaskRunner& m_Runner;
    bool m_AcceptAll;
    qrn::common::system::Mutex m_Mutex;
    bool m_UpdatePending;
};

}}}}
