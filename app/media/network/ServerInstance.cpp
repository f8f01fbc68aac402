/*
 * Creates the instance of a discovered media server and follows changes of its content. create
 * finds both services, makes the stubs, registers the hosts and subscribes to events; the
 * destructor takes back the subscription and the hosts. A received SystemUpdateID goes through
 * Listener to systemUpdateIdReceived, which sets a flag that the server list later collects with
 * takeContentChanged.
 */
#include "app/media/network/ServerInstance.h"

#include "app/media/network/NetworkPlumbing.h"
#include "app/media/network/ServerList.h"
#include "common/utils/KnownMediaServers.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/mediaserver/ConnectionManager3Invoker.h"
#include "lib/media/upnp/mediaserver/ContentDirectory4Invoker.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::system::MutexGuard;
using qrn::common::utils::KnownMediaServers;
using qrn::media::upnp::NetworkAddress;
using qrn::media::upnp::ssdp::RemoteDevice;
using qrn::media::upnp::ssdp::ServiceDescription;
namespace mediaserver = qrn::media::upnp::mediaserver;

const char* const ServerInstance::CONTENT_DIRECTORY_TYPE = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char* const ServerInstance::CONNECTION_MANAGER_TYPE = "urn:schemas-upnp-org:service:ConnectionManager:1";

// On the observer thread: every call carries one received variable.
class ServerInstance::Listener : public qrn::media::upnp::soap::Observer::Listener {
public:
    Listener(ServerInstance& server, ServerList& list) : m_Server(server), m_List(list) {}
    void eventReceived(uint32_t, const std::string& name, const std::string& value) override
    {
        // requestUpdate runs after systemUpdateIdReceived has released the instance's mutex, so
        // this path does not hold that mutex while taking the list's.
        if (name == "SystemUpdateID" && m_Server.systemUpdateIdReceived(value))
            m_List.requestUpdate();
    }

private:
    ServerInstance& m_Server;
    ServerList& m_List;
};

ServerInstance* ServerInstance::create(NetworkPlumbing& plumbing, ServerList& list, RemoteDevice& device,
                                       bool acceptAll)
{
    std::unique_ptr<ServiceDescription> cds(device.findService(CONTENT_DIRECTORY_TYPE));
    std::unique_ptr<ServiceDescription> cms(device.findService(CONNECTION_MANAGER_TYPE));
    // Tested before anything is allocated or registered, so a device with only one of the services
    // leaves nothing to undo.
    if (!cds || !cms)
        return nullptr;
    const bool tablet = acceptAll || DeviceInfo::isTablet(device);
    auto* client = plumbing.getWorkClient();
    ServerInstance* server = new ServerInstance(
        DeviceInfo(device), new mediaserver::ContentDirectory4Invoker(*client, cds->serviceType, cds->controlURL),
        tablet);
    server->m_ConnectionManager.reset(
        new mediaserver::ConnectionManager3Invoker(*client, cms->serviceType, cms->controlURL));
    server->m_ContentDirectoryId = cds->serviceId;
    // Stays empty when the address is not valid; empty texts are skipped both here and in the
    // destructor.
    server->m_KnownHosts[0] = server->address.isValid() ? server->address.toString() : std::string();
    KnownMediaServers::hostPortOfUrl(cds->controlURL.toString(), server->m_KnownHosts[1]);
    for (const std::string& host : server->m_KnownHosts) {
        if (!host.empty())
            KnownMediaServers::set(host);
    }
    NetworkAddress eventHost(cds->eventSubURL.getAuthority());
    NetworkAddress local;
    // Without a usable event host and local address the instance is still created, but gets no
    // events: m_Observer stays null and the destructor has nothing to remove.
    if (eventHost.isValid() && plumbing.findLocalAddress(eventHost, local)) {
        server->m_Observer = plumbing.getObserver();
        server->m_SubscriptionId =
            server->m_Observer->addNewListener(cds->eventSubURL, local, new Listener(*server, list));
    }
    return server;
}

ServerInstance::ServerInstance(const DeviceInfo& info, mediaserver::ContentDirectory4* cd, bool tablet)
    : DeviceInfo(info), m_ContentDirectory(cd), m_Observer(nullptr), m_SubscriptionId(0), m_Tablet(tablet),
      m_SystemUpdateId(0), m_ContentChanged(false)
{
}

ServerInstance::~ServerInstance()
{
    // The listener holds a reference to this object, so it is removed before the members go away.
    // Id 0 counts as no subscription.
    if (m_Observer != nullptr && m_SubscriptionId != 0)
        m_Observer->removeListener(m_SubscriptionId);
    for (const std::string& host : m_KnownHosts) {
        if (!host.empty())
            KnownMediaServers::remove(host);
    }
}

bool ServerInstance::systemUpdateIdReceived(const std::string& value)
{
    uint32_t id = 0;
    // A text that does not parse leaves both the id and the flag as they were.
    if (!qrn::media::upnp::parseUnsigned(value, id, 10))
        return false;
    MutexGuard guard(m_Mutex);
    // Any different value counts as new, a lower one too. From the initial 0, an event "17" sets
    // the flag, a repeated "17" does not, and "5" sets it again.
    if (id == m_SystemUpdateId)
        return false;
    m_SystemUpdateId = id;
    m_ContentChanged = true;
    return true;
}

bool ServerInstance::takeContentChanged()
{
    // Reading and clearing under one lock keeps an event that arrives in between from being lost.
    MutexGuard guard(m_Mutex);
    const bool changed = m_ContentChanged;
    m_ContentChanged = false;
    return changed;
}


}}}}
