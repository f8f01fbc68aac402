// A media server that the network source browses: its identity, the SOAP
// stubs of its ContentDirectory and ConnectionManager, and a GENA
// subscription to the ContentDirectory's events, whose SystemUpdateID tells
// when the server's content changed. The server list creates and destroys
// instances on the network task's thread; the event listener runs on the
// GENA observer's thread and touches only the update id and the changed
// flag, under the instance's mutex. While it lives, the server's
// description and control host:port stand in KnownMediaServers, the set of
// servers whose addresses the unit fetches pictures from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/media/network/DeviceInfo.h"
#include "common/system/Mutex.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/upnp/soap/Observer.h"

namespace qrn { namespace media { namespace upnp {
namespace mediaserver {
class ContentDirectory4;
class ConnectionManager3;
}
namespace ssdp {
class RemoteDevice;
}
}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkPlumbing;
class ServerList;

class ServerInstance : public DeviceInfo {
public:
    static const char* const CONTENT_DIRECTORY_TYPE;
    static const char* const CONNECTION_MANAGER_TYPE;

    // Null unless the device offers both services.
    static ServerInstance* create(NetworkPlumbing& plumbing, ServerList& list,
                                  qrn::media::upnp::ssdp::RemoteDevice& device, bool acceptAll);

    // Without stubs' hosts known to KnownMediaServers (tests).
    ServerInstance(const DeviceInfo& info, qrn::media::upnp::mediaserver::ContentDirectory4* cd, bool tablet);
    ~ServerInstance();
    ServerInstance(const ServerInstance&) = delete;
    ServerInstance& operator=(const ServerInstance&) = delete;

    qrn::media::upnp::mediaserver::ContentDirectory4* getContentDirectory() const { return m_ContentDirectory.get(); }
    // The ContentDirectory's serviceId, as its description names it.
    const std::string& getContentDirectoryId() const { return m_ContentDirectoryId; }
    bool takeContentChanged();
    bool isTablet() const { return m_Tablet; }

    // A SystemUpdateID event; true when the value is new (the flag is set).
    bool systemUpdateIdReceived(const std::string& value);

    const DeviceInfo& getInfo() const { return *this; }

private:
    class Listener;

    std::unique_ptr<qrn::media::upnp::mediaserver::ContentDirectory4> m_ContentDirectory;
    std::unique_ptr<qrn::media::upnp::mediaserver::ConnectionManager3> m_ConnectionManager;
    std::string m_ContentDirectoryId;
    qrn::media::upnp::soap::Observer* m_Observer;
    uint32_t m_SubscriptionId;
    bool m_Tablet;
    // The host:port texts set in KnownMediaServers.
    std::string m_KnownHosts[2];
    qrn::common::system::Mutex m_Mutex;
    uint32_t m_SystemUpdateId;
    bool m_ContentChanged;
};

}}}}
