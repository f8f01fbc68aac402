/*
 * Waits for transfers on one task end and answers each command without acting on it, so callers
 * are not left waiting. The loop has no exit.
 */
#include "app/media/process/IdleTask.h"

#include "app/media/common/task/CommandReceiver.h"
#include "common/ipc/Ipc.h"
#include "tools/taskdouble/CommandPrinter.h"

namespace qrn { namespace halden2 { namespace media { namespace process {

namespace ipc = qrn::common::ipc;

namespace {
const int LOG_NOTE = 1;
}

IdleTask::IdleTask(const std::string& taskName, const std::string& device, ipc::Object* taskEnd)
    : Thread(taskName), Loggable("qrn.media.idle"), m_Device(device), m_TaskEnd(taskEnd)
{
}

void IdleTask::run()
{
    common::CommandReceiver receiver;
    receiver.setConnection(m_TaskEnd);
    // Needs the connection set above, and comes before the first wait.
    receiver.receiveNext();
    for (;;) {
        ipc::Transfer* transfer = ipc::wait(ipc::WAIT_FOREVER);
        ipc::RpcBuffer in;
        ipc::RpcBuffer out;
        // A null transfer, or one that yields no command, is neither logged nor answered here.
        if (!transfer || !receiver.getCommand(transfer, in, out)) {
            continue;
        }
        logLevel(LOG_NOTE, "idle %s %s %s", m_Device.c_str(), transfer->isCall() ? "call" : "send",
                 qrn::tools::CommandPrinter::print(in.getData(), in.getSize()).c_str());
        // Nothing in this loop writes to `out`.
        receiver.reply(out);
    }
}

}}}}
