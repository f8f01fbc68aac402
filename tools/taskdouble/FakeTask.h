// A stand-in for a device task on its task end, for the application's tests
// and the appcore tool: it registers the device's connection pair under the
// names main registers ("qrn.media.cd.task" / "qrn.media.cd.app" and their
// siblings), runs a thread that takes commands with a CommandReceiver and
// sends status messages through a MessageQueue, and answers each command id
// as scripted: with fixed bytes, "pending" and then a completion message
// followed by the ready bytes, silently (the caller times out), or refused
// (the call is withdrawn unanswered and fails at once); unscripted commands
// get an empty reply. Every command is recorded; messages are posted on
// request or when a given command arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/media/common/task/Message.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace tools {

class FakeTask {
public:
    // One command as the task got it.
    struct Command {
        uint32_t tick = 0;  // Clock tick when it arrived
        bool call = false;
        std::vector<uint8_t> bytes;
        int32_t id() const;
    };

    // `device` is the short name ("cd", "aux", "sd1", "sd2", "bt", "usb1",
    // "usb2", "net"); `registerFlags` as for registerNamedObject.
    // Throws std::runtime_error when the names cannot be registered.
    explicit FakeTask(const std::string& device, int registerFlags = 0);
    ~FakeTask();
    FakeTask(const FakeTask&) = delete;
    FakeTask& operator=(const FakeTask&) = delete;

    // Script, per command id; may change while the task runs.
    void answer(int32_t id, const qrn::common::ipc::RpcBuffer& reply);
    void answerInt(int32_t id, int32_t value);
    void answerPending(int32_t id, const qrn::common::ipc::RpcBuffer& pending,
                       const halden2::media::common::Message& completion, const qrn::common::ipc::RpcBuffer& ready);
    // Answers command `id` with what `responder` writes into the reply, from
    // the command's arguments (read position after the id); the messages it
    // adds to `post` are posted after the reply. Runs on the task's thread
    // with the script locked: it must not call the FakeTask.
    typedef std::function<void(qrn::common::ipc::RpcBuffer& arguments, qrn::common::ipc::RpcBuffer& reply,
                               std::vector<halden2::media::common::Message>& post)>
        Responder;
    void answerBy(int32_t id, Responder responder);
    // Holds the call unanswered for `holdMs`, then drops it.
    void answerSilently(int32_t id, uint32_t holdMs);
    void refuse(int32_t id);
    void refuseAll(bool refuse);
    // Posts `message` when command `id` arrives (after answering it).
    void postOn(int32_t id, const halden2::media::common::Message& message);

    // Posts a status message from the task's thread; safe from any thread.
    void post(const halden2::media::common::Message& message);

    std::vector<Command> commands() const;
    void clearCommands();
    // Waits (real time) until `count` commands arrived; false on time-out.
    bool waitForCommands(size_t count, uint32_t timeoutMs);
    // Called on the task's thread for every command; set before start.
    std::function<void(const Command&)> onCommand;

    // Starts the thread; commands wait in the connection until then.
    void start();
    const std::string& device() const { return m_Device; }

    // The short names in main's registration order.
    static const std::vector<std::string>& deviceNames();
    // The device id (1..8) of a short name, 0 for none.
    static int32_t deviceId(const std::string& device);

private:
    struct Script;

    void run();
    // Writes the scripted reply of the command into `out`; false when it
    // stays unanswered (refused, or silent for `holdMs`).
    bool handle(const Command& command, qrn::common::ipc::RpcBuffer& out, uint32_t& holdMs,
                std::vector<halden2::media::common::Message>& toPost);
    void stop();

    std::string m_Device;
    std::string m_TaskName;
    std::string m_AppName;
    qrn::common::ipc::Object* m_TaskEnd = nullptr;
    qrn::common::ipc::Object* m_Wake = nullptr;

    mutable std::mutex m_Mutex;
    std::map<int32_t, std::shared_ptr<Script>> m_Scripts;
    std::multimap<int32_t, halden2::media::common::Message> m_Cues;
    bool m_RefuseAll = false;
    std::vector<halden2::media::common::Message> m_Outbox;
    std::vector<Command> m_Commands;
    std::condition_variable m_Arrived;
    bool m_Stop = false;
    std::thread m_Thread;
};

}}
