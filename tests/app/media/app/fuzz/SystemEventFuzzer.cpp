// The system-event handler's event reader on arbitrary field bytes for each
// of its 35 ids (the first input byte picks the id): every field must read
// within the bytes, bound its counts by them and give either a whole event
// or none.
#include <cstddef>
#include <cstdint>

#include "app/media/app/CommHandler.h"

using namespace qrn::halden2::media::app;
using qrn::common::ipc::RpcBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const auto& ids = CommHandler::eventIds();
    RpcBuffer buffer(static_cast<uint32_t>(size + 4));
    buffer.storeInt(static_cast<int32_t>(ids[data[0] % ids.size()]));
    buffer.storeBlob(data + 1, static_cast<uint32_t>(size - 1));
    CommHandler::decodeEvent(buffer);
    return 0;
}
