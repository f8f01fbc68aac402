// Plays the application around a network task: the decoder thread with its
// player end and mutex registered as "qrn.media.decoder.player" and
// "qrn.media.decoder.mutex", the connection pair "qrn.media.net.task" /
// "qrn.media.net.app", and the NetworkTask built and started as the
// application's start-up does it. On the application's end it reads every
// Message, answers each micro-mute request {60, 1, 0, 0} at once with
// command 16, sends calls with a 3000 ms limit and, at the end, 2002 one-way.
// Work on the task's own thread (the decoder control) is handed over as
// SyncTasks. The netplay tool and the network task's tests run it; every
// operation is for the thread that built the harness.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/media/common/task/Message.h"
#include "app/media/network/NetworkTask.h"
#include "app/media/network/TaskContext.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {
class DecoderThread;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkTaskHarness {
public:
    static constexpr uint32_t CALL_TIMEOUT_MS = 3000;

    // `audioSink` is handed to the decoder thread (null: no audio output,
    // the decoder paces itself in real time).
    // workLimitMs: the task's work time limit (0: the product's).
    NetworkTaskHarness(qrn::common::ipc::Object* audioSink, bool acceptAllDevices, uint32_t workLimitMs = 0);
    // Ends the task (2002) when it still runs, then the decoder thread.
    ~NetworkTaskHarness();

    NetworkTaskHarness(const NetworkTaskHarness&) = delete;
    NetworkTaskHarness& operator=(const NetworkTaskHarness&) = delete;

    std::vector<qrn::halden2::media::common::Message>& messages() { return m_Messages; }
    // Called for every message as it arrives.
    std::function<void(const qrn::halden2::media::common::Message&)> onMessage;

    // Runs the application's wait loop once for up to `ms`; true when
    // something came.
    bool step(uint32_t ms);
    bool runUntil(const std::function<bool()>& done, uint32_t timeoutMs);
    void runFor(uint32_t ms);

    // A command as a call; false when no reply came in time.
    bool call(int32_t id, const qrn::common::ipc::RpcBuffer& arguments, qrn::common::ipc::RpcBuffer& reply);
    // A reply's bytes as lower-case hex, "-" when it is empty.
    static std::string hexOf(const qrn::common::ipc::RpcBuffer& reply);

    // How a message bears on a command that was answered "pending".
    enum Verdict { Unrelated, Completion, Abort };
    // A browser's command as the HMI sends it: called again after each
    // completion until `pending` no longer holds for the reply, at most 20
    // times, each wait up to 60 s. False with `error` set when no reply or
    // no completion came, or a message judged Abort came first.
    bool callSettled(int32_t id, const qrn::common::ipc::RpcBuffer& arguments,
                     const std::function<bool(const qrn::common::ipc::RpcBuffer&)>& pending,
                     const std::function<Verdict(const qrn::halden2::media::common::Message&)>& judge,
                     qrn::common::ipc::RpcBuffer& reply, std::string& error);
    // A one-way command; false when the task did not take it in time.
    bool send(int32_t id, const qrn::common::ipc::RpcBuffer& arguments);
    // Serves the messages the task has posted so far, then 2002 one-way,
    // then the task thread is joined. False when the task did not take the
    // command (it is then left to the destructor).
    bool stopTask();
    bool isTaskRunning() const { return m_TaskRunning; }

    // Runs `work` on the task's thread and returns once it ran, serving
    // messages meanwhile; false when it did not run within `timeoutMs`.
    bool runOnTask(const std::function<void(TaskContext&, NetworkTask&)>& work, uint32_t timeoutMs = 10000);

private:
    class Job;

    void dispatch(qrn::common::ipc::Transfer* transfer);
    // Until the task's message queue is empty and every message it sent
    // has been served (at most `timeoutMs`).
    void flushMessages(uint32_t timeoutMs);

    qrn::common::ipc::Object* m_DecoderEnd;
    qrn::common::ipc::Object* m_PlayerEnd;
    qrn::common::ipc::Object* m_Semaphore;
    // The handles the task's decoder control uses (it does not own them).
    qrn::common::ipc::Object* m_ControlConnection;
    qrn::common::ipc::Object* m_ControlSemaphore;
    std::unique_ptr<qrn::halden2::media::decoder::DecoderThread> m_Decoder;
    qrn::common::ipc::Object* m_TaskEnd;
    qrn::common::ipc::Object* m_AppEnd;
    std::unique_ptr<NetworkTask> m_Task;
    bool m_TaskRunning;
    qrn::common::ipc::Transfer m_AppTransfer;
    uint8_t m_Record[qrn::halden2::media::common::Message::WIRE_SIZE];
    std::vector<qrn::halden2::media::common::Message> m_Messages;
    qrn::common::ipc::Object* m_JobDone;
    qrn::common::ipc::Transfer m_JobDoneTransfer;
    uint32_t m_JobsDone;
};

}}}}
