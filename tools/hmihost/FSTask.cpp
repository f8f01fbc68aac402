/*
 * Runs a file-system player on a thread of its own and connects it to an application through a
 * pair of named IPC ends. The constructor registers both ends, starts the thread and waits for it
 * to report ready. From then on run() steps the harness, whose messages go out through the queue
 * and whose incoming transfers become player commands with replies. The destructor stops and joins
 * that thread before it withdraws the names.
 */
#include "tools/hmihost/FSTask.h"

#include <chrono>
#include <stdexcept>

#include "app/media/common/task/CommandReceiver.h"
#include "app/media/common/task/MessageQueue.h"
#include "common/ipc/Ipc.h"
#include "common/utils/MountedMediaRoots.h"
#include "tools/fsplay/FSPlayerHarness.h"

namespace qrn { namespace tools {

namespace ipc = qrn::common::ipc;
using halden2::media::common::CommandReceiver;
using halden2::media::common::FSPlayerHarness;
using halden2::media::common::Message;
using halden2::media::common::MessageQueue;

namespace {

const uint32_t STEP_MS = 50;
const uint32_t START_TIMEOUT_MS = 30000;

// Two lower-case digits per byte, high half first: the bytes 0x2F 0x03 give "2f03", and size 0
// gives an empty string.
std::string hexOf(const uint8_t* data, uint32_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

}

FSTask::FSTask(const std::string& device, int32_t deviceId, const std::string& folder, ipc::Object* audioSink)
    : m_Device(device), m_DeviceId(deviceId), m_Folder(folder), m_AudioSink(audioSink), m_TaskName("qrn.media." + device + ".task"),
      m_AppName("qrn.media." + device + ".app")
{
    ipc::Object* appEnd = nullptr;
    if (!ipc::createConnectionPair(m_TaskEnd, appEnd)) {
        throw std::runtime_error("no connection pair for " + device);
    }
    const bool registered = ipc::registerNamedObject(m_TaskName.c_str(), m_TaskEnd, ipc::rn_LocalOnly) &&
                            ipc::registerNamedObject(m_AppName.c_str(), appEnd, ipc::rn_LocalOnly);
    // The registry keeps the application end; the application opens it by name.
    ipc::unlinkObject(appEnd);
    // The destructor does not run when a constructor throws, so the task end is given back here.
    if (!registered) {
        ipc::unregisterNamedObject(m_TaskName.c_str());
        ipc::unlinkObject(m_TaskEnd);
        throw std::runtime_error("cannot register " + m_TaskName + " and " + m_AppName);
    }
    qrn::common::utils::MountedMediaRoots::set(m_DeviceId, {m_Folder});
    m_Thread = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The predicate also covers a thread that was ready before this wait began.
    m_Changed.wait_for(lock, std::chrono::milliseconds(START_TIMEOUT_MS), [this] { return m_Ready; });
}

FSTask::~FSTask()
{
    m_Stop = true;
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    qrn::common::utils::MountedMediaRoots::clear(m_DeviceId);
    ipc::unregisterNamedObject(m_AppName.c_str());
    ipc::unregisterNamedObject(m_TaskName.c_str());
}

void FSTask::run()
{
    FSPlayerHarness harness("qrn.halden2.media." + m_Device, m_AudioSink);
    CommandReceiver receiver;
    MessageQueue queue;
    receiver.setConnection(m_TaskEnd);
    queue.setConnection(m_TaskEnd);
    harness.onMessage = [&](const Message& message) {
        if (onMessage) {
            onMessage(message);
        }
        queue.post(message);
    };
    harness.onTransfer = [&](ipc::Transfer* transfer) {
        if (queue.transmissionDone(transfer)) {
            return true;
        }
        ipc::RpcBuffer in;
        ipc::RpcBuffer out;
        if (!receiver.getCommand(transfer, in, out)) {
            return false;
        }
        const int32_t id = in.getInt();
        if (onCommand) {
            // The first four bytes are the id, so a 12-byte request shows 16 digits; the size test
            // keeps the unsigned subtraction from wrapping.
            onCommand(id, hexOf(in.getData() + 4, in.getSize() > 4 ? in.getSize() - 4 : 0));
        }
        // A command the player does not handle is still answered, with an empty reply.
        if (!harness.player().handleCommand(id, in, out)) {
            out.reset();
        }
        receiver.reply(out);
        return true;
    };
    harness.setLanguage("en_US");
    harness.uncork();
    harness.insert(m_Folder);
    receiver.receiveNext();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ready = true;
    }
    m_Changed.notify_all();
    while (!m_Stop) {
        harness.step(STEP_MS);
    }
    // Both callbacks refer to the queue or receiver, which are destroyed before the harness
    // because they were declared after it.
    harness.onMessage = nullptr;
    harness.onTransfer = nullptr;
    // Withdraws the receive and the queue's send before they go.
    ipc::unlinkObject(m_TaskEnd);
    m_TaskEnd = nullptr;
}

}}
