/*
 * Scripts a FakeTask to act as a tag device: the result query is answered with two zeros, and the
 * tag command is followed by a result message. The constructor sets up the whole script before it
 * starts the task; announce() then posts the device message on request.
 */
#include "tools/hmihost/TagDevice.h"

#include "app/media/app/DeviceCommand.h"
#include "common/ipc/Ipc.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace tools {

using halden2::media::common::Message;

namespace {

const int32_t MSG_TAG_DEVICE = 70;
const int32_t MSG_TAG_RESULT = 71;

std::string hexAfterId(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The id fills the first four bytes. Bytes 0x0a 0xff after it become "0aff", and a command of
    // four bytes or fewer gives an empty text.
    for (size_t i = 4; i < bytes.size(); ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

}

TagDevice::TagDevice(const std::string& device, std::function<void(int32_t, const std::string&)> onCommand)
    : m_Task(new FakeTask(device, qrn::common::ipc::rn_LocalOnly))
{
    qrn::common::ipc::RpcBuffer closed;
    closed.storeInt(0);
    closed.storeInt(0);
    m_Task->answer(halden2::media::app::c_QueryRadioTagResult, closed);
    m_Task->postOn(halden2::media::app::c_RadioTag, Message{MSG_TAG_RESULT, 0, 0, 0});
    if (onCommand) {
        m_Task->onCommand = [onCommand](const FakeTask::Command& command) {
            onCommand(command.id(), hexAfterId(command.bytes));
        };
    }
    m_Task->start();
}

void TagDevice::announce() { m_Task->post(Message{MSG_TAG_DEVICE, 0, 1, 0}); }

}}
