// The picture IPC's connection over one named object of the common library.
// The server side (receiveCall, reply, cancelReceive) is what the picture IPC
// provider uses; the client side (send, receive, call, sendAsync) is the
// picture server's and is not used in this process. The named object belongs
// to the picture server: while it is missing, or after its process went away
// (a receive ends in Failure), the connection has no object and looks the
// name up again on each receive, so either side may start first or restart.
#pragma once

#include <cstdint>
#include <string>

#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"
#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace hmi { namespace picserver { namespace ipc {

class IPCBuffer;

class IPCConnection : private common::props::Uncopyable {
public:
    // The receive time-out of the serve loop, also the wait of cancelReceive.
    static constexpr uint32_t RECEIVE_TIMEOUT_MS = 1000;

    explicit IPCConnection(const char* ipcObjectName);
    ~IPCConnection();

    // Server side: waits up to timeoutMs for one request (a call) into data.
    // A receive that timed out stays armed and is waited on again.
    bool receiveCall(void* data, uint32_t size, uint32_t timeoutMs);
    bool receiveCall(IPCBuffer& buffer, uint32_t timeoutMs);
    bool receiveCall(common::ipc::RpcBuffer& buffer, uint32_t timeoutMs);
    // The bytes received by the last successful receiveCall.
    uint32_t getReceivedLength() const { return m_Receive.getLength(); }
    // Answers the request last received.
    bool reply(const void* data, uint32_t size, uint32_t timeoutMs);
    bool reply(IPCBuffer& buffer, uint32_t timeoutMs);
    bool reply(common::ipc::RpcBuffer& buffer, uint32_t timeoutMs);
    // Withdraws an armed receive.
    void cancelReceive();

    // Client side.
    bool send(const void* data, uint32_t size, uint32_t timeoutMs);
    bool send(IPCBuffer& buffer, uint32_t timeoutMs);
    bool receive(void* data, uint32_t size, uint32_t timeoutMs);
    bool receive(IPCBuffer& buffer, uint32_t timeoutMs);
    bool call(const void* sendData, uint32_t sendSize, void* receiveData, uint32_t receiveSize, uint32_t timeoutMs);
    bool call(IPCBuffer& request, IPCBuffer& reply, uint32_t timeoutMs);
    bool sendAsync(const void* data, uint32_t size);

    bool isConnected() const { return mp_ipcObject != nullptr; }

private:
    // Looks the name up; logs the outcome the first time and on changes.
    void connect();
    // Drops the handle of an object whose process went away.
    void disconnect();
    bool checkObject(const char* operation);

    std::string m_Name;
    common::ipc::Transfer m_Send;
    common::ipc::Transfer m_Receive;
    common::ipc::Object* mp_ipcObject;
    bool m_ReceiveArmed;
    bool m_MissingLogged;
    bool m_ReceiveNullLogged;
    common::logging::Logger m_Log;
};

}}}}
