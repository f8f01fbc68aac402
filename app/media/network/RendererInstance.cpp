/*
 * Builds a renderer from a discovered device, subscribes to its events and obtains the ids that
 * address its services. The ids come from one blocking SOAP call, made when they are first asked
 * for; until it succeeds, events are read for InstanceID 0. Event documents arrive through a
 * listener on the observer's thread and gather in one status, which a taker copies out. The mutex
 * guards the writes to the ids, the state and that status.
 */
#include "app/media/network/RendererInstance.h"

#include <exception>
#include <string>

#include "app/media/network/FailureReporter.h"
#include "app/media/network/LastChangeReader.h"
#include "app/media/network/NetworkPlumbing.h"
#include "lib/media/upnp/mediaserver/AVTransport3Invoker.h"
#include "lib/media/upnp/mediaserver/ConnectionManager3Invoker.h"
#include "lib/media/upnp/mediaserver/RenderingControl3Invoker.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/Observer.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::system::MutexGuard;
using qrn::media::upnp::NetworkAddress;
using qrn::media::upnp::soap::Fault;
using qrn::media::upnp::ssdp::RemoteDevice;
using qrn::media::upnp::ssdp::ServiceDescription;
namespace mediaserver = qrn::media::upnp::mediaserver;

const char* const RendererInstance::CONNECTION_MANAGER_TYPE = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char* const RendererInstance::RENDERING_CONTROL_TYPE = "urn:schemas-upnp-org:service:RenderingControl:1";
const char* const RendererInstance::AV_TRANSPORT_TYPE = "urn:schemas-upnp-org:service:AVTransport:1";

// On the observer thread: each LastChange document is read into the event
// status for the InstanceID of interest.
class RendererInstance::Listener : public qrn::media::upnp::soap::Observer::Listener {
public:
    // One class serves both subscriptions; the flag says which service an event came from and so
    // which id it is read for.
    Listener(RendererInstance& renderer, bool avTransport) : m_Renderer(renderer), m_AvTransport(avTransport) {}
    void eventReceived(uint32_t, const std::string& name, const std::string& value) override
    {
        if (name == "LastChange")
            m_Renderer.applyLastChange(m_AvTransport, value);
    }

private:
    RendererInstance& m_Renderer;
    bool m_AvTransport;
};

namespace {

// Returns the subscription id, or 0 when there is no subscription. The listener passes out of the
// caller's hands either way: it is deleted here when the event URL's authority is no valid address
// or no local address is found for it, else it goes to the observer.
uint32_t subscribe(NetworkPlumbing& plumbing, const ServiceDescription& service,
                   qrn::media::upnp::soap::Observer::Listener* listener)
{
    NetworkAddress eventHost(service.eventSubURL.getAuthority());
    NetworkAddress local;
    if (!eventHost.isValid() || !plumbing.findLocalAddress(eventHost, local)) {
        delete listener;
        return 0;
    }
    return plumbing.getObserver()->addNewListener(service.eventSubURL, local, listener);
}

}

RendererInstance* RendererInstance::create(NetworkPlumbing& plumbing, RemoteDevice& device, bool acceptAll)
{
    std::unique_ptr<ServiceDescription> cms(device.findService(CONNECTION_MANAGER_TYPE));
    std::unique_ptr<ServiceDescription> rcs(device.findService(RENDERING_CONTROL_TYPE));
    std::unique_ptr<ServiceDescription> avts(device.findService(AV_TRANSPORT_TYPE));
    // The device is asked whether it is a tablet only when not every device is accepted.
    if (!cms || !rcs || !avts || (!acceptAll && !DeviceInfo::isTablet(device)))
        return nullptr;
    auto* client = plumbing.getWorkClient();
    RendererInstance* renderer =
        new RendererInstance(DeviceInfo(device),
                             new mediaserver::ConnectionManager3Invoker(*client, cms->serviceType, cms->controlURL),
                             new mediaserver::RenderingControl3Invoker(*client, rcs->serviceType, rcs->controlURL),
                             new mediaserver::AVTransport3Invoker(*client, avts->serviceType, avts->controlURL));
    renderer->m_ScpdUrl = rcs->SCPDURL;
    renderer->m_Observer = plumbing.getObserver();
    // The listeners refer to the renderer, so they can be made only now that it exists. An event
    // may arrive on the observer's thread before this method returns; applyLastChange uses only
    // members that the constructor has set up.
    renderer->m_RcsSubscriptionId = subscribe(plumbing, *rcs, new Listener(*renderer, false));
    renderer->m_AvtSubscriptionId = subscribe(plumbing, *avts, new Listener(*renderer, true));
    return renderer;
}

// Takes ownership of the three stubs. The observer stays null and both subscription ids 0 until
// create() fills them in, so an instance built directly has nothing to unsubscribe.
RendererInstance::RendererInstance(const DeviceInfo& info, mediaserver::ConnectionManager3* cm,
                                   mediaserver::RenderingControl3* rc, mediaserver::AVTransport3* avt)
    : DeviceInfo(info), m_ConnectionManager(cm), m_RenderingControl(rc), m_AVTransport(avt),
      m_ConnectionState(NotPrepared), m_ConnectionId(0), m_AVTransportId(0), m_RcsId(0), m_Observer(nullptr),
      m_RcsSubscriptionId(0), m_AvtSubscriptionId(0)
{
}

// The listeners hold a reference to this object, so they are removed in the body, before the
// members they use are destroyed.
RendererInstance::~RendererInstance()
{
    if (m_Observer != nullptr) {
        if (m_RcsSubscriptionId != 0)
            m_Observer->removeListener(m_RcsSubscriptionId);
        if (m_AvtSubscriptionId != 0)
            m_Observer->removeListener(m_AvtSubscriptionId);
    }
}

// The state decides what happens: Prepared and FailedForGood return the stored values at once,
// NotPrepared makes the call first. The caller must check the returned state, because the ids are
// also 0 when preparing failed.
RendererInstance::ConnectionIds RendererInstance::getConnectionIds(const FailureReporter& reporter)
{
    if (m_ConnectionState == NotPrepared) {
        qrn::media::common::Loggable logger("qrn.media.upnp.RI");
        try {
            // The results go to locals and the mutex is taken only after the call, so a slow
            // renderer does not hold up the observer's thread, and the ids and the state change
            // together.
            int32_t connectionId = 0, avTransportId = 0, rcsId = 0;
            m_ConnectionManager->PrepareForConnection("http-get:*:*:*", "", -1, "Input", connectionId,
                                                      avTransportId, rcsId);
            MutexGuard guard(m_Mutex);
            m_ConnectionId = connectionId;
            m_AVTransportId = avTransportId;
            m_RcsId = rcsId;
            m_ConnectionState = Prepared;
            logger.log("%s: ConnId: %d AvtId: %d RendId: %d", name.c_str(), connectionId, avTransportId,
                       rcsId);
        } catch (const Fault& fault) {
            const int32_t code = fault.getErrorCode();
            // PrepareForConnection is an optional action. A renderer without it is still usable
            // through its default instance, id 0, so this counts as prepared.
            if (code == Fault::OPTIONAL_ACTION_NOT_IMPLEMENTED.code || code == Fault::INVALID_ACTION.code) {
                logger.log("%s: fault(%d): %s in init, using 0 for all ids\n", name.c_str(), code,
                           fault.what());
                MutexGuard guard(m_Mutex);
                m_ConnectionId = m_AVTransportId = m_RcsId = 0;
                m_ConnectionState = Prepared;
            } else {
                logger.logLevel(5, "%s: fault(%d): %s in init\n", name.c_str(), code, fault.what());
                // When the reporter returns true the state stays NotPrepared and the next call
                // asks the renderer again; false ends the attempts.
                if (!reporter.reportFault(key, generation, fault)) {
                    MutexGuard guard(m_Mutex);
                    m_ConnectionState = FailedForGood;
                }
            }
        } catch (const std::exception&) {
            logger.logLevel(5, "%s: exception in init\n", name.c_str());
            MutexGuard guard(m_Mutex);
            // An exception other than a fault is not shown to the reporter and ends the attempts
            // at once.
            m_ConnectionState = FailedForGood;
        }
    }
    // Copied under one lock, so the state and the three ids belong together.
    MutexGuard guard(m_Mutex);
    return ConnectionIds{m_ConnectionState, m_ConnectionId, m_AVTransportId, m_RcsId};
}

int32_t RendererInstance::eventInstanceId(bool avTransport)
{
    MutexGuard guard(m_Mutex);
    return instanceIdLocked(avTransport);
}

int32_t RendererInstance::instanceIdLocked(bool avTransport) const
{
    // FailedForGood gives 0 as well, so events for the default instance are still read after a
    // failure.
    if (m_ConnectionState != Prepared)
        return 0;
    return avTransport ? m_AVTransportId : m_RcsId;
}

void RendererInstance::applyLastChange(bool avTransport, const std::string& document)
{
    // One lock covers both reading the id and parsing, so the id cannot change while the document
    // is applied. The mutex is already held here, hence the locked form of the id lookup.
    MutexGuard guard(m_Mutex);
    parseLastChange(document, m_EventStatus, instanceIdLocked(avTransport));
}

RendererStatus RendererInstance::takeEventStatus()
{
    MutexGuard guard(m_Mutex);
    // Copying comes before clearing, or the caller would see no changed bits. Both happen under
    // one lock, so an event is either in this copy or still marked for the next one.
    RendererStatus copy = m_EventStatus;
    m_EventStatus.clearChanged(RendererStatus::AllGroups);
    return copy;
}


}}}}
