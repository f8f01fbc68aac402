/*
 * Moves the response byte to and from the buffer as one char; the adaption request reuses the
 * writer for its leading byte, and a failed read keeps the record's old byte.
 */
#include "communication/carcom/diagnosis/interfaces/media/C_DiagResponse_AdaptionDataMedia.h"

#include "communication/carcom/diagnosis/interfaces/FixedImage.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace media {

using common::ipc::RpcBuffer;

RpcBuffer& operator<<(RpcBuffer& buffer, const C_DiagResponse_AdaptionDataMedia& record)
{
    buffer.storeChar(static_cast<char>(record.getResponse()));
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, C_DiagResponse_AdaptionDataMedia& record)
{
    if (const uint8_t* byte = takeFixed(buffer, 1)) {
        record.setResponse(*byte);
    }
    return buffer;
}

}}}}}
