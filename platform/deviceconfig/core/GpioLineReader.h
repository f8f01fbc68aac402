// Client of one input line of the GPIO server: sends the read request
// (operation 0, the line number) and takes the first integer of the reply.
#pragma once

#include <cstdint>

#include "common/ipc/Object.h"

namespace qrn { namespace halden2 { namespace deviceconfig { namespace core {

class GpioLineReader {
public:
    GpioLineReader(qrn::common::ipc::Object* server, uint32_t line) : m_Server(server), m_Line(line) {}

    // False when the call failed, timed out or the reply held no integer.
    bool read(uint32_t& value, uint32_t timeoutMs) const;

private:
    qrn::common::ipc::Object* m_Server;
    uint32_t m_Line;
};

}}}}
