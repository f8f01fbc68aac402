/*
 * Makes one IPC call to the GPIO server per read; the value counts only when read() returns true.
 */
#include "platform/deviceconfig/core/GpioLineReader.h"

#include "common/ipc/Ipc.h"
#include "platform/definitions/j5/Gpio.h"

namespace qrn { namespace halden2 { namespace deviceconfig { namespace core {

bool GpioLineReader::read(uint32_t& value, uint32_t timeoutMs) const
{
    uint8_t room[32];
    qrn::common::ipc::RpcBuffer request(room, sizeof room);
    request.storeInt(definitions::j5::GPIO_OP_READ);
    request.storeInt(static_cast<int32_t>(m_Line));
    qrn::common::ipc::RpcBuffer reply;
    if (!qrn::common::ipc::call(m_Server, request, reply, timeoutMs)) {
        return false;
    }
    reply.setPos(0);
    value = static_cast<uint32_t>(reply.getInt());
    // Tested after getInt(), because a reply without an integer shows its error only then.
    return !reply.hasError();
}

}}}}
