/*
 * Turns the adaption record into its wire form and back. Writing goes through the base operator
 * and then appends the value bytes. Reading takes all five bytes in one step, so a short record
 * leaves both the inherited byte and the values as they were.
 */
#include "communication/carcom/diagnosis/interfaces/media/C_DiagRequest_AdaptionDataMedia.h"

#include <cstring>

#include "communication/carcom/diagnosis/interfaces/FixedImage.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace media {

using common::ipc::RpcBuffer;

bool C_DiagRequest_AdaptionDataMedia::setValue(uint32_t index, uint32_t value)
{
    if (index >= VALUE_COUNT || value > 1) {
        return false;
    }
    m_Values[index] = static_cast<uint8_t>(value);
    return true;
}

// Copies wire bytes without the 0-or-1 check of setValue: a received 2 is kept and getValueByte
// returns it, while isValueSet reports false.
void C_DiagRequest_AdaptionDataMedia::setValueBytes(const uint8_t* bytes)
{
    std::memcpy(m_Values, bytes, VALUE_COUNT);
}

RpcBuffer& operator<<(RpcBuffer& buffer, const C_DiagRequest_AdaptionDataMedia& record)
{
    buffer << static_cast<const C_DiagResponse_AdaptionDataMedia&>(record);
    uint8_t values[C_DiagRequest_AdaptionDataMedia::VALUE_COUNT];
    for (uint32_t i = 0; i < C_DiagRequest_AdaptionDataMedia::VALUE_COUNT; ++i) {
        values[i] = record.getValueByte(i);
    }
    buffer.storeBlob(values, sizeof values);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, C_DiagRequest_AdaptionDataMedia& record)
{
    const uint8_t* image = takeFixed(buffer, 1 + C_DiagRequest_AdaptionDataMedia::VALUE_COUNT);
    if (image != nullptr) {
        record.setResponse(image[0]);
        record.setValueBytes(image + 1);
    }
    return buffer;
}

}}}}}
