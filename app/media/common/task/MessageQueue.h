// The ring of status records that a device task sends to the application on
// its task end, one asynchronous send at a time, strictly in posting order.
// Records are serialised once, when posted, into 32 fixed 16-byte slots; a
// record keeps its slot until its send has completed. With 32 records
// waiting (the one in flight included) further records are dropped silently.
// Used on the owning task's thread only: no lock.
#pragma once

#include <cstdint>

#include "app/media/common/task/Message.h"
#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class MessageQueue {
public:
    static const uint16_t RING_SIZE = 32;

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
    uint8_t m_Ring[RING_SIZE][Message::WIRE_SIZE];
    uint16_t m_WriteIndex;
    uint16_t m_ReadIndex;
    uint16_t m_Count;
};

}}}}
