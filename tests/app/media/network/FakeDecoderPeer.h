// Test support of the stream decoder control: a fake decoder on the
// decoder's end of a connection pair. Its own thread receives every command,
// records it as text ("dc_Play http://... type=1 flags=2 speed=256",
// "dc_Stop", "dc_Seek 5:0"...) and answers the calls: dc_GetResumeInfo with
// a resume record whose word 1 is resumeMs (or empty), dc_GetTags with an
// empty reply, dc_GetInfo with a codec record. The test sends status events
// with event(); sync() returns once every command sent before it has been
// recorded.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/ResumeInfo.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace test {

class FakeDecoderPeer {
public:
    static constexpr int32_t SYNC = 99;

    FakeDecoderPeer()
    {
        qrn::common::ipc::createConnectionPair(m_DecoderEnd, m_PlayerEnd);
        m_Quit = qrn::common::ipc::createCountingSemaphore(0);
        m_Thread = std::thread([this] { run(); });
    }
    ~FakeDecoderPeer()
    {
        qrn::common::ipc::releaseSemaphore(m_Quit);
        m_Thread.join();
        qrn::common::ipc::unlinkObject(m_Quit);
        qrn::common::ipc::unlinkObject(m_PlayerEnd);
        qrn::common::ipc::unlinkObject(m_DecoderEnd);
    }

    // The clients' end (a new handle each time).
    qrn::common::ipc::Object* playerEnd() { return qrn::common::ipc::linkObject(m_PlayerEnd); }

    // Sends a status event; false when no client took it within `ms`. The
    // class is a plain number, so that tests can send ones the protocol does
    // not know.
    bool event(uint32_t status, uint32_t value, uint32_t ms = 2000)
    {
        int32_t word = static_cast<int32_t>((status << 24) | (value & 0xFFFFFFu));
        return qrn::common::ipc::send(m_DecoderEnd, &word, sizeof word, ms);
    }

    void sync()
    {
        qrn::common::ipc::RpcBuffer request;
        request.storeInt(SYNC);
        qrn::common::ipc::RpcBuffer reply;
        qrn::common::ipc::call(m_PlayerEnd, request, reply, 5000);
    }
    std::vector<std::string> commands()
    {
        sync();
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Commands;
    }
    void clear()
    {
        sync();
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Commands.clear();
    }

    // 0: dc_GetResumeInfo is answered empty.
    void setResumeMs(int32_t ms)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_ResumeMs = ms;
    }

private:
    void run()
    {
        namespace ipc = qrn::common::ipc;
        ipc::Transfer quit;
        quit.init(nullptr, 0);
        m_Quit->asynchronousReceive(quit);
        ipc::Transfer command;
        command.init(m_Buffer, sizeof m_Buffer);
        m_DecoderEnd->asynchronousReceive(command);
        for (;;) {
            ipc::Transfer* t = ipc::wait(ipc::WAIT_FOREVER);
            if (t == &quit)
                break;
            if (t != &command)
                continue;
            handle(command);
            m_DecoderEnd->asynchronousReceive(command);
        }
        m_DecoderEnd->cancel(command);
    }

    void handle(qrn::common::ipc::Transfer& received)
    {
        namespace ipc = qrn::common::ipc;
        namespace mdec = qrn::media::decoder;
        ipc::RpcBuffer in(m_Buffer, sizeof m_Buffer, received.getLength());
        ipc::RpcBuffer reply;
        const int32_t id = in.getInt();
        std::string text;
        switch (id) {
        case mdec::dc_Play: {
            mdec::DecoderJob job;
            job.deserialize(in);
            text = "dc_Play " + job.m_FileName + " type=" + std::to_string(job.m_FileType) +
                   " flags=" + std::to_string(job.m_Flags) + " speed=" + std::to_string(job.m_Speed);
            break;
        }
        case mdec::dc_Stop:
            text = "dc_Stop";
            break;
        case mdec::dc_SetSpeed:
            text = "dc_SetSpeed " + std::to_string(in.getInt());
            break;
        case mdec::dc_Seek: {
            const int32_t first = in.getInt();
            text = "dc_Seek " + std::to_string(first) + ":" + std::to_string(in.getInt());
            break;
        }
        case mdec::dc_SetLanguage:
            text = "dc_SetLanguage " + in.getString();
            break;
        case mdec::dc_GetResumeInfo: {
            text = "dc_GetResumeInfo";
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_ResumeMs != 0) {
                mdec::ResumeInfo resume;
                resume.setMagic(0x4D503341);
                resume.setWord(1, m_ResumeMs);
                resume.serialize(reply);
            }
            break;
        }
        case mdec::dc_GetTags:
            text = "dc_GetTags";
            break;
        case mdec::dc_GetInfo: {
            text = "dc_GetInfo";
            mdec::DecoderInfo info;
            info.m_BitRate = 128000;
            info.m_Channels = 2;
            info.m_SampleRate = 44100;
            info.setCodec("mp3");
            info.serialize(reply);
            break;
        }
        case SYNC:
            break;
        default:
            text = "command " + std::to_string(id);
            break;
        }
        if (!text.empty()) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Commands.push_back(text);
        }
        if (received.isCall())
            m_DecoderEnd->reply(received, reply.getData(), reply.getSize());
    }

    qrn::common::ipc::Object* m_DecoderEnd = nullptr;
    qrn::common::ipc::Object* m_PlayerEnd = nullptr;
    qrn::common::ipc::Object* m_Quit = nullptr;
    uint8_t m_Buffer[qrn::media::decoder::DECODER_COMMAND_BUFFER_SIZE];
    std::mutex m_Mutex;
    std::vector<std::string> m_Commands;
    int32_t m_ResumeMs = 42000;
    std::thread m_Thread;
};

}}}}}
