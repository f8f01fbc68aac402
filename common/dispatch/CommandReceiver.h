// Receives command RpcBuffers on an IPC object into the caller's buffer and
// hands each to the current CommandProcessor, on the thread that started it,
// from its dispatch loop. The reply is built in place behind the command; a
// call gets it back (empty when the processor did not handle the command), a
// one-way send gets nothing. While no processor is set, a received command
// waits (and with it its sender) until one is set.
#pragma once

#include <cstdint>

#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/ipc/CommandProcessor.h"
#include "common/ipc/Object.h"

namespace qrn { namespace common { namespace dispatch {

class CommandReceiver : public ITransmissionCallback, private props::Uncopyable {
public:
    CommandReceiver(ipc::Object* connection, void* buffer, uint32_t size);
    ~CommandReceiver() override;

    // Arms the receive on the calling thread.
    void start();
    void stop();
    void setCommandProcessor(ipc::CommandProcessor* processor);
    ipc::CommandProcessor* getCommandProcessor() const { return m_Processor; }

    bool transmissionSignaled(ipc::Transfer& transfer) override;

private:
    void arm();
    void execute(ipc::Transfer& transfer);

    ipc::Object* m_Connection;
    uint8_t* m_Buffer;
    uint32_t m_Size;
    ipc::CommandProcessor* m_Processor = nullptr;
    bool m_Held = false;
    bool m_Stopped = true;
    ipc::Transfer m_Transfer;
    BaseAsyncTransmission m_Transmission;
};

}}}
