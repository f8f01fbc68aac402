/*
 * Answers a lifecycle manager's requests on behalf of one service. Construction reads the service
 * id and root from the environment, derives the request and reply event ids from them and
 * registers with the serializer registry and the communication client. From then on a request
 * travels through deserialize, receiveEvent and handleRequest to one handler per kind, and alive
 * and watchdog answers leave through sendReply. start() sends the first alive reply and, in the
 * callback configuration, stays in the event loop. A soft terminate reaches the owner through
 * whichever of event loop, stop event or control object is set.
 */
#include "platform/system/mcp/client/MCPClient.h"

#include <cstdio>
#include <cstdlib>

#include "common/logging/LogLevel.h"
#include "common/system/Thread.h"
#include "platform/system/mcp/client/LifecycleEvents.h"

namespace qrn { namespace system { namespace mcp { namespace client {

using common::logging::LogLevel;
using communication::event::QrnEvent;
using communication::event::QrnEventPtr;

namespace {
const char* const SERVICE_ID_VARIABLE = "QRN_MCP_CLIENT_SERVICE_ID";
const char* const SERVICE_ROOT_VARIABLE = "QRN_MCP_CLIENT_SERVICE_ROOT";
}

// Shared by the three public constructors, which delegate here first and then set their own owner
// pointer. The ids start as NONE because the real ones need the service root, which
// readConfiguration reads later.
MCPClient::MCPClient(communication::ICommunicationClient* comClient, communication::QrnEventSerializer* registry)
    : m_ComClient(comClient ? comClient : communication::ICommunicationClient::getInstance()),
      m_Registry(registry ? registry : communication::QrnEventSerializer::getInstance()),
      m_WatchDogManager(&common::watchdog::WatchDogManager::getInstance()), m_Logger("mcp.client"),
      m_RequestEventId(LifecycleIds::NONE), m_ReplyEventId(LifecycleIds::NONE), m_UserEventId(LifecycleIds::NONE)
{
}

MCPClient::MCPClient(common::dispatch::SemaphoreEvent* stopEvent, communication::ICommunicationClient* comClient,
                     communication::QrnEventSerializer* registry)
    : MCPClient(comClient, registry)
{
    // Set before readConfiguration, which registers for requests: a soft terminate may arrive
    // before the constructor returns and must already find its target. A null owner skips the
    // configuration, so nothing is registered.
    m_StopEvent = stopEvent;
    if (stopEvent) {
        readConfiguration();
    } else {
        m_Enabled = false;
    }
}

MCPClient::MCPClient(ServiceControlGeneric* control, communication::ICommunicationClient* comClient,
                     communication::QrnEventSerializer* registry)
    : MCPClient(comClient, registry)
{
    m_GenericControl = control;
    if (control) {
        readConfiguration();
    } else {
        m_Enabled = false;
    }
}

MCPClient::MCPClient(MCPClientUserEventCallback* callback, communication::ICommunicationClient* comClient,
                     communication::QrnEventSerializer* registry)
    : MCPClient(comClient, registry)
{
    m_UserCallback = callback;
    if (callback) {
        m_UserEventId = callback->getEventId();
    }
    // Must exist before readConfiguration, which hands this pointer to the
    // ServiceStateEventHandler. The manager is built even for a null callback; the user event id
    // then stays NONE and no state handler is created.
    m_EventManager.reset(new MCPClientEventManager(this));
    readConfiguration();
}

MCPClient::~MCPClient()
{
    // Tests m_Registered and not m_Enabled, because a soft terminate clears m_Enabled while the
    // registrations are still in place.
    if (m_Registered) {
        m_Registry->unregisterSerializer(this);
        m_ComClient->unregisterObserver(this);
    }
    // The state handler pushes into the event manager through a raw pointer, so it has to
    // unregister and go first.
    m_ServiceStateHandler.reset();
    m_EventManager.reset();
}

// Ends with the registration, so every field a request handler uses must be set before this is
// called. If either variable is absent, m_Enabled becomes false and m_DebugFallback true, which
// lets logNotStarted tell this case from a client disabled for another reason.
void MCPClient::readConfiguration()
{
    const char* id = std::getenv(SERVICE_ID_VARIABLE);
    if (id) {
        m_ServiceId = std::atoi(id);
        m_Logger << LogLevel::NOTABLE << "Found enviroment variable " << SERVICE_ID_VARIABLE << ": " << m_ServiceId
                 << "\n";
    } else {
        m_Logger << LogLevel::WATCHDOG << "Could not find enviroment variable " << SERVICE_ID_VARIABLE << "!\n";
        m_Enabled = false;
        m_DebugFallback = true;
    }
    const char* root = std::getenv(SERVICE_ROOT_VARIABLE);
    if (root) {
        // Parsed as decimal; text that does not begin with a number gives 0. A root of "131072"
        // (0x20000) gives the request id 0x14010001 | 0x20000 = 0x14030001 and the reply id
        // 0x14030002.
        m_ServiceRoot = std::atoi(root);
        m_Logger << LogLevel::NOTABLE << "Found enviroment variable " << SERVICE_ROOT_VARIABLE << ": "
                 << m_ServiceRoot << "\n";
        m_RequestEventId = LifecycleIds::requestId(static_cast<uint32_t>(m_ServiceRoot));
        m_ReplyEventId = LifecycleIds::replyId(static_cast<uint32_t>(m_ServiceRoot));
    } else {
        m_Logger << LogLevel::WATCHDOG << "Could not find enviroment variable " << SERVICE_ROOT_VARIABLE << "!\n";
        m_Enabled = false;
        m_DebugFallback = true;
    }
    const uint32_t serviceState = LifecycleIds::SERVICE_STATE_INFO;
    // All bits of 0x14000004 must be set in the callback's id, so an id of 0x14000000 creates no
    // handler. The direct handler is passed as null: events then reach the callback only through
    // the event manager, on the thread inside start().
    if (m_UserEventId != LifecycleIds::NONE && m_UserCallback && (m_UserEventId & serviceState) == serviceState) {
        m_ServiceStateHandler.reset(new ServiceStateEventHandler(m_EventManager.get(), nullptr, m_ServiceId,
                                                                 &m_Logger, m_ComClient, m_Registry));
    }
    if (m_Enabled) {
        m_Logger << LogLevel::NOTABLE << "Registered to event: " << m_RequestEventId << "\n";
        // The serializer goes first, so that a request delivered as soon as the observer is known
        // can already be turned into an event. m_Registered is set whatever registerObserver
        // returns, since the serializer has to be removed in either case.
        m_Registry->registerSerializer(this, &m_RequestEventId, 1);
        bool registered = m_ComClient->registerObserver(this, &m_RequestEventId, 1);
        m_Registered = true;
        m_Logger << LogLevel::ROUTINE << "Event registration successful: " << (registered ? 1 : 0) << "\n";
    }
}

// With a stop event or control object this returns right after the alive reply, and requests are
// served on the delivery thread. With an event manager it blocks until softTerminate stops the
// loop; requests do not pass through that loop, so they are answered even while the callback is
// busy.
void MCPClient::start()
{
    if (!m_Enabled) {
        logNotStarted();
        return;
    }
    sendAliveReply(1, "");
    if (m_StopEvent || m_GenericControl) {
        return;
    }
    if (m_EventManager) {
        m_EventManager->run();
        return;
    }
    m_Logger << LogLevel::WATCHDOG << "Unknown MCPClient configuration!!! -> MCPClient not working!!!\n";
}

// Chooses its message by configuration. With a stop event or control object it logs and returns,
// leaving the owner's own loop running. With an event manager it returns only if the debug
// fallback is off, for instance when a soft terminate cleared m_Enabled before start().
void MCPClient::logNotStarted()
{
    m_Logger << LogLevel::WATCHDOG << "Do not start MCPClient due to configuration errors!!! -> MCPClient not "
                                      "working!!!\n";
    const char* kind = m_StopEvent ? "ServiceControl" : m_GenericControl ? "ServiceControlGeneric" : nullptr;
    if (kind) {
        if (m_DebugFallback) {
            m_Logger << LogLevel::NOTABLE << "No mcp client (" << kind << ") in use -> using debug fallback!!!\n";
        } else {
            m_Logger << LogLevel::WATCHDOG << "No mcp client (" << kind << ") in use -> MCPClient not working!!!\n";
        }
        return;
    }
    if (m_EventManager) {
        if (!m_DebugFallback) {
            m_Logger << LogLevel::NOTABLE << "No mcp client in use -> MCPClient not working!!!\n";
            return;
        }
        m_Logger << LogLevel::NOTABLE << "No mcp client in use -> using debug fallback -> entering infinite loop!!!\n";
        // The event loop would not return either: the application runs
        // until it is killed.
        for (;;) {
            common::system::Thread::sleep(1000);
        }
    }
    m_Logger << LogLevel::WATCHDOG << "Unknown MCPClient configuration!!! -> MCPClient not working!!!\n";
}

QrnEventPtr MCPClient::deserialize(common::ipc::RpcBuffer& buffer)
{
    // The id is only peeked at, so readEvent still finds the complete event in the buffer. A null
    // result tells the caller that the id is not this client's.
    if (static_cast<uint32_t>(buffer.peekInt()) != m_RequestEventId) {
        m_Logger << LogLevel::NOTABLE << "unknown event to deserialize!\n";
        return nullptr;
    }
    return communication::event::readEvent<MCPRequestEvent>(buffer);
}

void MCPClient::receiveEvent(QrnEventPtr& event)
{
    // The cast gives null for a null event as well as for another type, which is why the log line
    // tests the event again before asking for its id.
    const MCPRequestEvent* request = dynamic_cast<const MCPRequestEvent*>(event.get());
    if (!request || request->getEventId() != m_RequestEventId) {
        m_Logger << LogLevel::WARNING << "unknown event to process " << (event ? event->getEventId() : 0) << "\n";
        return;
    }
    // For service id 7, a request {7, 2, 1} leads to a soft terminate, {0xFFFFFFF0, 1, 1} to an
    // alive reply, and {8, 2, 1} is dropped without a log line.
    uint32_t target = request->getData1();
    if (target == LifecycleIds::ALL_SERVICES || target == static_cast<uint32_t>(m_ServiceId)) {
        handleRequest(request->getData2(), request->getData3());
    }
}

// Called by the event manager on the thread inside start(). There is no target check here because
// ServiceStateEventHandler filters by target before it pushes. The event belongs to the caller and
// is deleted after the return, so a callback must not keep the pointer.
void MCPClient::handleEvent(QrnEvent* event)
{
    if (!event) {
        return;
    }
    const MCPRequestEvent* request = dynamic_cast<const MCPRequestEvent*>(event);
    if (request && event->getEventId() == m_RequestEventId) {
        handleRequest(request->getData2(), request->getData3());
    } else if (m_UserCallback) {
        m_UserCallback->handleEvent(event);
    }
}

void MCPClient::handleRequest(uint32_t kind, uint32_t value)
{
    switch (kind) {
    case rk_Null:
        m_Logger << LogLevel::WARNING << "do not handle NULL request!\n";
        break;
    case rk_Alive:
        handleAlive(value);
        break;
    case rk_Terminate:
        handleTerminate(value);
        break;
    case rk_Watchdog:
        handleWatchdog(value);
        break;
    default:
        m_Logger << LogLevel::WARNING << "do not handle unknown request " << kind << "\n";
        break;
    }
}

void MCPClient::handleAlive(uint32_t value)
{
    if (value == 0) {
        m_Logger << LogLevel::WARNING << "do not handle NULL alive request!\n";
    } else if (value == 1) {
        sendAliveReply(1, "");
    } else {
        m_Logger << LogLevel::WARNING << "do not handle unknown alive request " << value << "\n";
    }
}

void MCPClient::handleTerminate(uint32_t value)
{
    switch (value) {
    case 0:
        m_Logger << LogLevel::WARNING << "do not handle null terminate request!\n";
        break;
    case tv_Soft:
        softTerminate();
        break;
    case tv_HardSuccess:
        m_Logger << LogLevel::WATCHDOG << "Requested hard terminate with success state -> calling exit(0)!\n";
        hardTerminate(0);
        break;
    case tv_HardFailure:
        m_Logger << LogLevel::WATCHDOG << "Requested hard terminate with failure state -> calling exit(1)!\n";
        hardTerminate(1);
        break;
    default:
        m_Logger << LogLevel::WARNING << "do not handle unknown terminate request " << value << "\n";
        break;
    }
}

// A poll is answered with 1 without consulting the watchdog manager, so it only shows that the
// delivery thread still responds. The health check is the request that looks at the watched
// threads.
void MCPClient::handleWatchdog(uint32_t value)
{
    if (value == 0) {
        m_Logger << LogLevel::WARNING << "do not handle null watchdog request!\n";
    } else if (value == wv_Poll) {
        sendWatchdogReply(1, "");
    } else if (value == wv_HealthCheck) {
        checkHealth();
    } else {
        m_Logger << LogLevel::WARNING << "do not handle unknown watchdog request " << value << "\n";
    }
}

void MCPClient::softTerminate()
{
    m_Logger << LogLevel::WARNING << "Requested soft terminate -> leaving main loop!\n";
    // Atomic, since this runs on the delivery thread while start() may read it on another. It only
    // stops a later start(): the registrations remain until destruction, so requests are still
    // answered during the shutdown.
    m_Enabled = false;
    if (m_EventManager) {
        m_EventManager->stop();
    }
    if (m_StopEvent) {
        m_StopEvent->release();
    }
    if (m_GenericControl) {
        m_GenericControl->terminate();
    }
}

void MCPClient::hardTerminate(int code)
{
    // Ends the process from the delivery thread without running the main
    // loop's shutdown or any destructor: only what was written is kept. The
    // events still queued for the manager (the log server's lines among
    // them) get a short while to leave first.
    m_ComClient->flush(c_TerminateFlushMs);
    // _Exit need not write out buffered stdio data, so all open output streams are flushed here.
    std::fflush(nullptr);
    std::_Exit(code);
}

void MCPClient::checkHealth()
{
    common::watchdog::FailureInfo info;
    if (m_WatchDogManager->checkHealthState(info)) {
        sendWatchdogReply(1, "");
    } else {
        onWatchdogFailure(info);
    }
}

// Sends value 2, where a healthy check sends 1. With an integer passedTimeMs of 5200 and a thread
// named "worker", the text is "Passed Time=5200 ms, of Thread worker".
void MCPClient::onWatchdogFailure(const common::watchdog::FailureInfo& info)
{
    std::string text = "Passed Time=" + std::to_string(info.passedTimeMs) + " ms, of Thread " + info.threadName;
    m_Logger << LogLevel::ERROR << "Application Watchdog timed out (" << text << ") -> response to mcp!\n";
    sendWatchdogReply(2, text);
}

void MCPClient::sendAliveReply(uint32_t value, const std::string& text)
{
    m_Logger << LogLevel::NOTABLE << "Sending alive reply event to mcp: " << value << "\n";
    sendReply(rk_Alive, value, text);
}

void MCPClient::sendTerminationReply(uint32_t value, const std::string& text)
{
    m_Logger << LogLevel::NOTABLE << "Sending termination reply event to mcp: " << value << "\n";
    sendReply(rk_Terminate, value, text);
}

void MCPClient::sendWatchdogReply(uint32_t value, const std::string& text)
{
    m_Logger << LogLevel::NOTE << "Sending watchdog reply event to mcp: " << value << "\n";
    sendReply(rk_Watchdog, value, text);
}

// Fills the reply as {service, kind, value, text}; service 7 reporting alive sends {7, 1, 1, ""}.
// m_Enabled is not tested here, and without a service root the reply id is still NONE, so callers
// must hold a configured client.
void MCPClient::sendReply(uint32_t kind, uint32_t value, const std::string& text)
{
    QrnEventPtr reply(new MCPReplyEvent(m_ReplyEventId, static_cast<uint32_t>(m_ServiceId), kind, value, text));
    m_ComClient->send(reply);
}

}}}}
