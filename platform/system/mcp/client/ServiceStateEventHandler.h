// Receives the lifecycle manager's user event "ServiceStateInfo" (0x14000004)
// for the user-callback configuration of the lifecycle client: events for
// this service, or for every service, are pushed into the client's event
// manager and/or handed to a direct handler; others are ignored. Registers
// itself with the serializer registry and the communication client on
// construction, and unregisters on destruction.
#pragma once

#include <cstdint>

#include "common/logging/Logger.h"
#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"
#include "platform/system/mcp/client/MCPClientEventHandler.h"
#include "platform/system/mcp/client/MCPClientEventManager.h"

namespace qrn {
namespace communication {
class ICommunicationClient;
class QrnEventSerializer;
}
namespace system { namespace mcp { namespace client {

class ServiceStateEventHandler : public communication::IEventSerializer, public communication::IComReceive {
public:
    ServiceStateEventHandler(MCPClientEventManager* eventManager, MCPClientEventHandler* handler, int32_t serviceId,
                             const common::logging::Logger* logger, communication::ICommunicationClient* comClient,
                             communication::QrnEventSerializer* registry);
    virtual ~ServiceStateEventHandler();

    communication::event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override;
    void receiveEvent(communication::event::QrnEventPtr& event) override;

private:
    void registerEvents();

    communication::ICommunicationClient* m_ComClient;
    communication::QrnEventSerializer* m_Registry;
    const common::logging::Logger* m_Logger;
    int32_t m_ServiceId;
    MCPClientEventManager* m_EventManager;
    MCPClientEventHandler* m_Handler;
};

}}}}
