// The vehicle configuration as the diagnosis service sends it (event
// 0x08030861): 30 configuration bytes. The application reads byte 2 bit 0
// and byte 10 bits 0-1. Wire form: the 30 bytes as one blob; a shorter
// record is refused.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"
#include "communication/carcom/diagnosis/interfaces/ComEvents_DiagnosisCommon.h"
#include "communication/carcom/diagnosis/interfaces/DiagnosisAccessors.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace general {

class C_VehicleConfiguration : public ComEvents_DiagnosisCommon {
public:
    static constexpr uint32_t EVENT_ID = 0x08030861;
    static constexpr uint32_t RAW_SIZE = 30;

    C_VehicleConfiguration() = default;
    virtual ~C_VehicleConfiguration() = default;

    uint32_t getRawSize() const { return RAW_SIZE; }
    uint8_t getRawByte(uint32_t position) const { return position < RAW_SIZE ? m_Bytes[position] : 0; }
    bool setRawByte(uint32_t position, uint8_t value);

    QRN_DIAG_FLAG_READ(0, 0) QRN_DIAG_FLAG_READ(0, 1) QRN_DIAG_FLAG_READ(0, 2) QRN_DIAG_FLAG_READ(0, 3)
    QRN_DIAG_FLAG_READ(0, 4) QRN_DIAG_FLAG_READ(0, 5) QRN_DIAG_FLAG_READ(0, 6) QRN_DIAG_FLAG_READ(0, 7)
    QRN_DIAG_FLAG_READ(1, 0) QRN_DIAG_FLAG_READ(1, 1) QRN_DIAG_FLAG_READ(1, 2) QRN_DIAG_FLAG_READ(1, 3)
    QRN_DIAG_FLAG_READ(1, 4) QRN_DIAG_FLAG_READ(1, 5) QRN_DIAG_FLAG_READ(1, 6) QRN_DIAG_FLAG_READ(1, 7)
    QRN_DIAG_FLAG_READ(2, 0) QRN_DIAG_FLAG_READ(2, 1) QRN_DIAG_FLAG_READ(2, 7)
    QRN_DIAG_TWO_BITS_READ_CAPPED(2, 2, 3)
    QRN_DIAG_TWO_BITS_READ_CAPPED(2, 4, 5)
    QRN_DIAG_FLAG_READ(3, 0) QRN_DIAG_FLAG_READ(3, 1) QRN_DIAG_FLAG_READ(3, 2) QRN_DIAG_FLAG_READ(3, 3)
    QRN_DIAG_FLAG_READ(3, 4)
    // 0 or 1; a stored value above 1 reads as 0.
    uint8_t getByte4() const { return m_Bytes[4] <= 1 ? m_Bytes[4] : 0; }
    QRN_DIAG_FLAG_READ(5, 0)
    uint8_t getByte6() const { return m_Bytes[6]; }
    QRN_DIAG_FLAG_READ(6, 0)
    QRN_DIAG_FLAG_READ(7, 6) QRN_DIAG_FLAG_READ(7, 7)
    QRN_DIAG_FLAG_READ(8, 0)
    QRN_DIAG_FLAG(8, 5)
    QRN_DIAG_TWO_BITS_READ_CAPPED(10, 0, 1)
    // Stores 0, 1 and 2, and 0 for any other value.
    void setByte10Bits0to1(uint32_t value);
    uint8_t getByte12Bits0to6() const { return m_Bytes[12] & 0x7F; }
    QRN_DIAG_FLAG_READ(20, 2)

private:
    uint8_t m_Bytes[RAW_SIZE] = {};
};

common::ipc::RpcBuffer& operator<<(common::ipc::RpcBuffer& buffer, const C_VehicleConfiguration& record);
common::ipc::RpcBuffer& operator>>(common::ipc::RpcBuffer& buffer, C_VehicleConfiguration& record);

}}}}}
