// Holds the task end of a source whose device task is not part of the
// process: a thread with the task's name that answers every command of the
// application (or of a peer) with an empty reply, releases every one-way
// send, sends no status message, and logs each command at level 1 as
// "idle DEV send|call COMMAND". Start-up puts one on each such task end, so
// that the application's connection to it stays healthy. It runs until the
// process ends.
#pragma once

#include <string>

#include "common/ipc/Object.h"
#include "common/system/Thread.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace process {

class IdleTask : public qrn::common::system::Thread, public qrn::media::common::Loggable {
public:
    // Device tasks run on this much stack.
    static constexpr size_t STACK_SIZE = 32768;

    // `taskName` as "qrn.media.sd1"; `device` the short name in the log
    // ("sd1"); `taskEnd` the registered task end (a handle of our own).
    IdleTask(const std::string& taskName, const std::string& device, qrn::common::ipc::Object* taskEnd);

    void run() override;

private:
    std::string m_Device;
    qrn::common::ipc::Object* m_TaskEnd;
};

}}}}
