/*
 * start() arms a receive whose completion comes back through transmissionSignaled(), which runs
 * the command, sends the reply to a call and arms the next receive, so one transfer and one buffer
 * serve command after command. A command that arrives without a processor leaves the receive
 * unarmed and m_Held set; setCommandProcessor() then reposts the same transfer and the cycle
 * resumes.
 */
#include "common/dispatch/CommandReceiver.h"

#include <exception>

#include "common/ipc/RpcBuffer.h"
#include "common/logging/Logger.h"

namespace qrn { namespace common { namespace dispatch {

CommandReceiver::CommandReceiver(ipc::Object* connection, void* buffer, uint32_t size)
    : m_Connection(connection), m_Buffer(static_cast<uint8_t*>(buffer)), m_Size(size), m_Transmission(this)
{
}

CommandReceiver::~CommandReceiver()
{
    stop();
}

void CommandReceiver::start()
{
    m_Stopped = false;
    // A held command still lies in m_Buffer; arming now would let the next one overwrite it.
    if (!m_Held && !m_Transmission.isBusy()) {
        arm();
    }
}

void CommandReceiver::stop()
{
    m_Stopped = true;
    m_Transmission.cancel();
}

void CommandReceiver::setCommandProcessor(ipc::CommandProcessor* processor)
{
    m_Processor = processor;
    if (processor && m_Held) {
        // The waiting command goes through the dispatch loop again.
        m_Held = false;
        m_Transmission.repost(m_Transfer);
    }
}

void CommandReceiver::arm()
{
    m_Transfer.init(m_Buffer, m_Size);
    m_Transmission.asynchronousReceive(m_Connection, m_Transfer);
}

bool CommandReceiver::transmissionSignaled(ipc::Transfer& transfer)
{
    ipc::Transfer::Status status = transfer.getStatus();
    if (status == ipc::Transfer::Finished || status == ipc::Transfer::WantReply) {
        if (!m_Processor) {
            m_Held = true;
            return true;
        }
        execute(transfer);
    }
    // Tested after the command ran, since the processor may have called stop() meanwhile.
    if (!m_Stopped) {
        arm();
    }
    return true;
}

void CommandReceiver::execute(ipc::Transfer& transfer)
{
    uint32_t length = transfer.getLength();
    ipc::RpcBuffer in(m_Buffer, m_Size, length);
    // A 20-byte command in a 64-byte buffer leaves the reply 44 bytes from offset 20, so the
    // command stays readable while the reply is written.
    ipc::RpcBuffer out(m_Buffer + length, m_Size - length);
    bool handled = false;
    try {
        handled = m_Processor->processCommand(in, out);
    } catch (const std::exception& e) {
        static logging::Logger logger("qrn.common.dispatch");
        logger << logging::LogLevel::ERROR << "CommandReceiver: command failed: " << e.what();
    }
    if (transfer.isCall()) {
        // A reply that outgrew its space goes out empty, as after an exception, which leaves
        // handled false.
        uint32_t size = handled && out.fits() ? out.getSize() : 0;
        m_Connection->reply(transfer, out.getData(), size);
    }
}

}}}
