/*
 * Writes the group byte as one buffer integer and reads it back, leaving the record untouched when
 * fewer than four bytes remain.
 */
#include "communication/carcom/diagnosis/interfaces/media/C_DiagRequest_MeasurementDataMedia.h"

#include "communication/carcom/diagnosis/interfaces/FixedImage.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace media {

using common::ipc::RpcBuffer;

RpcBuffer& operator<<(RpcBuffer& buffer, const C_DiagRequest_MeasurementDataMedia& record)
{
    buffer.storeInt(record.getGroup());
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, C_DiagRequest_MeasurementDataMedia& record)
{
    if (takeFixed(buffer, 4) != nullptr) {
        // takeFixed has moved past the four bytes, so step back for getInt to decode them.
        buffer.setPos(buffer.getPos() - 4);
        record.setGroup(static_cast<uint8_t>(buffer.getInt()));
    }
    return buffer;
}

}}}}}
