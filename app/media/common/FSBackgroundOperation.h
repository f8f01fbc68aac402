// The common interface of the file-system player's slow jobs (reading
// folders, indexing, track changes, tag reading, clean-up). The player picks
// one job at a time by a fixed priority; the job's performOperation runs one
// short step on the device task's worker, and its finishOperation completes
// that step on the task thread, where it may post messages. A step keeps in
// the job whatever it needs; performOperation never touches the message sink
// and finishOperation never does slow work.
#pragma once

#include "app/media/common/task/MessageQueue.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSPlayer;

class FSBackgroundOperation {
public:
    explicit FSBackgroundOperation(FSPlayer& owner) : m_Owner(owner) {}
    virtual ~FSBackgroundOperation() {}

    FSBackgroundOperation(const FSBackgroundOperation&) = delete;
    FSBackgroundOperation& operator=(const FSBackgroundOperation&) = delete;

    // Task thread: whether the job has something to do.
    virtual bool isActive() = 0;
    // Worker: one step.
    virtual void performOperation() = 0;
    // Task thread: completes the step.
    virtual void finishOperation(MessageQueue& messageSink) = 0;

protected:
    FSPlayer& m_Owner;
};

}}}}
