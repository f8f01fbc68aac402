// The application's side of one device task's connection, as the core runs
// it, for the devtask tool and the device-task tests: the connection pair
// and the decoder's connection and semaphore registered under their names
// (build the task after this object), the decoder thread, the task's
// messages collected on the ".app" end, commands sent as calls that wait up
// to 3000 ms or one way, and each micro-mute request {60, 1, 0, 0} answered
// with command 16 150 ms later. Everything runs on the constructing thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/media/common/task/Message.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {
class DecoderThread;
}}}}

namespace qrn { namespace tools { namespace devtask {

class TaskApp {
public:
    static constexpr uint32_t CALL_TIMEOUT_MS = 3000;
    static constexpr uint32_t MUTE_ANSWER_MS = 150;

    // `device` names the pair: "qrn.media.<device>.task" and ".app".
    // `audioSink` goes to the decoder thread (null: no audio output).
    TaskApp(const std::string& device, qrn::common::ipc::Object* audioSink);
    ~TaskApp();
    TaskApp(const TaskApp&) = delete;
    TaskApp& operator=(const TaskApp&) = delete;

    std::string taskObjectName() const { return "qrn.media." + m_Device + ".task"; }
    std::vector<qrn::halden2::media::common::Message>& messages() { return m_Messages; }
    std::function<void(const qrn::halden2::media::common::Message&)> onMessage;
    // Called after every step (the caller's own polling).
    std::function<void()> onStep;

    // A call; `ok` false when no reply came in time.
    qrn::common::ipc::RpcBuffer call(int32_t id, const qrn::common::ipc::RpcBuffer& arguments, bool* ok = nullptr);
    qrn::common::ipc::RpcBuffer callInts(int32_t id, const std::vector<int32_t>& ints = {}, bool* ok = nullptr);
    bool send(int32_t id, const qrn::common::ipc::RpcBuffer& arguments);
    bool sendInts(int32_t id, const std::vector<int32_t>& ints = {});

    // Takes what came within `ms`: messages, the due mute answer.
    void step(uint32_t ms);
    bool runUntil(const std::function<bool()>& done, uint32_t timeoutMs);
    void runFor(uint32_t ms);
    // Position of the first message of `kind` at or after `from`, waiting
    // up to `timeoutMs`; -1 when none came.
    int waitForMessage(int32_t kind, size_t from, uint32_t timeoutMs);

private:
    void take(qrn::common::ipc::Transfer* transfer);

    std::string m_Device;
    qrn::common::ipc::Object* m_DecoderEnd;
    qrn::common::ipc::Object* m_PlayerEnd;
    qrn::common::ipc::Object* m_Semaphore;
    std::unique_ptr<qrn::halden2::media::decoder::DecoderThread> m_Decoder;
    qrn::common::ipc::Object* m_TaskEnd;
    qrn::common::ipc::Object* m_AppEnd;
    qrn::common::ipc::Transfer m_Transfer;
    uint8_t m_Record[qrn::halden2::media::common::Message::WIRE_SIZE];
    std::vector<qrn::halden2::media::common::Message> m_Messages;
    // Steady-clock milliseconds when command 16 is due; 0 for none.
    int64_t m_MuteDue;
};

}}}
