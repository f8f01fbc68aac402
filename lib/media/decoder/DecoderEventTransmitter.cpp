/*
 * Passes events through a small queue into one transfer at a time. sendEvent queues and tries to
 * transmit; if a transfer is under way, its completion calls transmit again, so the queue drains
 * without further calls.
 */
#include "lib/media/decoder/DecoderEventTransmitter.h"

#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderProtocol.h"

namespace qrn { namespace media { namespace decoder {

DecoderEventTransmitter::DecoderEventTransmitter(qrn::common::ipc::Object* target)
    : m_Target(target), m_Transmission(this)
{
}

DecoderEventTransmitter::~DecoderEventTransmitter()
{
    // The pending transfer is cancelled before the handle it uses is unlinked.
    m_Transmission.cancel();
    qrn::common::ipc::unlinkObject(m_Target);
}

void DecoderEventTransmitter::sendEvent(int32_t event)
{
    enqueue(event);
    transmit();
}

void DecoderEventTransmitter::enqueue(int32_t event)
{
    if (event != 0) {
        uint32_t eventClass = decoderEventClass(event);
        for (uint32_t i = 0; i < m_Queued; ++i) {
            if (decoderEventClass(m_Queue[i]) == eventClass) {
                // Closes the gap and appends: A, B, C with a new A becomes B, C, A.
                for (uint32_t j = i; j + 1 < m_Queued; ++j)
                    m_Queue[j] = m_Queue[j + 1];
                m_Queue[m_Queued - 1] = event;
                return;
            }
        }
    }
    // With eight events waiting and none to replace, the new one is dropped.
    if (m_Queued < QUEUE_SIZE)
        m_Queue[m_Queued++] = event;
}

void DecoderEventTransmitter::transmit()
{
    if (m_Queued == 0 || m_Transmission.isBusy())
        return;
    // The asynchronous transfer needs a buffer that stays put while the queue shifts.
    m_Sending = m_Queue[0];
    for (uint32_t j = 0; j + 1 < m_Queued; ++j)
        m_Queue[j] = m_Queue[j + 1];
    --m_Queued;
    m_Transfer.init(&m_Sending, sizeof(m_Sending));
    m_Transmission.asynchronousSend(m_Target, m_Transfer);
}

bool DecoderEventTransmitter::transmissionSignaled(qrn::common::ipc::Transfer&)
{
    transmit();
    return true;
}

}}}
