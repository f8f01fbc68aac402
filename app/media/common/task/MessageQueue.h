// The ring of status records that a device task sends to the application on
// its task end, one asynchronous send at a time, strictly in posting order.
// Records are serialised once, when posted, into 32 fixed 16-byte slots; a
// record keeps its slot until its send has completed. With 32 records
// waiting (the one in flight included) further records are dropped silently,
// except the micro-mute record (kind 60): it may use MUTE_RESERVE more slots,
// and when even those are taken it replaces the newest waiting micro-mute
// record, so the application always learns the latest mute state.
// Used on the owning task's thread only: no lock.
#pragma once

#include <cstdint>

#include "app/media/common/task/Message.h"
#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class MessageQueue {
public:
    static constexpr uint16_t RING_SIZE = 32;
    static constexpr uint16_t MUTE_RESERVE = 4;
    static constexpr int32_t KIND_MICRO_MUTE = 60;

    MessageQueue();
    ~MessageQueue() {}

    // Records posted before are sent from now on.
    void setConnection(qrn::common::ipc::Object* connection);
    void post(const Message& message);
    // True for the queue's own send completion: the slot is freed and the
    // next record goes out.
    bool transmissionDone(const qrn::common::ipc::Transfer* transfer);

    uint16_t getCount() const { return m_Count; }
    bool isSending() const { return m_Sending; }

private:
    void sendNext();

    qrn::common::ipc::Object* m_Connection;
    qrn::common::ipc::Transfer m_Transfer;
    bool m_Sending;
    static constexpr uint16_t SLOTS = RING_SIZE + MUTE_RESERVE;

    uint8_t m_Ring[SLOTS][Message::WIRE_SIZE];
    uint16_t m_WriteIndex;
    uint16_t m_ReadIndex;
    uint16_t m_Count;
};

}}}}
