// The AUX-in task (device 2): stands for the unit's analogue line input. It
// reports the input once, at thread start, as a medium that is always
// present (Inserted, medium type smt_Line) and answers every command with an
// empty reply without acting on it; the audio never passes this process.
// Main builds it after the CD task and starts it.
#pragma once

#include <string>

#include "app/media/common/task/DeviceTask.h"

namespace qrn { namespace halden2 { namespace media { namespace auxin {

class AuxTask : public common::DeviceTask {
public:
    static constexpr int32_t smt_Line = 4;

    // Binds to "qrn.media.aux.task" (another name for tests and tools).
    explicit AuxTask(const std::string& taskObjectName = "qrn.media.aux.task");
    ~AuxTask() override;

private:
    void body() override;
};

}}}}
