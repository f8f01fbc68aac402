// The unit's coding as the diagnosis service sends it (event 0x080307B2):
// 25 coding bytes and a valid flag. Accessors reach single fields by byte
// and bit; the application reads byte 8 bit 4, byte 16 bits 1 and 3, byte
// 19 bits 6-7 and byte 24 bit 3. Wire form: the 25 bytes as one blob, then
// the flag as one char (any non-zero char reads as valid); a shorter record
// is refused.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"
#include "communication/carcom/diagnosis/interfaces/ComEvents_DiagnosisCommon.h"
#include "communication/carcom/diagnosis/interfaces/DiagnosisAccessors.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace general {

class C_CodingInformation : public ComEvents_DiagnosisCommon {
public:
    static constexpr uint32_t EVENT_ID = 0x080307B2;
    static constexpr uint32_t RAW_SIZE = 25;

    C_CodingInformation() = default;
    virtual ~C_CodingInformation() = default;

    uint32_t getRawSize() const { return RAW_SIZE; }
    // 0 for a position of 25 or more.
    uint8_t getRawByte(uint32_t position) const { return position < RAW_SIZE ? m_Bytes[position] : 0; }
    // False for a position of 25 or more.
    bool setRawByte(uint32_t position, uint8_t value);
    bool isValid() const { return m_Valid; }
    void setValid(bool valid) { m_Valid = valid; }

    QRN_DIAG_NIBBLE(0, 0, 3)
    QRN_DIAG_TWO_NIBBLES(1)
    QRN_DIAG_TWO_NIBBLES(2)
    QRN_DIAG_BYTE(3)
    QRN_DIAG_EIGHT_FLAGS(4)
    QRN_DIAG_EIGHT_FLAGS(5)
    QRN_DIAG_EIGHT_FLAGS(6)
    QRN_DIAG_EIGHT_FLAGS(7)
    QRN_DIAG_FLAG(8, 0) QRN_DIAG_FLAG(8, 1) QRN_DIAG_FLAG(8, 2) QRN_DIAG_FLAG(8, 3)
    QRN_DIAG_FLAG(8, 4) QRN_DIAG_FLAG(8, 5) QRN_DIAG_FLAG(8, 6)
    QRN_DIAG_TWO_NIBBLES(9)
    QRN_DIAG_TWO_NIBBLES(10)
    QRN_DIAG_BYTE(11)
    QRN_DIAG_FLAG(12, 0)
    QRN_DIAG_FLAG(13, 0) QRN_DIAG_FLAG(13, 1) QRN_DIAG_FLAG(13, 2) QRN_DIAG_FLAG(13, 3)
    QRN_DIAG_FLAG(13, 4) QRN_DIAG_FLAG(13, 7)
    // Bits 5-6 store 0, 1 and 2 and 3 for any other value.
    uint8_t getByte13Bits5to6() const { return (m_Bytes[13] >> 5) & 0x03; }
    void setByte13Bits5to6(uint32_t value);
    QRN_DIAG_FLAG(14, 0) QRN_DIAG_FLAG(14, 1) QRN_DIAG_FLAG(14, 2) QRN_DIAG_FLAG(14, 3)
    QRN_DIAG_FLAG(14, 4) QRN_DIAG_FLAG(14, 5)
    QRN_DIAG_FLAG(15, 0) QRN_DIAG_FLAG(15, 1) QRN_DIAG_FLAG(15, 2) QRN_DIAG_FLAG(15, 3)
    QRN_DIAG_FLAG(15, 4) QRN_DIAG_FLAG(15, 5)
    QRN_DIAG_FLAG(16, 0) QRN_DIAG_FLAG(16, 1) QRN_DIAG_FLAG(16, 2) QRN_DIAG_FLAG(16, 3)
    QRN_DIAG_FLAG(16, 6) QRN_DIAG_FLAG(16, 7)
    QRN_DIAG_TWO_BITS(16, 4, 5)
    QRN_DIAG_BYTE(17)
    QRN_DIAG_BYTE(18)
    QRN_DIAG_FLAG(19, 0) QRN_DIAG_FLAG(19, 1) QRN_DIAG_FLAG(19, 4) QRN_DIAG_FLAG(19, 5)
    QRN_DIAG_TWO_BITS(19, 2, 3)
    QRN_DIAG_TWO_BITS(19, 6, 7)
    QRN_DIAG_EIGHT_FLAGS(20)
    QRN_DIAG_FLAG(21, 4) QRN_DIAG_FLAG(21, 5) QRN_DIAG_FLAG(21, 6)
    QRN_DIAG_FLAG(22, 0) QRN_DIAG_FLAG(22, 1) QRN_DIAG_FLAG(22, 2)
    QRN_DIAG_TWO_BITS(22, 6, 7)
    QRN_DIAG_FLAG(23, 0) QRN_DIAG_FLAG(23, 1) QRN_DIAG_FLAG(23, 2)
    QRN_DIAG_EIGHT_FLAGS(24)

private:
    uint8_t m_Bytes[RAW_SIZE] = {};
    bool m_Valid = false;
};

common::ipc::RpcBuffer& operator<<(common::ipc::RpcBuffer& buffer, const C_CodingInformation& record);
// A buffer with fewer than 26 bytes left is refused: the record stays as it
// was and the buffer's error is set.
common::ipc::RpcBuffer& operator>>(common::ipc::RpcBuffer& buffer, C_CodingInformation& record);

}}}}}
