/*
 * Announces one input, then serves transfers for good: commands are finished with an emptied
 * reply, other transfers go to transmissionDone.
 */
#include "app/media/auxin/AuxTask.h"

namespace qrn { namespace halden2 { namespace media { namespace auxin {

namespace {

const int32_t MSG_INSERTED = 2;

}

AuxTask::AuxTask(const std::string& taskObjectName) : DeviceTask("qrn.halden2.media.AuxTask")
{
    bindTaskEnd(taskObjectName);
}

// The thread must end here, while the object is still an AuxTask, because it runs the overridden
// body.
AuxTask::~AuxTask() { stopAndJoin(); }

void AuxTask::body()
{
    receiveNext();
    common::Message inserted = {MSG_INSERTED, 0, 0, smt_Line};
    post(inserted);
    for (;;) {
        qrn::common::ipc::Transfer* transfer = nextTransfer();
        Command command;
        if (asCommand(transfer, command)) {
            // Nothing is read: every command gets an empty reply.
            command.out.reset();
            finish(command);
        } else if (transfer != nullptr) {
            transmissionDone(transfer);
        }
    }
}

}}}}
