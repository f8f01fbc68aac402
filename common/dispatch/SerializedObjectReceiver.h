// Keeps an asynchronous receive armed on an IPC object, turns every received
// message into an object of type T through a Serializer and hands it to its
// listener, on the thread that started it, from its dispatch loop. The
// application's device connections receive the tasks' status records this
// way. An exception from the serializer or the listener is logged
// ("<method>: ignoring exception from callback") and receiving goes on.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/dispatch/EventListener.h"
#include "common/dispatch/Serializer.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/logging/Logger.h"

namespace qrn { namespace common { namespace dispatch {

template <class T>
class SerializedObjectReceiver : public ITransmissionCallback, private props::Uncopyable {
public:
    using Listener = EventListener<std::unique_ptr<T>>;

    // Receives on `source` into the caller's buffer of `size` bytes.
    SerializedObjectReceiver(ipc::Object* source, Serializer<T>* serializer, void* buffer, uint32_t size)
        : m_Source(source), m_Serializer(serializer), m_Buffer(buffer), m_Size(size), m_Transmission(this)
    {
    }
    ~SerializedObjectReceiver() override { stop(); }

    void setListener(Listener* listener) { m_Listener = listener; }
    // Arms the receive on the calling thread.
    bool start()
    {
        m_Stopped = false;
        return arm();
    }
    void stop()
    {
        m_Stopped = true;
        m_Transmission.cancel();
    }

    bool transmissionSignaled(ipc::Transfer& transfer) override
    {
        if (transfer.getStatus() == ipc::Transfer::Finished || transfer.isCall()) {
            handle(transfer);
        }
        if (transfer.isCall()) {
            // Nothing to answer: release a caller at once.
            m_Source->reply(transfer, nullptr, 0);
        }
        if (!m_Stopped) {
            arm();
        }
        return true;
    }

private:
    bool arm()
    {
        m_Transfer.init(m_Buffer, m_Size);
        return m_Transmission.asynchronousReceive(m_Source, m_Transfer);
    }

    void handle(ipc::Transfer& transfer)
    {
        static logging::Logger logger("qrn.common.dispatch");
        if (!m_Serializer) {
            logger << logging::LogLevel::ERROR << "SerializedObjectReceiver::transmissionSignaled: no serializer!";
            return;
        }
        try {
            ipc::RpcBuffer in(transfer.getData(), transfer.getSize(), transfer.getLength());
            std::unique_ptr<T> object = m_Serializer->deserialize(in);
            if (object && m_Listener) {
                m_Listener->handleEvent(std::move(object));
            }
        } catch (...) {
            logger << logging::LogLevel::ERROR
                   << "SerializedObjectReceiver::transmissionSignaled: ignoring exception from callback";
        }
    }

    ipc::Object* m_Source;
    Serializer<T>* m_Serializer;
    Listener* m_Listener = nullptr;
    void* m_Buffer;
    uint32_t m_Size;
    bool m_Stopped = false;
    ipc::Transfer m_Transfer;
    BaseAsyncTransmission m_Transmission;
};

}}}
