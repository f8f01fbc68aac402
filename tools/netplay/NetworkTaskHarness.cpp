/*
 * Runs a decoder thread and a network task in one process and plays the application's side of
 * their connection. Receives on the application's end and on a job semaphore are collected by the
 * wait in step(), which hands them to dispatch(); messages are stored there, and the run and flush
 * helpers are loops around step(). Commands go out through call() and send(), which refuse once
 * the task has been stopped. Work for the task's own thread is posted as a Job, whose semaphore
 * release comes back through the same wait.
 */
#include "tools/netplay/NetworkTaskHarness.h"

#include <chrono>

#include "app/media/decoder/DecoderThread.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace ipc = qrn::common::ipc;
using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;

namespace {

const char* const DECODER_PLAYER = "qrn.media.decoder.player";
const char* const DECODER_MUTEX = "qrn.media.decoder.mutex";
const char* const TASK_END = "qrn.media.net.task";
const char* const APP_END = "qrn.media.net.app";
const int32_t MSG_MICRO_MUTE = 60;
const int SETTLE_ROUNDS = 20;
const uint32_t SETTLE_LIMIT_MS = 60000;

RpcBuffer commandOf(int32_t id, const RpcBuffer& arguments)
{
    // The command id comes first, then the arguments as one blob; call() and send() share this
    // layout.
    RpcBuffer request;
    request.storeInt(id);
    request.storeBlob(arguments.getData(), arguments.getSize());
    return request;
}

}

// Work handed to the task thread; tells the harness when it ran.
class NetworkTaskHarness::Job : public SyncTask {
public:
    Job(NetworkTask& task, const std::function<void(TaskContext&, NetworkTask&)>& work, ipc::Object* done)
        : m_Task(task), m_Work(work), m_Done(done)
    {
    }
    void run(TaskContext& context) override
    {
        m_Work(context, m_Task);
        // Released only after the work has returned, so a job counted by dispatch() has finished.
        ipc::releaseSemaphore(m_Done);
    }

private:
    NetworkTask& m_Task;
    std::function<void(TaskContext&, NetworkTask&)> m_Work;
    ipc::Object* m_Done;
};

NetworkTaskHarness::NetworkTaskHarness(ipc::Object* audioSink, bool acceptAllDevices, uint32_t workLimitMs)
    : m_DecoderEnd(nullptr), m_PlayerEnd(nullptr), m_Semaphore(ipc::createNestableSemaphore()), m_ControlConnection(nullptr),
      m_ControlSemaphore(nullptr), m_TaskEnd(nullptr),
      m_AppEnd(nullptr), m_TaskRunning(false), m_Record(), m_JobDone(ipc::createCountingSemaphore(0)), m_JobsDone(0)
{
    // The decoder's connection and mutex are registered before the lookups by name further down,
    // which depend on them.
    ipc::createConnectionPair(m_DecoderEnd, m_PlayerEnd);
    ipc::registerNamedObject(DECODER_PLAYER, m_PlayerEnd);
    ipc::registerNamedObject(DECODER_MUTEX, m_Semaphore);
    m_Decoder.reset(new qrn::halden2::media::decoder::DecoderThread(m_DecoderEnd, audioSink, false));
    if (audioSink != nullptr) {
        m_Decoder->enableAudioOutput();
    }
    m_Decoder->startWithStackSize(qrn::halden2::media::decoder::DecoderThread::STACK_SIZE);

    ipc::createConnectionPair(m_TaskEnd, m_AppEnd);
    ipc::registerNamedObject(TASK_END, m_TaskEnd);
    ipc::registerNamedObject(APP_END, m_AppEnd);
    // One receive at a time is outstanding, always into m_Record. It is armed before the task
    // starts, so the first message already has a buffer waiting.
    m_AppTransfer.init(m_Record, sizeof m_Record);
    m_AppEnd->asynchronousReceive(m_AppTransfer);
    // The semaphore carries no data, hence the empty transfer; its completion alone says that a
    // job ran.
    m_JobDoneTransfer.init(nullptr, 0);
    m_JobDone->asynchronousReceive(m_JobDoneTransfer);

    // As the application's start-up builds the network task.
    m_Task.reset(new NetworkTask("qrn.media.net", m_TaskEnd));
    if (acceptAllDevices) {
        m_Task->setAcceptAllDevices(true);
    }
    if (workLimitMs != 0) {
        m_Task->setWorkTimeLimitMs(workLimitMs);
    }
    // These handles come from the name lookup and are kept apart from m_PlayerEnd and m_Semaphore;
    // the destructor unlinks both sets.
    m_ControlConnection = ipc::getNamedObject(DECODER_PLAYER);
    m_ControlSemaphore = ipc::getNamedObject(DECODER_MUTEX);
    m_Task->setDecoder(m_ControlConnection, m_ControlSemaphore);
    m_Task->startWithStackSize(NetworkTask::STACK_SIZE);
    m_TaskRunning = true;
}

NetworkTaskHarness::~NetworkTaskHarness()
{
    // The task ends before the decoder because its decoder control uses the decoder's connection
    // and mutex. The pending receives are cancelled next, since they refer to members of this
    // object, and the names and handles go last.
    stopTask();
    m_Task.reset();
    m_Decoder->shutdown();
    m_Decoder.reset();
    m_AppEnd->cancel(m_AppTransfer);
    m_JobDone->cancel(m_JobDoneTransfer);
    for (const char* name : {TASK_END, APP_END, DECODER_PLAYER, DECODER_MUTEX}) {
        ipc::unregisterNamedObject(name);
    }
    for (ipc::Object* object : {m_AppEnd, m_TaskEnd, m_ControlConnection, m_ControlSemaphore, m_PlayerEnd,
                                m_DecoderEnd, m_Semaphore, m_JobDone}) {
        ipc::unlinkObject(object);
    }
}

void NetworkTaskHarness::dispatch(ipc::Transfer* transfer)
{
    // The transfer's address tells which receive completed. Each completion counts one job, and
    // the receive is armed again for the next.
    if (transfer == &m_JobDoneTransfer) {
        ++m_JobsDone;
        m_JobDone->asynchronousReceive(m_JobDoneTransfer);
        return;
    }
    if (transfer != &m_AppTransfer) {
        return;
    }
    // A receive that ends with another status is not armed again, so no further messages are
    // stored after it.
    if (transfer->getStatus() != ipc::Transfer::Finished) {
        return;
    }
    RpcBuffer record(m_Record, sizeof m_Record, transfer->getLength());
    // Loaded before the receive is armed again, as the next message lands in the same m_Record.
    // The hook gets this local copy, not the vector's element, which can move when a nested step()
    // adds messages.
    const Message message = Message::load(record);
    m_Messages.push_back(message);
    m_AppEnd->asynchronousReceive(m_AppTransfer);
    if (onMessage) {
        onMessage(message);
    }
    // Only index 1 asks for an answer; the same kind with index 0 is just stored and passed on.
    if (message.kind == MSG_MICRO_MUTE && message.index == 1) {
        RpcBuffer reply;
        call(NetworkTask::CMD_MICRO_MUTE_COMPLETE, RpcBuffer(), reply);
    }
}

bool NetworkTaskHarness::step(uint32_t ms)
{
    ipc::Transfer* transfer = ipc::wait(ms);
    // Null means that nothing completed within `ms`. A transfer that dispatch() ignores still
    // makes step() return true.
    if (transfer == nullptr) {
        return false;
    }
    dispatch(transfer);
    return true;
}

bool NetworkTaskHarness::runUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so one that already holds succeeds without
    // waiting. The 10 ms step bounds how long a change that brings no transfer stays unnoticed.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        step(10);
    }
    return true;
}

void NetworkTaskHarness::runFor(uint32_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        step(5);
    }
}

std::string NetworkTaskHarness::hexOf(const RpcBuffer& reply)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint32_t n = 0; n < reply.getSize(); ++n) {
        // High half first: the byte 0x3a becomes "3a".
        text += digits[reply.getData()[n] >> 4];
        text += digits[reply.getData()[n] & 0xF];
    }
    return text.empty() ? "-" : text;
}

bool NetworkTaskHarness::callSettled(int32_t id, const RpcBuffer& arguments,
                                     const std::function<bool(const RpcBuffer&)>& pending,
                                     const std::function<Verdict(const Message&)>& judge, RpcBuffer& reply,
                                     std::string& error)
{
    for (int round = 0; round < SETTLE_ROUNDS; ++round) {
        // Taken before the call, so every message stored from then on is judged, including one
        // that arrives before the wait begins.
        const size_t from = m_Messages.size();
        if (!call(id, arguments, reply)) {
            error = "no reply to " + std::to_string(id);
            return false;
        }
        if (!pending(reply))
            return true;
        Verdict verdict = Unrelated;
        int32_t kind = 0;
        // Each pass judges the messages again from `from` and stops at the first related one, so
        // `judge` must give the same verdict each time it sees a message.
        const bool came = runUntil(
            [&] {
                for (size_t n = from; n < m_Messages.size() && verdict == Unrelated; ++n) {
                    verdict = judge(m_Messages[n]);
                    kind = m_Messages[n].kind;
                }
                return verdict != Unrelated;
            },
            SETTLE_LIMIT_MS);
        if (!came) {
            error = "no completion for " + std::to_string(id);
            return false;
        }
        // A Completion falls through to the next round, which repeats the call to fetch the real
        // answer. After 20 pending replies the loop gives up, even when the last one was
        // completed.
        if (verdict == Abort) {
            error = "the browser reported " + std::to_string(kind);
            return false;
        }
    }
    error = std::to_string(id) + " stays pending";
    return false;
}

bool NetworkTaskHarness::call(int32_t id, const RpcBuffer& arguments, RpcBuffer& reply)
{
    // Cleared first, so that a refused call does not leave an earlier reply in the buffer.
    reply.reset();
    return m_TaskRunning && ipc::call(m_AppEnd, commandOf(id, arguments), reply, CALL_TIMEOUT_MS);
}

bool NetworkTaskHarness::send(int32_t id, const RpcBuffer& arguments)
{
    return m_TaskRunning && ipc::send(m_AppEnd, commandOf(id, arguments), CALL_TIMEOUT_MS);
}

bool NetworkTaskHarness::stopTask()
{
    if (!m_TaskRunning) {
        return true;
    }
    flushMessages(CALL_TIMEOUT_MS);
    const bool sent = send(NetworkTask::CMD_STOP_TASK, RpcBuffer());
    // Joined only when the task took the command; otherwise the join could wait on a thread that
    // was never told to end.
    if (sent) {
        m_Task->join();
    }
    // Cleared in both cases: later calls fail at once, and the destructor's stopTask() returns
    // immediately after an explicit one.
    m_TaskRunning = false;
    return sent;
}

// The queue sends one message at a time, the next once the application
// took the last: it is empty when the application has received them all.
void NetworkTaskHarness::flushMessages(uint32_t timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Starts at 1 so that the task is asked at least once.
    uint16_t unsent = 1;
    while (unsent != 0 && std::chrono::steady_clock::now() < end) {
        if (!runOnTask([&](TaskContext& context, NetworkTask& task) { unsent = task.getUnsentMessageCount(context); },
                       timeoutMs))
            return;
    }
    // A message can have left the queue without having been dispatched here yet; zero-length waits
    // take what has already arrived.
    while (step(0)) {
    }
}

bool NetworkTaskHarness::runOnTask(const std::function<void(TaskContext&, NetworkTask&)>& work, uint32_t timeoutMs)
{
    if (!m_TaskRunning) {
        return false;
    }
    // Read before posting, so that a job finishing at once is still noticed. m_JobsDone changes
    // only in dispatch(), on the harness's thread, so it needs no lock.
    const uint32_t before = m_JobsDone;
    m_Task->postNewTask(new Job(*m_Task, work, m_JobDone));
    return runUntil([&] { return m_JobsDone != before; }, timeoutMs);
}

}}}}
