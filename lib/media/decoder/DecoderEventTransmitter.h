// Sends the decoder's 32-bit status events to its clients, one asynchronous
// 4-byte transfer at a time, with up to eight events waiting. A waiting event
// of the same class is replaced by the newer one (which moves to the end), so
// a slow client misses intermediate positions rather than the latest state;
// ds_Stopped(sf_EndOfTrack), the event 0, never replaces anything. Used on the
// decoder thread only; completions arrive through its dispatch loop.
#pragma once

#include <cstdint>

#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/dispatch/ITransmissionCallback.h"
#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace media { namespace decoder {

class DecoderEventTransmitter : public qrn::common::dispatch::ITransmissionCallback {
public:
    static constexpr uint32_t QUEUE_SIZE = 8;

    // Takes over the handle `target` (unlinked on destruction).
    explicit DecoderEventTransmitter(qrn::common::ipc::Object* target);
    ~DecoderEventTransmitter() override;

    // Queues the event by the replacement rule and sends it when the
    // connection is free.
    void sendEvent(int32_t event);

    bool transmissionSignaled(qrn::common::ipc::Transfer& transfer) override;

    DecoderEventTransmitter(const DecoderEventTransmitter&) = delete;
    DecoderEventTransmitter& operator=(const DecoderEventTransmitter&) = delete;

private:
    void enqueue(int32_t event);
    void transmit();

    qrn::common::ipc::Object* m_Target;
    qrn::common::dispatch::BaseAsyncTransmission m_Transmission;
    qrn::common::ipc::Transfer m_Transfer;
    int32_t m_Sending = 0;
    int32_t m_Queue[QUEUE_SIZE] = {};
    uint32_t m_Queued = 0;
};

}}}
