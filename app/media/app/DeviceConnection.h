// The application's end of the link to one device task (or the network
// task): commands go out as calls (reply within 3000 ms) or one-way sends,
// the task's status messages come in on the main thread's dispatch loop and
// go to MediaApplication::handleMessage. The connection also keeps the
// task's health: failed commands and messages of a medium that is not the
// active one count against it, and a Dead connection stops the main thread's
// watchdog refresh. Callers of call and send hold the application mutex,
// which guards the flags and counters.
#pragma once

#include <cstdint>
#include <memory>

#include "app/media/common/task/Message.h"
#include "common/dispatch/EventListener.h"
#include "common/dispatch/SerializedObjectReceiver.h"
#include "common/dispatch/Serializer.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

enum ConnectionHealth {
    ch_Away = 0,
    ch_Good = 1,
    ch_Weak = 2,
    ch_Dead = 3,
    ch_Crazy = 4,
};

const char* healthName(ConnectionHealth health);

class DeviceConnection : public qrn::common::dispatch::Serializer<common::Message>,
                         public qrn::common::dispatch::EventListener<std::unique_ptr<common::Message>> {
public:
    // Time limit of a call's reply and of a send's hand-over.
    static constexpr uint32_t TIMEOUT_MS = 3000;

    explicit DeviceConnection(int32_t deviceId);
    ~DeviceConnection() override;
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    // Stores owner and object and arms the receive on the calling thread
    // (the main thread). A null object leaves the connection Away for good.
    void connect(MediaApplication* application, qrn::common::ipc::Object* object);

    // Without an object the reply stays as the caller prepared it; after a
    // failure since the last tick it is emptied without asking the task.
    // True when the task answered.
    bool call(qrn::common::ipc::RpcBuffer& request, qrn::common::ipc::RpcBuffer& reply);
    void send(qrn::common::ipc::RpcBuffer& request);

    ConnectionHealth getHealth() const;
    // The health tick: a failure since the last tick counts once.
    void updateHealth();
    void noteActiveMessage();
    void noteForeignMessage();
    void setResetDone(bool done) { m_ResetDone = done; }
    bool isResetDone() const { return m_ResetDone; }

    int32_t getDeviceId() const { return m_DeviceId; }
    bool isFailed() const { return m_Failed; }
    uint8_t getFailureCount() const { return m_FailureCount; }
    uint8_t getForeignCount() const { return m_ForeignCount; }

    void serialize(qrn::common::ipc::RpcBuffer& buffer, const common::Message& message) override;
    std::unique_ptr<common::Message> deserialize(qrn::common::ipc::RpcBuffer& buffer) override;
    int handleEvent(std::unique_ptr<common::Message> message) override;

private:
    static constexpr uint8_t DEAD_COUNT = 8;
    static constexpr uint8_t CRAZY_COUNT = 3;

    int32_t m_DeviceId;
    qrn::common::ipc::Object* m_Object;
    MediaApplication* m_Application;
    uint8_t m_ReceiveBuffer[common::Message::WIRE_SIZE];
    std::unique_ptr<qrn::common::dispatch::SerializedObjectReceiver<common::Message>> m_Receiver;
    bool m_ResetDone;
    uint8_t m_ForeignCount;
    uint8_t m_FailureCount;
    bool m_Failed;
};

}}}}
