// The service side of the lifecycle manager's protocol. The client reads its
// service id and root from QRN_MCP_CLIENT_SERVICE_ID and
// QRN_MCP_CLIENT_SERVICE_ROOT, registers for the request event (root OR
// 0x14010001) and answers on the communication client's delivery thread:
// alive and watchdog requests get a reply event (root OR 0x14010002), a
// health check asks the watchdog manager, a soft terminate releases the
// owner's stop event (or stops the event loop, or calls the generic control
// object), a hard terminate flushes the output and ends the process at once
// with code 0 (success) or 1 (failure).
//
// Three configurations: with a stop event (ServiceControl, this process),
// with a generic control object, or with a user callback, where start() runs
// an event loop that hands the manager's "ServiceStateInfo" events to the
// callback until a soft terminate. Without both environment variables the
// client stays disabled (the debug fallback): nothing is registered or sent.
//
// The manager's requests carry no sender identity: whoever can send the
// request event on the bus is obeyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/dispatch/SemaphoreEvent.h"
#include "common/logging/Logger.h"
#include "common/watchdog/WatchDogManager.h"
#include "common/watchdog/WatchDogMcpListener.h"
#include "communication/IComReceive.h"
#include "communication/ICommunicationClient.h"
#include "communication/IEventSerializer.h"
#include "communication/QrnEventSerializer.h"
#include "platform/system/mcp/client/MCPClientEventHandler.h"
#include "platform/system/mcp/client/MCPClientEventManager.h"
#include "platform/system/mcp/client/MCPClientUserEventCallback.h"
#include "platform/system/mcp/client/ServiceControlGeneric.h"
#include "platform/system/mcp/client/ServiceStateEventHandler.h"

namespace qrn { namespace system { namespace mcp { namespace client {

class MCPClient : public MCPClientEventHandler,
                  public common::watchdog::WatchDogMcpListener,
                  public communication::IEventSerializer,
                  public communication::IComReceive {
public:
    // How long a hard terminate lets queued events leave before the end.
    static constexpr uint32_t c_TerminateFlushMs = 100;

    // The communication client and registry default to the process's.
    explicit MCPClient(common::dispatch::SemaphoreEvent* stopEvent,
                       communication::ICommunicationClient* comClient = nullptr,
                       communication::QrnEventSerializer* registry = nullptr);
    explicit MCPClient(ServiceControlGeneric* control, communication::ICommunicationClient* comClient = nullptr,
                       communication::QrnEventSerializer* registry = nullptr);
    explicit MCPClient(MCPClientUserEventCallback* callback,
                       communication::ICommunicationClient* comClient = nullptr,
                       communication::QrnEventSerializer* registry = nullptr);
    ~MCPClient() override;

    // Sends the first alive reply; with a user callback, runs the event loop
    // until a soft terminate.
    void start();

    void handleEvent(communication::event::QrnEvent* event) override;
    void receiveEvent(communication::event::QrnEventPtr& event) override;
    communication::event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override;
    void onWatchdogFailure(const common::watchdog::FailureInfo& info) override;

    void sendAliveReply(uint32_t value, const std::string& text);
    void sendTerminationReply(uint32_t value, const std::string& text);
    void sendWatchdogReply(uint32_t value, const std::string& text);

    bool isEnabled() const { return m_Enabled; }
    int32_t getServiceId() const { return m_ServiceId; }
    uint32_t getRequestEventId() const { return m_RequestEventId; }
    uint32_t getReplyEventId() const { return m_ReplyEventId; }
    bool hasServiceStateHandler() const { return m_ServiceStateHandler != nullptr; }

private:
    MCPClient(communication::ICommunicationClient* comClient, communication::QrnEventSerializer* registry);
    void readConfiguration();
    void handleRequest(uint32_t kind, uint32_t value);
    void handleAlive(uint32_t value);
    void handleTerminate(uint32_t value);
    void handleWatchdog(uint32_t value);
    void softTerminate();
    void hardTerminate(int code);
    void checkHealth();
    void sendReply(uint32_t kind, uint32_t value, const std::string& text);
    void logNotStarted();

    communication::ICommunicationClient* m_ComClient;
    communication::QrnEventSerializer* m_Registry;
    common::watchdog::WatchDogManager* m_WatchDogManager;
    common::logging::Logger m_Logger;
    std::atomic<bool> m_Enabled{true};
    bool m_DebugFallback = false;
    bool m_Registered = false;
    int32_t m_ServiceId = -1;
    int32_t m_ServiceRoot = -1;
    uint32_t m_RequestEventId;
    uint32_t m_ReplyEventId;
    uint32_t m_UserEventId;
    std::unique_ptr<MCPClientEventManager> m_EventManager;
    MCPClientEventHandler* m_UserCallback = nullptr;
    std::unique_ptr<ServiceStateEventHandler> m_ServiceStateHandler;
    common::dispatch::SemaphoreEvent* m_StopEvent = nullptr;
    ServiceControlGeneric* m_GenericControl = nullptr;
};

}}}}
