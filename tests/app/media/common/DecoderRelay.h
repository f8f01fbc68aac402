// Test support of the decoder control: a relay that sits on the decoder's
// connection between the clients and the decoder, forwards every command,
// call and event on its own thread and records the commands in order, and
// a harness that runs a decoder control on the calling thread with the wait
// loop of a device task (semaphore grants, events, the mute timer and the
// task's message ring, whose records it collects).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/media/common/DecoderControl.h"
#include "app/media/common/task/MessageQueue.h"
#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/DecoderProtocol.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace test {

namespace ipc = qrn::common::ipc;
namespace mdec = qrn::media::decoder;

// One recorded command: its id and, for dc_Play the job, for dc_SetSpeed
// and dc_Seek the arguments, as text ("dc_Play /media/a.mp3 speed=256").
struct RecordedCommand {
    std::string text;
    std::chrono::steady_clock::time_point when;
};

class DecoderRelay {
public:
    // `front` is the relay's end of the clients' pair, `back` its end of the
    // decoder's pair; both are taken over.
    DecoderRelay(ipc::Object* front, ipc::Object* back)
        : m_Front(front), m_Back(back), m_Quit(ipc::createCountingSemaphore(0)),
          m_Wake(ipc::createCountingSemaphore(0))
    {
        m_Thread = std::thread([this] { run(); });
    }
    ~DecoderRelay()
    {
        ipc::releaseSemaphore(m_Quit);
        m_Thread.join();
        ipc::unlinkObject(m_Quit);
        ipc::unlinkObject(m_Wake);
        ipc::unlinkObject(m_Front);
        ipc::unlinkObject(m_Back);
    }

    // Sends an event to the clients as if the decoder had sent it.
    void inject(int32_t event)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Injected.push_back(event);
        }
        ipc::releaseSemaphore(m_Wake);
    }

    std::vector<std::string> commands()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string> out;
        for (const RecordedCommand& c : m_Commands)
            out.push_back(c.text);
        return out;
    }
    std::vector<RecordedCommand> timedCommands()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Commands;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Commands.clear();
    }
    // Events forwarded to the clients so far.
    size_t eventsForwarded()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Forwarded;
    }

    static std::string describe(ipc::RpcBuffer& b)
    {
        int32_t id = b.getInt();
        switch (id) {
        case mdec::dc_Play: {
            mdec::DecoderJob job;
            job.deserialize(b);
            return "dc_Play " + job.m_FileName + " speed=" + std::to_string(job.m_Speed) +
                   " flags=" + std::to_string(job.m_Flags);
        }
        case mdec::dc_Stop:
            return "dc_Stop";
        case mdec::dc_SetSpeed:
            return "dc_SetSpeed " + std::to_string(b.getInt());
        case mdec::dc_GetResumeInfo:
            return "dc_GetResumeInfo";
        case mdec::dc_GetTags:
            return "dc_GetTags";
        case mdec::dc_Seek: {
            int32_t s = b.getInt();
            return "dc_Seek " + std::to_string(s) + ":" + std::to_string(b.getInt());
        }
        case mdec::dc_GetInfo:
            return "dc_GetInfo";
        case mdec::dc_SetLanguage:
            return "dc_SetLanguage " + b.getString();
        default:
            return "command " + std::to_string(id);
        }
    }

private:
    void run()
    {
        ipc::Transfer quit;
        quit.init(nullptr, 0);
        m_Quit->asynchronousReceive(quit);
        m_CommandTransfer.init(m_Command, sizeof m_Command);
        m_Front->asynchronousReceive(m_CommandTransfer);
        m_EventTransfer.init(&m_Event, sizeof m_Event);
        m_Back->asynchronousReceive(m_EventTransfer);
        m_SendTransfer.init(&m_Sending, sizeof m_Sending);
        ipc::Transfer wake;
        wake.init(nullptr, 0);
        m_Wake->asynchronousReceive(wake);
        for (;;) {
            ipc::Transfer* t = ipc::wait(ipc::WAIT_FOREVER);
            if (t == &quit)
                break;
            if (t == &wake) {
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Pending.insert(m_Pending.end(), m_Injected.begin(), m_Injected.end());
                    m_Injected.clear();
                }
                m_Wake->asynchronousReceive(wake);
                forward();
            }
            if (t == &m_CommandTransfer) {
                command();
                m_Front->asynchronousReceive(m_CommandTransfer);
            } else if (t == &m_EventTransfer) {
                if (t->getStatus() == ipc::Transfer::Finished) {
                    m_Pending.push_back(m_Event);
                    m_Back->asynchronousReceive(m_EventTransfer);
                    forward();
                }
            } else if (t == &m_SendTransfer) {
                m_InFlight = false;
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    ++m_Forwarded;
                }
                forward();
            }
        }
        m_Front->cancel(m_CommandTransfer);
        m_Back->cancel(m_EventTransfer);
        m_Front->cancel(m_SendTransfer);
        m_Wake->cancel(wake);
    }

    void command()
    {
        if (m_CommandTransfer.getStatus() != ipc::Transfer::Finished &&
            m_CommandTransfer.getStatus() != ipc::Transfer::WantReply)
            return;
        ipc::RpcBuffer request(m_Command, sizeof m_Command, m_CommandTransfer.getLength());
        ipc::RpcBuffer peek(m_Command, sizeof m_Command, m_CommandTransfer.getLength());
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Commands.push_back({describe(peek), std::chrono::steady_clock::now()});
        }
        request.setSize(m_CommandTransfer.getLength());
        if (m_CommandTransfer.isCall()) {
            ipc::RpcBuffer reply;
            std::vector<uint8_t> answer;
            m_Back->call(m_Command, m_CommandTransfer.getLength(), answer, 5000);
            m_Front->reply(m_CommandTransfer, answer.data(), static_cast<uint32_t>(answer.size()));
        } else {
            ipc::send(m_Back, m_Command, m_CommandTransfer.getLength(), 5000);
        }
    }

    void forward()
    {
        if (m_InFlight || m_Pending.empty())
            return;
        m_Sending = m_Pending.front();
        m_Pending.pop_front();
        m_InFlight = m_Front->asynchronousSend(m_SendTransfer);
    }

    ipc::Object* m_Front;
    ipc::Object* m_Back;
    ipc::Object* m_Quit;
    ipc::Object* m_Wake;
    std::deque<int32_t> m_Injected;
    ipc::Transfer m_CommandTransfer;
    uint8_t m_Command[mdec::DECODER_COMMAND_BUFFER_SIZE];
    ipc::Transfer m_EventTransfer;
    int32_t m_Event = 0;
    ipc::Transfer m_SendTransfer;
    int32_t m_Sending = 0;
    bool m_InFlight = false;
    std::deque<int32_t> m_Pending;
    std::mutex m_Mutex;
    std::vector<RecordedCommand> m_Commands;
    size_t m_Forwarded = 0;
    std::thread m_Thread;
};

// A decoder control with the wait loop of its task, on the calling thread.
class ControlHarness {
public:
    // `connection` and `semaphore` are handed to the control.
    ControlHarness(const std::string& name, ipc::Object* connection, ipc::Object* semaphore)
        : m_Control(name, m_Messages)
    {
        ipc::createConnectionPair(m_TaskEnd, m_AppEnd);
        m_Messages.setConnection(m_TaskEnd);
        m_AppTransfer.init(m_Record, sizeof m_Record);
        m_AppEnd->asynchronousReceive(m_AppTransfer);
        m_Control.decoderAttach(connection, semaphore);
    }
    ~ControlHarness()
    {
        m_AppEnd->cancel(m_AppTransfer);
        ipc::unlinkObject(m_AppEnd);
        ipc::unlinkObject(m_TaskEnd);
    }

    DecoderControl& control() { return m_Control; }

    // Runs the wait loop once for up to `ms`; true when something came.
    bool step(uint32_t ms)
    {
        ipc::Transfer* t = ipc::wait(ms);
        if (t == nullptr)
            return false;
        dispatch(t);
        return true;
    }
    void dispatch(ipc::Transfer* t)
    {
        if (m_Control.decoderCheck(t) || m_Messages.transmissionDone(t))
            return;
        if (t == &m_AppTransfer) {
            ipc::RpcBuffer b(m_Record, sizeof m_Record, t->getLength());
            m_Received.push_back(Message::load(b));
            m_AppEnd->asynchronousReceive(m_AppTransfer);
        }
    }
    // Runs the loop until the condition holds (checked after every step and
    // on every idle 10 ms) or the time is up.
    bool runUntil(const std::function<bool()>& done, uint32_t timeoutMs = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            step(10);
        }
        return true;
    }
    void runFor(uint32_t ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            step(5);
    }
    // Drains the control's event queue into `events`.
    void collect()
    {
        int32_t e;
        while (m_Control.getEvent(e))
            m_Events.push_back(e);
    }
    // Runs until the control's queue has given an event satisfying `match`.
    bool runUntilEvent(int32_t wanted, uint32_t timeoutMs = 5000)
    {
        return runUntil(
            [&] {
                collect();
                for (int32_t e : m_Events)
                    if (e == wanted)
                        return true;
                return false;
            },
            timeoutMs);
    }

    std::vector<int32_t>& events() { return m_Events; }
    std::vector<Message>& messages() { return m_Received; }

private:
    MessageQueue m_Messages;
    DecoderControl m_Control;
    ipc::Object* m_TaskEnd = nullptr;
    ipc::Object* m_AppEnd = nullptr;
    ipc::Transfer m_AppTransfer;
    uint8_t m_Record[Message::WIRE_SIZE];
    std::vector<Message> m_Received;
    std::vector<int32_t> m_Events;
};

}}}}}
