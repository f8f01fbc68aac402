// The state of the renderers the HMI remote-controls: once a second (after
// the previous poll has finished) a RendererPollTask asks every renderer of
// the renderer list for its position and current track, merges in what the
// renderer's LastChange events told, writes the result into the renderer's
// kept status and posts message 2101 when anything changed. Command 2110
// reads one renderer's kept status. The network task owns one, starts it
// with its loop, offers it every woken transfer and stops it at the end;
// everything here but the poll task's work step runs on the task thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/network/RendererStatus.h"
#include "app/media/network/TaskContext.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace common {
class MessageQueue;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class FailureReporter;
class RendererInstance;
class RendererList;
class TaskRunner;

class TabletStatusHandler : private qrn::media::common::Loggable {
public:
    static constexpr uint32_t POLL_INTERVAL_MS = 1000;
    static constexpr int32_t MSG_RENDERER_STATUS_CHANGED = 2101;

    TabletStatusHandler(const std::string& name, RendererList& renderers, TaskRunner& runner,
                        qrn::halden2::media::common::MessageQueue& queue, const FailureReporter& reporter);
    ~TabletStatusHandler() override;
    TabletStatusHandler(const TabletStatusHandler&) = delete;
    TabletStatusHandler& operator=(const TabletStatusHandler&) = delete;

    // Arms the one-shot timer for the next poll.
    void start();
    // True when the transfer was the timer's; a poll is then posted (or,
    // without renderers, the timer re-armed).
    bool check(TaskContext& context, const qrn::common::ipc::Transfer* transfer);
    void stop();
    // Command 2110: int32 index in the renderer list; an empty reply for
    // an index without a renderer.
    void queryStatus(TaskContext& context, qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out);

    // The reply of 2110 for a renderer's kept status; clears the status's
    // changed bits afterwards, so the next query reports only what changed
    // since.
    static void writeStatus(qrn::common::ipc::RpcBuffer& out, const std::string& id, RendererStatus& kept);
    // One renderer's poll on the worker: position, length and current
    // track into `status`; a fault is logged and reported, and leaves the
    // values it did not reach.
    static void pollRenderer(RendererInstance& renderer, RendererStatus& status, const FailureReporter& reporter,
                             qrn::media::common::Loggable& logger);

private:
    class RendererPollTask;

    RendererList& m_Renderers;
    TaskRunner& m_Runner;
    qrn::halden2::media::common::MessageQueue& m_Queue;
    const FailureReporter& m_Reporter;
    qrn::common::ipc::Object* m_Timer;
    qrn::common::ipc::Transfer m_Transfer;
};

}}}}
