// The queue of status records that a device task sends to the application
// on its task end, one asynchronous send at a time, strictly in posting
// order. The records wait in a MessageRing, which decides which of them get
// a slot: 32 for ordinary records, more for the records a request waits for
// and for the micro-mute (see MessageRing).
// Used on the owning task's thread only: no lock.
#pragma once

#include <cstdint>

#include "app/media/common/task/Message.h"
#include "app/media/common/task/MessageRing.h"
#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class MessageQueue {
public:
    MessageQueue();
    ~MessageQueue() {}

    // Records posted before are sent from now on.
    void setConnection(qrn::common::ipc::Object* connection);
    void post(const Message& message);
    // Posts unless an equal record still waits to be sent: for records that
    // only tell the application to read something again, which it does
    // when it handles the waiting one, after this change too.
    void postCoalesced(const Message& message);
    // True for the queue's own send completion: the slot is freed and the
    // next record goes out.
    bool transmissionDone(const qrn::common::ipc::Transfer* transfer);
    // Whether a record of that kind for that medium still waits to be sent,
    // so that a sender can report a run of events at the pace the
    // application takes them.
    bool holdsUnsent(int32_t kind, int32_t index) const { return m_Ring.holdsUnsent(kind, index, m_Sending); }

    uint16_t getCount() const { return m_Ring.getCount(); }
    bool isSending() const { return m_Sending; }

private:
    void sendNext();

    qrn::common::ipc::Object* m_Connection;
    qrn::common::ipc::Transfer m_Transfer;
    bool m_Sending;
    MessageRing m_Ring;
};

}}}}
