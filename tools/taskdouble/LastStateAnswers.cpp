/*
 * Scripts a FakeTask with answers to three commands. The save-state reply is built per call from
 * the part number in the arguments, and the other two are fixed integers set once.
 */
#include "tools/taskdouble/LastStateAnswers.h"

#include <algorithm>

namespace qrn { namespace tools {

namespace ipc = qrn::common::ipc;

namespace {

const int32_t SAVE_STATE = 107;
const int32_t RESTORE_STATE = 14;
const int32_t QUERY_CURRENT_MODE = 109;
const uint32_t MIX_PIECE = 512;

void storeBytes(ipc::RpcBuffer& reply, const uint8_t* data, size_t count)
{
    // With nothing to store the reply stays empty, instead of holding a blob of length zero.
    if (count > 0) {
        reply.storeBlob(data, static_cast<uint32_t>(count));
    }
}

}

std::vector<uint8_t> lastStatePart(int32_t part)
{
    const size_t size = part == 4 ? 6 : 40;
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Part 1 gives 64 to 103, part 2 gives 128 to 167, and part 4 wraps (256 mod 256) to 0 to
        // 5.
        bytes[i] = static_cast<uint8_t>((64 * part + static_cast<int32_t>(i)) % 256);
    }
    return bytes;
}

void answerLastState(FakeTask& task, const LastStateScript& script)
{
    // The lambda holds its own copy of the script, since it runs later on the task's thread.
    task.answerBy(SAVE_STATE, [script](ipc::RpcBuffer& arguments, ipc::RpcBuffer& reply,
                                       std::vector<halden2::media::common::Message>&) {
        arguments.getInt();  // medium index
        const int32_t part = arguments.getInt();
        if (part == 0) {
            storeBytes(reply, script.state.data(), script.state.size());
        } else if (part == 3) {
            const uint32_t offset = static_cast<uint32_t>(arguments.getInt());
            // An offset at or past the end gets an empty reply. A mix of 1100 bytes goes out as
            // 512, 512 and 76.
            if (offset < script.mix.size()) {
                const size_t count = std::min<size_t>(MIX_PIECE, script.mix.size() - offset);
                storeBytes(reply, script.mix.data() + offset, count);
            }
        } else if (part == 1 || part == 2 || part == 4) {
            const std::vector<uint8_t> bytes = lastStatePart(part);
            storeBytes(reply, bytes.data(), bytes.size());
        }
    });
    task.answerInt(QUERY_CURRENT_MODE, script.mode);
    task.answerInt(RESTORE_STATE, 0);
}

}}
