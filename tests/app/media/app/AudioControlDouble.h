// The audio service's control object for the application's tests: the
// application gets one end of a connection pair, a thread serves the other
// with a CommandReceiver and keeps one line per message, as audiosvc's
// control log writes them ("send 1 8 16", "call 3 8"). Calls get a reply of
// 16 zero bytes, or none while `silent` is set (the call is withdrawn and
// fails).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/media/common/task/CommandReceiver.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class AudioControlDouble {
public:
    AudioControlDouble()
    {
        if (!qrn::common::ipc::createConnectionPair(m_AppEnd, m_ServiceEnd)) {
            throw std::runtime_error("no connection pair for the audio control double");
        }
        m_Wake = qrn::common::ipc::createCountingSemaphore(0);
        m_Thread = std::thread([this] { run(); });
    }
    ~AudioControlDouble()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
        }
        qrn::common::ipc::releaseSemaphore(m_Wake);
        m_Thread.join();
        qrn::common::ipc::unlinkObject(m_AppEnd);
        qrn::common::ipc::unlinkObject(m_Wake);
    }
    AudioControlDouble(const AudioControlDouble&) = delete;
    AudioControlDouble& operator=(const AudioControlDouble&) = delete;

    qrn::common::ipc::Object* object() const { return m_AppEnd; }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }
    // The lines once there are `count` of them (a send returns when the
    // message is taken, before it is recorded); what there is after 10 s.
    std::vector<std::string> awaitLines(size_t count) const
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_Lines.size() >= count; });
        return m_Lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.clear();
    }
    void setSilent(bool silent)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Silent = silent;
    }

private:
    void run()
    {
        namespace ipc = qrn::common::ipc;
        common::CommandReceiver receiver;
        receiver.setConnection(m_ServiceEnd);
        receiver.receiveNext();
        uint8_t wakeBuffer[4];
        ipc::Transfer wake;
        wake.init(wakeBuffer, sizeof wakeBuffer);
        m_Wake->asynchronousReceive(wake);
        for (;;) {
            ipc::Transfer* transfer = ipc::wait(ipc::WAIT_FOREVER);
            if (transfer == &wake) {
                break;
            }
            ipc::RpcBuffer in;
            ipc::RpcBuffer out;
            if (!transfer || !receiver.getCommand(transfer, in, out)) {
                continue;
            }
            std::string line = transfer->isCall() ? "call" : "send";
            while (in.getRemaining() >= 4) {
                line += " " + std::to_string(in.getInt());
            }
            bool silent = false;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Lines.push_back(line);
                silent = m_Silent && transfer->isCall();
            }
            m_Arrived.notify_all();
            if (silent) {
                receiver.withdraw();
                continue;
            }
            if (transfer->isCall()) {
                for (int i = 0; i < 4; ++i) {
                    out.storeInt(0);
                }
            }
            receiver.reply(out);
        }
        m_Wake->cancel(wake);
        ipc::unlinkObject(m_ServiceEnd);
    }

    qrn::common::ipc::Object* m_AppEnd = nullptr;
    qrn::common::ipc::Object* m_ServiceEnd = nullptr;
    qrn::common::ipc::Object* m_Wake = nullptr;
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Arrived;
    std::vector<std::string> m_Lines;
    bool m_Silent = false;
    bool m_Stop = false;
    std::thread m_Thread;
};

}}}}
