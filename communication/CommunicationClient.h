// The process's single client of the communication manager. It owns the one
// connection (QNX channel or TCP), serialises and sends outgoing events,
// keeps the routing table of which delivery queues want which event ids and
// announces subscriptions to the manager, copies every incoming event once
// into a shared buffer for the queues that want it, answers the manager's
// watchdog ping itself and reports queues whose receivers are too slow.
//
// The events its queues hold are bounded: past c_MaxHeldEvents or
// c_MaxHeldBytes not yet handled, the client is backed up and its transport
// takes no more for now (they wait at the manager instead). When the
// transport connects again after the manager dropped it or restarted, the
// client registers its name again and subscribes every id a queue wants.
//
// Lock order: a queue's observer lock, then the routing mutex, then a queue's
// FIFO lock. The send mutex is taken alone; the routing mutex is never held
// while sending.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/Logger.h"
#include "common/system/Mutex.h"
#include "communication/ComClientQueue.h"
#include "communication/ICommunicationClient.h"
#include "communication/client/Connection.h"
#include "communication/client/IReceiveCallback.h"

namespace qrn { namespace communication {

class QrnEventSerializer;

class CommunicationClient : public ICommunicationClient, public client::IReceiveCallback {
public:
    // Watchdog timeouts by class, in seconds; classes above 3 get 30 s.
    static const uint32_t c_WatchdogSeconds[4];
    static constexpr uint32_t c_InitialSendCapacity = 8192;
    // Events, and their bytes, that the queues may hold before the client
    // takes no more from the transport.
    static constexpr size_t c_MaxHeldEvents = 1024;
    static constexpr size_t c_MaxHeldBytes = 8 * 1024 * 1024;

    // The single client, made on first use.
    static CommunicationClient* getInstance();
    static void destroyInstance();

    // A client of its own (tests, benchmarks, tools with several clients);
    // the process uses getInstance. Reads QRN_COMCLIENT_WATCHDOG.
    explicit CommunicationClient(QrnEventSerializer* registry = nullptr);
    ~CommunicationClient() override;

    void connect(const char* name, const char* address, bool startServer) override;
    IComClientQueue* getQueue(const std::string& name, uint32_t watchdogClass) override;
    bool send(const event::QrnEventPtr& event) override;
    bool registerObserver(IComReceive* receiver, const std::vector<uint32_t>& eventIds) override;
    bool registerObserver(IComReceive* receiver, const uint32_t* eventIds, int32_t count) override;
    bool unregisterObserver(IComReceive* receiver) override;
    bool flush(uint32_t timeoutMs) override;

    void receive(const uint8_t* data, uint32_t length) override;
    void connectionLost() override;
    void connectionRestored() override;
    bool isBackedUp() const override;

    // For the delivery queues.
    bool subscribe(ComClientQueue& queue, const std::vector<uint32_t>& eventIds);
    bool unsubscribe(ComClientQueue& queue, const std::vector<uint32_t>& eventIds);
    void removeQueue(ComClientQueue& queue);
    // A queue took an event of `length` bytes in, or is done with one.
    void held(uint32_t length);
    void handled(uint32_t length);
    void reportWatchdog(const std::string& queueName, uint32_t eventId, uint32_t entered, uint32_t started,
                        uint32_t deadline, uint32_t now);

    // Sends administrative request 1 or 2 (kind 0 sends nothing).
    bool adminRequest(int kind, int32_t number, const std::string& text);

    bool isConnected() const;
    // The timeout a queue of this name and class gets, in milliseconds.
    uint32_t watchdogTimeout(const std::string& name, uint32_t watchdogClass) const;
    const common::logging::Logger& logger() const { return m_Logger; }

protected:
    // The transport for the address; tests put a fake in its place.
    virtual client::Connection* createConnection(const char* address);

private:
    void readWatchdogOverrides();
    bool sendAdmin(uint32_t eventId, const std::vector<uint32_t>& eventIds);
    void answerPing(common::ipc::RpcBuffer& message);
    void route(client::Buffer* buffer);

    std::atomic<client::Connection*> m_Connection{nullptr};   // set once by connect, owned
    std::string m_Name;                                       // given to connect
    std::atomic<size_t> m_HeldEvents{0};
    std::atomic<size_t> m_HeldBytes{0};
    QrnEventSerializer& m_Registry;
    std::mutex m_ConnectMutex;
    std::map<std::string, int32_t> m_WatchdogOverrides;
    std::unique_ptr<uint8_t[]> m_SendBuffer;
    uint32_t m_SendCapacity = c_InitialSendCapacity;
    std::mutex m_SendMutex;
    std::map<uint32_t, std::vector<ComClientQueue*>> m_Routing;
    mutable std::mutex m_RoutingMutex;
    std::unique_ptr<ComClientQueue> m_DefaultQueue;
    std::map<std::string, ComClientQueue*> m_Queues;
    common::logging::Logger m_Logger;

    static CommunicationClient* s_Instance;
    static std::mutex s_InstanceMux;
};

}}
