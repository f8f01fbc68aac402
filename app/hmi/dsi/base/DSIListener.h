// Base of every listener of an HMI interface: the object through which a
// service sends responses, indications and attribute updates to the HMI, and
// the sender of the error reply (method 4095) that proxies and services use
// to answer a failed request.
//
// A concrete listener derives from its interface's pure listener interface
// first and from DSIListener second; each of its methods sends one event
// [listener event id][service hash][method id][arguments] with sendEvent.
// The communication client is looked up on every call.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/Logger.h"
#include "communication/ICommunicationClient.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

class DSIListener {
public:
    static const std::string NPE_MESSAGE;

    explicit DSIListener(int32_t instanceId) : m_InstanceId(instanceId) {}
    virtual ~DSIListener() = default;

    int32_t getInstanceId() const { return m_InstanceId; }

    // Sends [listenerEventBase | instanceId][serviceHash][4095][errorCode]
    // [message][failedMethodId]. Throws NullPointerException without a client.
    static void sendAsyncException(uint32_t listenerEventBase, int32_t serviceHash, int32_t instanceId,
                                   int32_t errorCode, const std::string& message, int32_t failedMethodId);

protected:
    // The process's communication client; NullPointerException when none.
    static communication::ICommunicationClient& requireClient();
    // Logs "<method>(), Event: 0x<id> Method: <methodId>" at level 1.
    static void logSend(const common::logging::Logger& logger, const char* method, uint32_t eventId,
                        int32_t methodId);

    // Sends one listener event: the hash, the method id, then the arguments.
    template <class... Args>
    static void sendEvent(const common::logging::Logger& logger, uint32_t eventId, int32_t serviceHash,
                          const char* method, int32_t methodId, const Args&... args)
    {
        communication::ICommunicationClient& client = requireClient();
        logSend(logger, method, eventId, methodId);
        communication::event::QrnEventPtr event(
            new communication::event::QrnTemplateEvent<int32_t, int32_t, Args...>(eventId, serviceHash, methodId,
                                                                                  args...));
        client.send(event);
    }

private:
    int32_t m_InstanceId;
};

// What every concrete listener shares: its event id (the interface's
// listener event base | instance id), its interface's service hash and its
// logger, and send, which sends one event [event id][hash][method id]
// [arguments].
class DSIInterfaceListener : public DSIListener {
public:
    uint32_t getEventId() const { return m_EventId; }

protected:
    DSIInterfaceListener(int32_t instanceId, uint32_t listenerEventBase, int32_t serviceHash, const char* loggerName)
        : DSIListener(instanceId), m_EventId(listenerEventBase | static_cast<uint32_t>(instanceId)),
          m_ServiceHash(serviceHash), m_Logger(loggerName)
    {
    }

    template <class... Args>
    void send(const char* method, int32_t methodId, const Args&... args) const
    {
        sendEvent(m_Logger, m_EventId, m_ServiceHash, method, methodId, args...);
    }

private:
    const uint32_t m_EventId;
    const int32_t m_ServiceHash;
    common::logging::Logger m_Logger;
};

}}}}}
