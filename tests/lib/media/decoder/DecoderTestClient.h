// A decoder client for tests, on the clients' end of the connection: builds
// commands as the real clients do, calls with a time-out so that a hung
// decoder fails the test instead of blocking it, and receives status events
// one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ipc/Ipc.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/DecoderProtocol.h"

namespace qrn { namespace media { namespace decoder { namespace test {

class DecoderTestClient {
public:
    static constexpr uint32_t TIMEOUT_MS = 5000;
    static constexpr int32_t NO_EVENT = -1;

    explicit DecoderTestClient(qrn::common::ipc::Object* playerEnd) : m_End(playerEnd) {}

    bool play(const DecoderJob& job)
    {
        qrn::common::ipc::RpcBuffer b(PLAY_REQUEST_SIZE);
        b.storeInt(dc_Play);
        job.serialize(b);
        return qrn::common::ipc::send(m_End, b, TIMEOUT_MS);
    }

    bool send(int32_t command, std::vector<int32_t> args = {})
    {
        qrn::common::ipc::RpcBuffer b(SMALL_REQUEST_SIZE);
        b.storeInt(command);
        for (int32_t a : args)
            b.storeInt(a);
        return qrn::common::ipc::send(m_End, b, TIMEOUT_MS);
    }

    bool setLanguage(const std::string& language)
    {
        qrn::common::ipc::RpcBuffer b(PLAY_REQUEST_SIZE);
        b.storeInt(dc_SetLanguage);
        b.storeString(language);
        return qrn::common::ipc::send(m_End, b, TIMEOUT_MS);
    }

    // The reply of a call; empty when the decoder left it empty, an error
    // when it gave none in time.
    qrn::common::ipc::RpcBuffer call(int32_t command, uint32_t timeoutMs = TIMEOUT_MS)
    {
        qrn::common::ipc::RpcBuffer request(SMALL_REQUEST_SIZE);
        request.storeInt(command);
        qrn::common::ipc::RpcBuffer reply;
        if (!qrn::common::ipc::call(m_End, request, reply, timeoutMs))
            reply.setError();
        return reply;
    }

    // The next status event, or NO_EVENT when none came in time.
    int32_t nextEvent(uint32_t timeoutMs = TIMEOUT_MS)
    {
        int32_t event = 0;
        qrn::common::ipc::Transfer t;
        t.init(&event, sizeof(event));
        if (!m_End->receive(t, timeoutMs) || t.getLength() != sizeof(event))
            return NO_EVENT;
        return event;
    }

    // Events up to and including the next ds_Stopped.
    std::vector<int32_t> eventsUntilStopped()
    {
        std::vector<int32_t> events;
        for (;;) {
            int32_t e = nextEvent();
            events.push_back(e);
            if (e == NO_EVENT || decoderEventClass(e) == ds_Stopped)
                return events;
        }
    }

private:
    qrn::common::ipc::Object* m_End;
};

}}}}
