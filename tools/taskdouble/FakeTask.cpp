/*
 * Plays the task's end of a device connection: it receives commands, records them, answers them as
 * scripted and posts messages back. Callers set up scripts, cues and outgoing messages under
 * m_Mutex, while one thread in run() alone uses the receiver and the message queue. For each
 * command run() asks handle() for the outcome, records the command, then replies, holds or
 * withdraws, and last posts the messages that go with it. post() and stop() reach that thread
 * through the semaphore m_Wake. A script must be in place before its command arrives, as a command
 * without one gets an empty reply.
 */
#include "tools/taskdouble/FakeTask.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "app/media/common/task/CommandReceiver.h"
#include "app/media/common/task/MessageQueue.h"
#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"

namespace qrn { namespace tools {

namespace ipc = qrn::common::ipc;
using halden2::media::common::CommandReceiver;
using halden2::media::common::Message;
using halden2::media::common::MessageQueue;

namespace {

std::vector<uint8_t> bytesOf(const ipc::RpcBuffer& buffer)
{
    // A buffer whose content did not fit is copied up to its capacity.
    const uint32_t size = buffer.fits() ? buffer.getSize() : buffer.getCapacity();
    return std::vector<uint8_t>(buffer.getData(), buffer.getData() + size);
}

void store(ipc::RpcBuffer& out, const std::vector<uint8_t>& bytes)
{
    if (!bytes.empty()) {
        out.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
}

uint64_t steadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}

// What handle() does for one command id. The mode decides which fields count: reply for Bytes,
// reply, ready, completion and pendingSent for Pending, holdMs for Silent, responder for
// ByFunction.
struct FakeTask::Script {
    enum Mode { Bytes, Pending, Silent, Refused, ByFunction };
    Mode mode = Bytes;
    std::vector<uint8_t> reply;
    std::vector<uint8_t> ready;
    Message completion{};
    bool pendingSent = false;
    uint32_t holdMs = 0;
    Responder responder;
};

int32_t FakeTask::Command::id() const
{
    int32_t id = 0;
    // A command shorter than an id gives 0.
    if (bytes.size() >= 4) {
        std::memcpy(&id, bytes.data(), 4);
    }
    return id;
}

const std::vector<std::string>& FakeTask::deviceNames()
{
    static const std::vector<std::string> names = {"cd", "aux", "sd1", "sd2", "usb1", "usb2", "bt", "net"};
    return names;
}

int32_t FakeTask::deviceId(const std::string& device)
{
    // The place in this list plus one is the id, and it differs from the order of deviceNames():
    // "bt" is 5 and "usb1" is 6 here. An unknown name gives 0.
    static const char* const byId[] = {"cd", "aux", "sd1", "sd2", "bt", "usb1", "usb2", "net"};
    for (int32_t i = 0; i < 8; ++i) {
        if (device == byId[i]) {
            return i + 1;
        }
    }
    return 0;
}

FakeTask::FakeTask(const std::string& device, int registerFlags)
    : m_Device(device), m_TaskName("qrn.media." + device + ".task"), m_AppName("qrn.media." + device + ".app")
{
    ipc::Object* appEnd = nullptr;
    if (!ipc::createConnectionPair(m_TaskEnd, appEnd)) {
        throw std::runtime_error("no connection pair for " + device);
    }
    const bool registered = ipc::registerNamedObject(m_TaskName.c_str(), m_TaskEnd, registerFlags) &&
                            ipc::registerNamedObject(m_AppName.c_str(), appEnd, registerFlags);
    // The registry keeps the application end; the application opens it by name.
    ipc::unlinkObject(appEnd);
    m_Wake = ipc::createCountingSemaphore(0);
    // The destructor does not run when a constructor throws, so the objects made so far are
    // released here. The application's name is registered last and so needs no undoing.
    if (!registered) {
        ipc::unregisterNamedObject(m_TaskName.c_str());
        ipc::unlinkObject(m_TaskEnd);
        ipc::unlinkObject(m_Wake);
        throw std::runtime_error("cannot register " + m_TaskName + " and " + m_AppName);
    }
}

FakeTask::~FakeTask()
{
    // The thread uses m_TaskEnd and m_Wake, so it must have ended before they are unlinked.
    stop();
    ipc::unregisterNamedObject(m_AppName.c_str());
    ipc::unregisterNamedObject(m_TaskName.c_str());
    ipc::unlinkObject(m_TaskEnd);
    ipc::unlinkObject(m_Wake);
}

// Good for one run: stop() leaves m_Stop set and run() gives up m_TaskEnd when it ends.
void FakeTask::start()
{
    m_Thread = std::thread([this] { run(); });
}

void FakeTask::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    // The thread may be waiting without a timeout, so the flag alone would not be noticed and
    // join() would hang.
    ipc::releaseSemaphore(m_Wake);
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

// Keeps a copy of the reply's bytes. A new script replaces the id's earlier one of whatever kind.
void FakeTask::answer(int32_t id, const ipc::RpcBuffer& reply)
{
    auto script = std::make_shared<Script>();
    script->reply = bytesOf(reply);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Scripts[id] = script;
}

void FakeTask::answerInt(int32_t id, int32_t value)
{
    ipc::RpcBuffer reply(4);
    reply.storeInt(value);
    answer(id, reply);
}

// The first command gets the pending reply, followed by the completion message; the next gets the
// ready reply. After that the pair starts over.
void FakeTask::answerPending(int32_t id, const ipc::RpcBuffer& pending, const Message& completion,
                             const ipc::RpcBuffer& ready)
{
    auto script = std::make_shared<Script>();
    script->mode = Script::Pending;
    script->reply = bytesOf(pending);
    script->ready = bytesOf(ready);
    script->completion = completion;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Scripts[id] = script;
}

// The responder runs on the task's thread with m_Mutex held, so it must not call methods that lock
// it, such as post() or commands(). It sends messages through its last argument instead.
void FakeTask::answerBy(int32_t id, Responder responder)
{
    auto script = std::make_shared<Script>();
    script->mode = Script::ByFunction;
    script->responder = std::move(responder);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Scripts[id] = script;
}

// A call stays unanswered for holdMs and is then withdrawn; with 0 it is withdrawn at once. A
// command that is not a call gets an empty reply.
void FakeTask::answerSilently(int32_t id, uint32_t holdMs)
{
    auto script = std::make_shared<Script>();
    script->mode = Script::Silent;
    script->holdMs = holdMs;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Scripts[id] = script;
}

void FakeTask::refuse(int32_t id)
{
    auto script = std::make_shared<Script>();
    script->mode = Script::Refused;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Scripts[id] = script;
}

void FakeTask::refuseAll(bool refuse)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_RefuseAll = refuse;
}

void FakeTask::postOn(int32_t id, const Message& message)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Cues.emplace(id, message);
}

// The message queue belongs to the thread, so the message waits in m_Outbox until the semaphore
// wakes run().
void FakeTask::post(const Message& message)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Outbox.push_back(message);
    }
    ipc::releaseSemaphore(m_Wake);
}

std::vector<FakeTask::Command> FakeTask::commands() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Commands;
}

void FakeTask::clearCommands()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Commands.clear();
}

// Counts the commands recorded since the last clearCommands(), including those that came before
// this wait. False when the time ran out first.
bool FakeTask::waitForCommands(size_t count, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_Commands.size() >= count; });
}

// Returns true when out is to be sent as the reply. On false a holdMs other than 0 asks run() to
// keep the call open that long before withdrawing it.
bool FakeTask::handle(const Command& command, ipc::RpcBuffer& out, uint32_t& holdMs, std::vector<Message>& toPost)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int32_t id = command.id();
    // Cues are collected before the refusal check, so refused and silent commands trigger them
    // too. They stay in place for the next command with this id.
    for (auto cue = m_Cues.lower_bound(id); cue != m_Cues.upper_bound(id); ++cue) {
        toPost.push_back(cue->second);
    }
    auto found = m_Scripts.find(id);
    Script* script = found == m_Scripts.end() ? nullptr : found->second.get();
    if (command.call && (m_RefuseAll || (script && script->mode == Script::Refused))) {
        return false;
    }
    if (!script) {
        return true;
    }
    switch (script->mode) {
    case Script::Silent:
        holdMs = script->holdMs;
        return !command.call;
    case Script::Pending:
        if (!script->pendingSent) {
            store(out, script->reply);
            // Goes in front of the cues, so the completion is posted before them.
            toPost.insert(toPost.begin(), script->completion);
            script->pendingSent = true;
        } else {
            store(out, script->ready);
            script->pendingSent = false;
        }
        return true;
    case Script::ByFunction: {
        ipc::RpcBuffer arguments;
        store(arguments, command.bytes);
        // Steps over the id, so that the responder's first read gives the first argument.
        arguments.getInt();
        script->responder(arguments, out, toPost);
        return true;
    }
    // Besides Bytes, a Refused script ends here when the command is not a call; its reply is
    // empty.
    default:
        store(out, script->reply);
        return true;
    }
}

void FakeTask::run()
{
    CommandReceiver receiver;
    MessageQueue queue;
    receiver.setConnection(m_TaskEnd);
    receiver.receiveNext();
    queue.setConnection(m_TaskEnd);
    uint8_t wakeBuffer[4];
    ipc::Transfer wake;
    wake.init(wakeBuffer, sizeof wakeBuffer);
    m_Wake->asynchronousReceive(wake);
    // Zero means that no call is held; otherwise the steady-clock time in ms at which the held one
    // is withdrawn.
    uint64_t heldUntil = 0;
    for (;;) {
        const uint64_t now = steadyMs();
        // Recomputed on each round, since other transfers may end the wait early: a 500 ms hold
        // begun at 1000 and interrupted at 1200 waits 300 more.
        const uint32_t timeout =
            heldUntil == 0 ? ipc::WAIT_FOREVER : static_cast<uint32_t>(heldUntil > now ? heldUntil - now : 0);
        ipc::Transfer* transfer = ipc::wait(timeout);
        // Checked before looking at the transfer, because the hold can run out just as another
        // transfer completes.
        if (heldUntil != 0 && steadyMs() >= heldUntil) {
            receiver.withdraw();
            heldUntil = 0;
        }
        if (!transfer) {
            continue;
        }
        if (transfer == &wake) {
            std::vector<Message> outbox;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (m_Stop) {
                    // Messages still in m_Outbox at this point are not posted.
                    break;
                }
                // Takes all waiting messages at once; later wakes for the same posts then find the
                // outbox empty.
                outbox.swap(m_Outbox);
            }
            for (const Message& message : outbox) {
                queue.post(message);
            }
            wake.init(wakeBuffer, sizeof wakeBuffer);
            // A receive serves one wake, so it is started again; otherwise later post() and stop()
            // calls would go unnoticed.
            m_Wake->asynchronousReceive(wake);
            continue;
        }
        if (queue.transmissionDone(transfer)) {
            continue;
        }
        ipc::RpcBuffer in;
        ipc::RpcBuffer out;
        if (!receiver.getCommand(transfer, in, out)) {
            continue;
        }
        Command command;
        command.tick = qrn::common::system::Clock::getTickCounter();
        command.call = transfer->isCall();
        command.bytes.assign(in.getData(), in.getData() + in.getSize());
        uint32_t holdMs = 0;
        std::vector<Message> toPost;
        const bool answered = handle(command, out, holdMs, toPost);
        // Runs on this thread without the lock, before the command is recorded and answered. It
        // may therefore call the locking methods, and a slow one delays the reply.
        if (onCommand) {
            onCommand(command);
        }
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Recorded before the reply, so a caller that has its answer already finds the command
            // in commands().
            m_Commands.push_back(command);
        }
        m_Arrived.notify_all();
        if (answered) {
            receiver.reply(out);
        } else if (holdMs != 0) {
            heldUntil = steadyMs() + holdMs;
        } else {
            receiver.withdraw();
        }
        // Posted after the reply, so a pending answer is given before its completion message is
        // queued.
        for (const Message& message : toPost) {
            queue.post(message);
        }
    }
    // The transfer and its buffer are locals of this function, so the receive must not outlast it.
    m_Wake->cancel(wake);
    // Withdraws the receive and the queue's send before they go.
    ipc::unlinkObject(m_TaskEnd);
    // Keeps the destructor from unlinking the same end a second time.
    m_TaskEnd = nullptr;
}

}}
