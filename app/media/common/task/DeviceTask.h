// The frame that the state-function device tasks (CD, SD, AUX) share: the
// task thread with its message queue and command receiver bound to one IPC
// end, the single wait for every transfer of the thread, and the command
// record that a state function handles and replies to exactly once.
//
// The unit never stops a task. Tools and tests do: shutdown() (any thread)
// makes the task's next wait leave the state functions, after which the
// task's cleanUp() runs on its own thread and run() returns. A concrete task
// calls stopAndJoin() first in its destructor, before its members go.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/common/task/CommandReceiver.h"
#include "app/media/common/task/MessageQueue.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"
#include "common/system/Thread.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class DeviceTask : public qrn::common::system::Thread, public MessageQueue, public CommandReceiver {
public:
    // One received command: its id, the rest of its bytes, and the reply
    // being built behind them.
    struct Command {
        int32_t id = 0;
        qrn::common::ipc::RpcBuffer in;
        qrn::common::ipc::RpcBuffer out;
    };

    explicit DeviceTask(const std::string& threadName);
    ~DeviceTask() override;

    void run() override;
    // Any thread: ends the task at its next wait.
    void shutdown();

protected:
    // The task's state functions; returns only by the stop.
    virtual void body() = 0;
    // Task thread, after the stop: leaves nothing running (worker, timers).
    virtual void cleanUp() {}

    // Resolves the task end by name and binds queue and receiver to it.
    bool bindTaskEnd(const std::string& taskObjectName);
    // The thread's next completed transfer; leaves the state functions when
    // the stop was asked for.
    qrn::common::ipc::Transfer* nextTransfer(uint32_t timeoutMs = qrn::common::ipc::WAIT_FOREVER);
    // True when the transfer is a command; then `command` holds it.
    bool asCommand(qrn::common::ipc::Transfer* transfer, Command& command);
    // Replies (a call gets `out`) and re-arms the receive.
    void finish(Command& command) { reply(command.out); }
    void stopAndJoin();
    bool stopping() const { return m_Stopping; }

private:
    struct Stop {};

    qrn::common::ipc::Object* m_TaskEnd;
    qrn::common::ipc::Object* m_StopSignal;
    qrn::common::ipc::Transfer m_StopTransfer;
    bool m_Stopping;
};

}}}}
