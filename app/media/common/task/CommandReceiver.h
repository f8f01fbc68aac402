// The task end of a device task's command connection: receives one command
// at a time into a 4096-byte buffer and hands it over as a pair of buffers,
// the command's bytes and the rest of the buffer, where the handler builds
// its reply in place. reply() answers a call, releases a one-way sender and
// arms the next receive. Used on the owning task's thread only: no lock.
#pragma once

#include <cstdint>

#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class CommandReceiver {
public:
    static constexpr uint32_t BUFFER_SIZE = 4096;

    CommandReceiver();
    ~CommandReceiver() {}

    void setConnection(qrn::common::ipc::Object* connection);
    // Arms the receive over the whole buffer.
    void receiveNext();
    // False for another component's transfer. For its own: `in` reads the
    // received bytes, `out` writes behind them.
    bool getCommand(const qrn::common::ipc::Transfer* transfer, qrn::common::ipc::RpcBuffer& in,
                    qrn::common::ipc::RpcBuffer& out);
    // Ends the current command (answering a call with out's bytes) and arms
    // the next receive. A reply that did not fit the rest of the buffer goes
    // back empty, as from a task without an answer: the bytes behind its
    // last whole item are left over from earlier commands, never the reply.
    // False then.
    bool reply(qrn::common::ipc::RpcBuffer& out);
    // Ends the current command unanswered (a waiting caller's call fails at
    // once) and arms the next receive.
    void withdraw();

private:
    qrn::common::ipc::Object* m_Connection;
    qrn::common::ipc::Transfer m_Transfer;
    uint8_t m_Buffer[BUFFER_SIZE];
};

}}}}
