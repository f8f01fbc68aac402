/*
 * Stands in for the application at one device task: sets up the connections and the decoder
 * thread, then sends commands and logs what the task reports. One receive into m_Record is
 * outstanding at a time; step() waits for it, and take() decodes it, logs it and arms it again.
 * The run and wait methods loop over step(), so messages are logged, and mute answers go out, only
 * while one of them runs.
 */
#include "tools/devtask/TaskApp.h"

#include <algorithm>
#include <chrono>

#include "app/media/decoder/DecoderThread.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace tools { namespace devtask {

namespace ipc = qrn::common::ipc;
using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;

namespace {

const char* const DECODER_CONNECTION = "qrn.media.decoder.player";
const char* const DECODER_MUTEX = "qrn.media.decoder.mutex";
const int32_t KIND_MICRO_MUTE = 60;
const int32_t CMD_MUTE_DONE = 16;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RpcBuffer withId(int32_t id, const RpcBuffer& arguments)
{
    RpcBuffer request;
    request.storeInt(id);
    // The copy is cut to the capacity when the arguments did not fit, so that it reads no further
    // than their buffer.
    const uint32_t size = arguments.fits() ? arguments.getSize() : arguments.getCapacity();
    request.storeBlob(arguments.getData(), size);
    return request;
}

RpcBuffer ofInts(const std::vector<int32_t>& ints)
{
    RpcBuffer b;
    for (int32_t v : ints) {
        b.storeInt(v);
    }
    return b;
}

}

TaskApp::TaskApp(const std::string& device, ipc::Object* audioSink)
    : m_Device(device), m_DecoderEnd(nullptr), m_PlayerEnd(nullptr), m_Semaphore(ipc::createNestableSemaphore()),
      m_TaskEnd(nullptr), m_AppEnd(nullptr), m_Record(), m_MuteDue(0)
{
    ipc::createConnectionPair(m_DecoderEnd, m_PlayerEnd);
    ipc::registerNamedObject(DECODER_CONNECTION, m_PlayerEnd, ipc::rn_LocalOnly);
    ipc::registerNamedObject(DECODER_MUTEX, m_Semaphore, ipc::rn_LocalOnly);
    m_Decoder.reset(new qrn::halden2::media::decoder::DecoderThread(m_DecoderEnd, audioSink, false));
    if (audioSink != nullptr) {
        m_Decoder->enableAudioOutput();
    }
    m_Decoder->startWithStackSize(qrn::halden2::media::decoder::DecoderThread::STACK_SIZE);
    ipc::createConnectionPair(m_TaskEnd, m_AppEnd);
    ipc::registerNamedObject(taskObjectName().c_str(), m_TaskEnd, ipc::rn_LocalOnly);
    ipc::registerNamedObject(("qrn.media." + device + ".app").c_str(), m_AppEnd, ipc::rn_LocalOnly);
    // Armed before the task is built, so its first message already has a record to land in.
    m_Transfer.init(m_Record, sizeof m_Record);
    m_AppEnd->asynchronousReceive(m_Transfer);
}

TaskApp::~TaskApp()
{
    // The receive writes into m_Record, so it is cancelled before the members go. The decoder
    // thread is joined before its connection end and the semaphore are unlinked.
    m_AppEnd->cancel(m_Transfer);
    m_Decoder->stopEngine();
    m_Decoder->join();
    m_Decoder.reset();
    ipc::unregisterNamedObject(taskObjectName().c_str());
    ipc::unregisterNamedObject(("qrn.media." + m_Device + ".app").c_str());
    ipc::unregisterNamedObject(DECODER_CONNECTION);
    ipc::unregisterNamedObject(DECODER_MUTEX);
    ipc::unlinkObject(m_AppEnd);
    ipc::unlinkObject(m_TaskEnd);
    ipc::unlinkObject(m_PlayerEnd);
    ipc::unlinkObject(m_DecoderEnd);
    ipc::unlinkObject(m_Semaphore);
}

// Blocks without running step(), so a mute answer that falls due meanwhile waits for the next
// step. Without an answer the reply comes back reset.
RpcBuffer TaskApp::call(int32_t id, const RpcBuffer& arguments, bool* ok)
{
    RpcBuffer reply;
    const bool answered = ipc::call(m_AppEnd, withId(id, arguments), reply, CALL_TIMEOUT_MS);
    if (ok != nullptr) {
        *ok = answered;
    }
    if (!answered) {
        reply.reset();
    }
    return reply;
}

RpcBuffer TaskApp::callInts(int32_t id, const std::vector<int32_t>& ints, bool* ok) { return call(id, ofInts(ints), ok); }

bool TaskApp::send(int32_t id, const RpcBuffer& arguments)
{
    return ipc::send(m_AppEnd, withId(id, arguments), CALL_TIMEOUT_MS);
}

bool TaskApp::sendInts(int32_t id, const std::vector<int32_t>& ints) { return send(id, ofInts(ints)); }

// Any transfer but the object's own is ignored. The message is decoded before the receive is armed
// again, since the next one overwrites m_Record; onMessage runs last and finds it already in
// m_Messages.
void TaskApp::take(ipc::Transfer* transfer)
{
    if (transfer != &m_Transfer) {
        return;
    }
    RpcBuffer b(m_Record, sizeof m_Record, transfer->getLength());
    const Message m = Message::load(b);
    m_Messages.push_back(m);
    m_AppEnd->asynchronousReceive(m_Transfer);
    if (m.kind == KIND_MICRO_MUTE && m.index == 1 && m.value == 0) {
        m_MuteDue = nowMs() + MUTE_ANSWER_MS;
    }
    if (onMessage) {
        onMessage(m);
    }
}

void TaskApp::step(uint32_t ms)
{
    uint32_t wait = ms;
    if (m_MuteDue != 0) {
        // Cuts the wait to the due mute answer: with 10 ms asked and 4 ms left the wait is 4, and
        // once the answer is overdue it is 0.
        wait = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(ms, m_MuteDue - nowMs())));
    }
    take(ipc::wait(wait));
    if (m_MuteDue != 0 && nowMs() >= m_MuteDue) {
        m_MuteDue = 0;
        sendInts(CMD_MUTE_DONE);
    }
    if (onStep) {
        onStep();
    }
}

// Tests the predicate before the clock, so one that already holds succeeds without a step, even
// with a timeout of 0.
bool TaskApp::runUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    const int64_t end = nowMs() + timeoutMs;
    while (!done()) {
        if (nowMs() > end) {
            return false;
        }
        step(10);
    }
    return true;
}

void TaskApp::runFor(uint32_t ms)
{
    const int64_t end = nowMs() + ms;
    while (nowMs() < end) {
        step(static_cast<uint32_t>(std::min<int64_t>(10, end - nowMs())));
    }
}

// Rescans the log after each step, so a message that is already there counts at once: with kinds
// 5, 60, 5 logged, kind 5 from position 1 gives 2.
int TaskApp::waitForMessage(int32_t kind, size_t from, uint32_t timeoutMs)
{
    int found = -1;
    runUntil(
        [&] {
            for (size_t i = from; i < m_Messages.size(); ++i) {
                if (m_Messages[i].kind == kind) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

}}}
