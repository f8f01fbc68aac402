// The status-record queue of MessageQueue for records posted from any thread
// (the Bluetooth task and the Apple-device side of the USB task get their
// events on the communication client's threads). A poster fills a slot and
// releases a counting semaphore under the queue's mutex; the owning task's
// thread waits on the semaphore through its transfer wait and sends the
// records one by one, in posting order. One semaphore count stands for one
// record that took a slot of the MessageRing; a record the ring merges into
// a waiting one or drops releases none.
#pragma once

#include <cstdint>

#include "app/media/common/task/Message.h"
#include "app/media/common/task/MessageRing.h"
#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"
#include "common/system/Mutex.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class MultithreadedMessageQueue {
public:
    MultithreadedMessageQueue();
    ~MultithreadedMessageQueue();

    void setConnection(qrn::common::ipc::Object* connection);
    // Arms the first wait; on the owning thread, once, after setConnection.
    void messageStart();
    // Any thread.
    void post(const Message& message);
    // Owning thread: true for the queue's own wait or send completion.
    bool transmissionSignaled(const qrn::common::ipc::Transfer* transfer);
    void cancel();

private:
    void waitForMessage();
    void sendMessage();

    qrn::common::ipc::Object* m_Connection;
    qrn::common::ipc::Transfer m_SendTransfer;
    qrn::common::ipc::Object* m_Semaphore;
    qrn::common::ipc::Transfer m_WaitTransfer;
    qrn::common::system::Mutex m_Mutex;
    MessageRing m_Ring;
    // The oldest record is being sent: posters leave its slot alone.
    bool m_Sending;
};

}}}}
