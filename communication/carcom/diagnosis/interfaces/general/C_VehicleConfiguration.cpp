/*
 * Moves the vehicle configuration to and from a buffer as its raw bytes alone; unlike the coding
 * record, it sends no valid flag after them.
 */
#include "communication/carcom/diagnosis/interfaces/general/C_VehicleConfiguration.h"

#include "communication/carcom/diagnosis/interfaces/FixedImage.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace general {

bool C_VehicleConfiguration::setRawByte(uint32_t position, uint8_t value)
{
    if (position >= RAW_SIZE) {
        return false;
    }
    m_Bytes[position] = value;
    return true;
}

void C_VehicleConfiguration::setByte10Bits0to1(uint32_t value)
{
    // Values above 2 become 0 here, not 3 as in the coding record's bits 5-6 of byte 13: writing 3
    // over 0xFF leaves 0xFC.
    uint32_t v = value <= 2 ? value : 0;
    m_Bytes[10] = static_cast<uint8_t>((m_Bytes[10] & ~0x03) | v);
}

common::ipc::RpcBuffer& operator<<(common::ipc::RpcBuffer& buffer, const C_VehicleConfiguration& record)
{
    uint8_t bytes[C_VehicleConfiguration::RAW_SIZE];
    for (uint32_t i = 0; i < C_VehicleConfiguration::RAW_SIZE; ++i) {
        bytes[i] = record.getRawByte(i);
    }
    buffer.storeBlob(bytes, sizeof bytes);
    return buffer;
}

common::ipc::RpcBuffer& operator>>(common::ipc::RpcBuffer& buffer, C_VehicleConfiguration& record)
{
    const uint8_t* bytes = takeFixed(buffer, C_VehicleConfiguration::RAW_SIZE);
    // The null test sits in the loop condition: on a short buffer the body never runs, the record
    // keeps its old bytes and only the buffer's error tells the caller.
    for (uint32_t i = 0; bytes != nullptr && i < C_VehicleConfiguration::RAW_SIZE; ++i) {
        record.setRawByte(i, bytes[i]);
    }
    return buffer;
}

}}}}}
