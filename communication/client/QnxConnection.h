// The connection to the communication manager over its named channel, the
// transport in use on the unit. Every message starts with an 8-byte header
// (type, reserved, value; little-endian): an init request once, a send per
// outgoing event (value: payload length), and receive requests (value: the
// capacity of the reply buffer), which the manager holds until an event for
// this client is there and answers with the event's length and bytes, or
// with a positive status giving the capacity the next event needs.
//
// Messages to another process cost a round trip each, so neither side waits
// for one answer before the next message: send() queues the event and the
// send thread keeps up to c_SendWindow send messages on their way (a status
// the manager refuses one with is logged, as the TCP transport does), and
// the receive thread keeps several receive requests with the manager once
// events flow (one at first, twice as many after each event, up to
// c_ReceiveWindow; a manager that holds fewer answers the extra ones with
// -EBUSY and the window stays at what it holds). The manager answers the
// requests in the order they came, so events arrive in order.
//
// While the owner is backed up (IReceiveCallback::isBackedUp: it holds too
// many events it has not handled), no new receive requests go out until it
// has caught up (ownerCaughtUp), but one a second, so that the manager,
// which passes the unit's own events and its pings first, still reaches the
// owner: a flood then waits at the manager, which holds its sender back,
// instead of in this process.
//
// The receive thread is the client's transport thread. When the manager
// drops the connection or goes away, it connects again, at once and then
// after pauses that double from c_ReconnectFirstMs up to c_ReconnectMaxMs,
// and reports connectionRestored() to the owner before the first event on
// the new connection. Events sent meanwhile are dropped: one line says so
// when it begins, one how many when the connection is back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/system/Thread.h"
#include "communication/client/Connection.h"
#include "communication/client/QnxChannel.h"

namespace qrn { namespace communication { namespace client {

class QnxConnection : public Connection, public common::system::Thread {
public:
    enum MessageType : uint16_t {
        mt_Receive = 0,
        mt_Send = 1,
        mt_Init = 2,
    };
    static constexpr uint32_t c_HeaderSize = 8;
    static constexpr uint32_t c_InitialCapacity = 32768;
    // How long start-up waits for the manager to take the connection and the
    // init request; a manager that does not answer fails the connect.
    static constexpr uint32_t c_ConnectTimeoutMs = 5000;
    // Send messages on their way at once.
    static constexpr size_t c_SendWindow = 256;
    // Bytes of events send() queues before it waits for the manager, as a
    // MsgSend waits for a manager that does not answer.
    static constexpr size_t c_MaxQueuedBytes = 4 * 1024 * 1024;
    // Receive requests held by the manager at most, and the reply memory
    // they may take together (a single request may take more): half of
    // what the IPC layer lets a peer leave unread before it drops the
    // connection (8 MiB), which answers to all of them at once would pass.
    static constexpr size_t c_ReceiveWindow = 256;
    static constexpr size_t c_ReceiveWindowBytes = 4 * 1024 * 1024;
    // How long the destructor lets queued events reach the manager.
    static constexpr uint32_t c_DrainMs = 1000;
    // The pauses between tries to connect again.
    static constexpr uint32_t c_ReconnectFirstMs = 100;
    static constexpr uint32_t c_ReconnectMaxMs = 2000;
    // While the owner is backed up: how often one receive request goes out
    // all the same.
    static constexpr uint32_t c_BackedUpRequestMs = 1000;

    // Opens the channel, performs the init exchange and starts the receive
    // and send threads; throws ConnectException when either fails.
    QnxConnection(IReceiveCallback& callback, const common::logging::Logger& logger, const std::string& channelName,
                  bool global);
    ~QnxConnection() override;

    bool send(const uint8_t* data, uint32_t length) override;
    // Done when the manager has answered every queued send, or the sender
    // stopped.
    bool flush(uint32_t timeoutMs) override;
    void ownerCaughtUp() override;
    void run() override;

    // The capacity announced in the next receive request.
    uint32_t getCapacity() const { return m_Capacity; }

private:
    class SendThread : public common::system::Thread {
    public:
        explicit SendThread(QnxConnection& connection)
            : Thread("qrn.communication.comclient.qnx.send"), m_Connection(connection) {}
        void run() override { m_Connection.runSender(); }

    private:
        QnxConnection& m_Connection;
    };
    struct Receive {
        QnxChannel::Call call;
        uint32_t capacity = 0;
    };
    using Receives = std::deque<std::unique_ptr<Receive>>;
    using Calls = std::deque<std::unique_ptr<QnxChannel::Call>>;

    void runSender();
    // Starts queued events while the window has room; false when the
    // channel is gone.
    bool startQueued(Calls& inFlight, Calls& spare);
    // Handles the manager's answer to a send (false: not one of ours);
    // `open` turns false when the manager is gone.
    bool sent(common::ipc::Transfer& done, Calls& inFlight, Calls& spare, bool& open);
    void stopSender();

    // Starts the send thread, sends accepted from then on.
    void startSender();

    // Keeps the receive window full; false when the connection is lost.
    bool fillReceives(Receives& inFlight, Receives& spare);
    // The receive requests to keep with the manager now.
    size_t receiveWindow(const Receives& inFlight);
    // Handles the answer to a receive request; false when the connection is
    // lost.
    bool received(Receive& receive, size_t stillInFlight);
    // After a lost connection: stops the sender, withdraws the receive
    // requests and connects again, pausing between tries; false when the
    // connection ends meanwhile.
    bool reconnect(Receives& inFlight, common::ipc::Transfer& stop, common::ipc::Transfer& caughtUp);
    // ipc::wait of the receive thread: the owner's caught-up signal only
    // ends the wait (it is armed again at once and not returned).
    size_t awaitCompletions(common::ipc::Transfer** done, size_t max, uint32_t timeoutMs,
                            common::ipc::Transfer& caughtUp);
    // One try: a new channel with the init exchange done, or null.
    std::unique_ptr<QnxChannel> openChannel(const char*& failure);

    const std::string m_ChannelName;
    const bool m_Global;
    // Replaced by the receive thread when it connects again, while the
    // sender is stopped; the mutex guards the exchange against close.
    std::unique_ptr<QnxChannel> m_Channel;
    std::mutex m_ChannelMutex;
    std::atomic<bool> m_Running{false};
    std::atomic<uint32_t> m_Capacity{c_InitialCapacity};
    size_t m_ReceiveWindow = 1;                 // receive thread only
    size_t m_ReceiveLimit = c_ReceiveWindow;    // what the manager holds; receive thread only
    std::chrono::steady_clock::time_point m_BackedUpRequest;   // receive thread only
    int m_LostStatus = 0;                       // receive thread only
    uint64_t m_Refused = 0;                     // send thread only: refusals not logged yet

    std::mutex m_SendMutex;
    std::condition_variable m_SendChanged;
    std::deque<std::vector<uint8_t>> m_SendQueue;   // guarded by m_SendMutex
    size_t m_QueuedBytes = 0;                       // guarded by m_SendMutex
    size_t m_SendsInFlight = 0;                     // guarded by m_SendMutex
    int m_SendWaiters = 0;                          // guarded by m_SendMutex
    bool m_Sending = true;                          // guarded by m_SendMutex
    uint64_t m_DroppedAway = 0;                     // sends while the manager was away; guarded by m_SendMutex
    common::ipc::Object* m_SendWake = nullptr;      // counts queued events
    common::ipc::Object* m_StopWake = nullptr;      // released once, when the connection ends
    common::ipc::Object* m_CaughtUpWake = nullptr;  // released when the owner caught up
    std::unique_ptr<SendThread> m_SendThread;
};

}}}
