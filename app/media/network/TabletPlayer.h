// Remote control of a renderer of the renderer list (commands 2102 to 2109):
// each command becomes a fire-and-forget Task that finds the renderer (and,
// for 2109, the media server) on the network task's thread and sends one
// SOAP action or a short fixed sequence of them on the network worker. The
// player keeps no state and reports nothing back: failures are logged and
// counted against the devices; what the renderer did shows in its status
// (TabletStatusHandler). The network task owns one and calls the handlers
// on its thread; it replies to each command with an empty reply.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/network/TaskContext.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace common {
class MessageQueue;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class FailureReporter;
class RendererList;
class ServerList;
class TaskRunner;

class TabletPlayer : private qrn::media::common::Loggable {
public:
    TabletPlayer(const std::string& name, RendererList& renderers, ServerList& servers, TaskRunner& runner,
                 qrn::halden2::media::common::MessageQueue& queue, const FailureReporter& reporter);

    // `in` stands after the command id; each reads the renderer id text
    // first.
    void handlePause(TaskContext& context, qrn::common::ipc::RpcBuffer& in);
    void handlePlay(TaskContext& context, qrn::common::ipc::RpcBuffer& in);
    void handleSetVolume(TaskContext& context, qrn::common::ipc::RpcBuffer& in);
    void handleSetPlaySpeed(TaskContext& context, qrn::common::ipc::RpcBuffer& in);
    void handleSetMode(TaskContext& context, qrn::common::ipc::RpcBuffer& in);
    void handleAdvance(TaskContext& context, qrn::common::ipc::RpcBuffer& in);
    void handleSetEntry(TaskContext& context, qrn::common::ipc::RpcBuffer& in);

    // The AVTransport play mode of an HMI play-mode code; null for codes
    // without one.
    static const char* playModeText(int32_t code);
    // The track a jump by `count` lands on: ((count + track - 1) mod
    // tracks) + 1 with a modulo that is never negative; 1 when either
    // number is 0.
    static uint32_t advanceTarget(int32_t count, uint32_t track, uint32_t tracks);
    // The volume for `value` thousandths of `maximum`, added to `current`
    // when relative, clamped to 0..maximum; `unclamped` gets the sum.
    static uint16_t volumeTarget(int32_t value, uint16_t maximum, bool relative, uint16_t current,
                                 int32_t* unclamped = nullptr);
    // "dlna-playcontainer://" with the server's UDN, the ContentDirectory's
    // serviceId, container id, item id (each percent-encoded) and index.
    static std::string playContainerUri(const std::string& udn, const std::string& serviceId,
                                        const std::string& containerId, const std::string& itemId, uint32_t index);

private:
    class BaseFireAndForgetTask;
    class PauseTask;
    class PlayTask;
    class SetVolumeTask;
    class SetModeTask;
    class AdvanceTrackTask;
    class SetEntryTask;

    RendererList& m_Renderers;
    ServerList& m_Servers;
    TaskRunner& m_Runner;
    [[maybe_unused]] qrn::halden2::media::common::MessageQueue& m_Queue;
    const FailureReporter& m_Reporter;
};

}}}}
