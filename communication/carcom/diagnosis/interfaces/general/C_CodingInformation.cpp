/*
 * Writes the coding record to a buffer and reads it back, and holds the setters that need a range
 * check. Both directions go through the raw-byte accessors, so the stream operators need no access
 * to the private array.
 */
#include "communication/carcom/diagnosis/interfaces/general/C_CodingInformation.h"

#include "communication/carcom/diagnosis/interfaces/FixedImage.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace general {

bool C_CodingInformation::setRawByte(uint32_t position, uint8_t value)
{
    if (position >= RAW_SIZE) {
        return false;
    }
    m_Bytes[position] = value;
    return true;
}

void C_CodingInformation::setByte13Bits5to6(uint32_t value)
{
    // With byte 13 at 0x91, the value 2 gives 0xD1 and the value 9 is stored as 3, giving 0xF1;
    // the other bits stay.
    uint32_t v = value <= 2 ? value : 3;
    m_Bytes[13] = static_cast<uint8_t>((m_Bytes[13] & ~0x60) | (v << 5));
}

common::ipc::RpcBuffer& operator<<(common::ipc::RpcBuffer& buffer, const C_CodingInformation& record)
{
    uint8_t bytes[C_CodingInformation::RAW_SIZE];
    for (uint32_t i = 0; i < C_CodingInformation::RAW_SIZE; ++i) {
        bytes[i] = record.getRawByte(i);
    }
    buffer.storeBlob(bytes, sizeof bytes);
    buffer.storeChar(record.isValid() ? 1 : 0);
    return buffer;
}

common::ipc::RpcBuffer& operator>>(common::ipc::RpcBuffer& buffer, C_CodingInformation& record)
{
    // Bytes and flag are claimed in one step, so a short buffer cannot leave the record half
    // overwritten.
    const uint8_t* bytes = takeFixed(buffer, C_CodingInformation::RAW_SIZE + 1);
    if (bytes == nullptr) {
        return buffer;
    }
    for (uint32_t i = 0; i < C_CodingInformation::RAW_SIZE; ++i) {
        record.setRawByte(i, bytes[i]);
    }
    record.setValid(bytes[C_CodingInformation::RAW_SIZE] != 0);
    return buffer;
}

}}}}}
