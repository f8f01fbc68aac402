/*
 * Filters "ServiceStateInfo" events by target service and passes them on. The constructor
 * registers the object, after which deserialize builds the event from the buffer and receiveEvent
 * checks type, id and target. Accepted events go to the event manager, to a direct handler, or to
 * both.
 */
#include "platform/system/mcp/client/ServiceStateEventHandler.h"

#include "common/logging/LogLevel.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "platform/system/mcp/client/LifecycleEvents.h"

namespace qrn { namespace system { namespace mcp { namespace client {

using common::logging::LogLevel;

ServiceStateEventHandler::ServiceStateEventHandler(MCPClientEventManager* eventManager,
                                                   MCPClientEventHandler* handler, int32_t serviceId,
                                                   const common::logging::Logger* logger,
                                                   communication::ICommunicationClient* comClient,
                                                   communication::QrnEventSerializer* registry)
    : m_ComClient(comClient), m_Registry(registry), m_Logger(logger), m_ServiceId(serviceId),
      m_EventManager(eventManager), m_Handler(handler)
{
    // Comes after all members are set, since events may arrive as soon as the observer is
    // registered. The pointers are not owned and must outlive this object; the destructor still
    // uses the registry and the communication client.
    registerEvents();
}

ServiceStateEventHandler::~ServiceStateEventHandler()
{
    m_Registry->unregisterSerializer(this);
    m_ComClient->unregisterObserver(this);
}

void ServiceStateEventHandler::registerEvents()
{
    const uint32_t id = LifecycleIds::SERVICE_STATE_INFO;
    *m_Logger << LogLevel::NOTABLE << "Registered to MCPClient User Event ServiceStateInfo: " << id << "\n";
    m_Registry->registerSerializer(this, &id, 1);
    bool registered = m_ComClient->registerObserver(this, {id});
    *m_Logger << LogLevel::ROUTINE << "Event registration successful: " << (registered ? 1 : 0) << "\n";
}

communication::event::QrnEventPtr ServiceStateEventHandler::deserialize(common::ipc::RpcBuffer& buffer)
{
    if (static_cast<uint32_t>(buffer.peekInt()) != LifecycleIds::SERVICE_STATE_INFO) {
        return nullptr;
    }
    return communication::event::readEvent<ServiceStateInfoEvent>(buffer);
}

void ServiceStateEventHandler::receiveEvent(communication::event::QrnEventPtr& event)
{
    const ServiceStateInfoEvent* info = dynamic_cast<const ServiceStateInfoEvent*>(event.get());
    if (!info || info->getEventId() != LifecycleIds::SERVICE_STATE_INFO) {
        return;
    }
    uint32_t target = info->getData1();
    // For service id 7, targets 7 and 0xFFFFFFF0 pass and 8 is dropped. An unset id of -1 compares
    // as 0xFFFFFFFF, which differs from the address of all services, so broadcasts still pass.
    if (target != LifecycleIds::ALL_SERVICES && target != static_cast<uint32_t>(m_ServiceId)) {
        return;
    }
    if (m_EventManager) {
        // pushEvent stores a clone, so the original stays with the caller and can still be given
        // to the direct handler, which runs on the delivering thread.
        m_EventManager->pushEvent(*event);
    }
    if (m_Handler) {
        m_Handler->handleEvent(event.get());
    }
}

}}}}
