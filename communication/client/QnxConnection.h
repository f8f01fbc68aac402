// The connection to the communication manager over its named channel, the
// transport in use on the unit. Every message starts with an 8-byte header
// (type, reserved, value; little-endian): an init request once, a send per
// outgoing event (value: payload length), and receive requests (value: the
// capacity of the reply buffer), which the manager holds until an event for
// this client is there and answers with the event's length and bytes, or
// with a positive status giving the capacity the next event needs.
//
// The receive thread is the client's transport thread; a lost channel ends
// it with a log line and is not reported to the client.
#pragma once

#include <atomic>
#include <string>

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

    // Opens the channel, performs the init exchange and starts the receive
    // thread; throws ConnectException when either fails.
    QnxConnection(IReceiveCallback& callback, const common::logging::Logger& logger, const std::string& channelName,
                  bool global);
    ~QnxConnection() override;

    bool send(const uint8_t* data, uint32_t length) override;
    void run() override;

    // The capacity announced in the next receive request.
    uint32_t getCapacity() const { return m_Capacity; }

private:
    // Asks for the next event; false when the thread must end.
    bool receiveOne();
    void grow(uint32_t capacity);

    QnxChannel m_Channel;
    std::atomic<bool> m_Running{false};
    uint8_t* m_ReceiveBuffer = nullptr;
    std::atomic<uint32_t> m_Capacity{c_InitialCapacity};
};

}}}
