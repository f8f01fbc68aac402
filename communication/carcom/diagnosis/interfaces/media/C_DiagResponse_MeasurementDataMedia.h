// The application's measurement data (event 0x080307C5): the group byte of
// the groups answered, two 17-byte entries (one per card reader, from the
// card's identification register), status A and a 76-byte block of status,
// texts and big-endian words. Every field starts at its "not available"
// value. Wire form: the group byte as a 32-bit integer, entry 0 and entry 1
// as 17-byte blobs, status A as a 32-bit integer, the block as a 76-byte
// blob; a shorter record is refused.
#pragma once

#include <cstdint>
#include <string>

#include "communication/carcom/diagnosis/interfaces/media/C_DiagRequest_MeasurementDataMedia.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace media {

class C_DiagResponse_MeasurementDataMedia : public C_DiagRequest_MeasurementDataMedia {
public:
    static constexpr uint32_t EVENT_ID = 0x080307C5;
    static constexpr uint32_t ENTRY_SIZE = 17;
    static constexpr uint32_t BLOCK_SIZE = 76;
    static constexpr uint32_t TEXT_SIZE = 20;
    // Parts of the raw reader.
    enum Part { PART_ENTRY0 = 0, PART_ENTRY1 = 1, PART_STATUS_A = 2, PART_BLOCK = 3 };

    C_DiagResponse_MeasurementDataMedia();

    // Entry writers: false (nothing stored) for an entry other than 0 or 1.
    // State: 0 or 1, anything else stores 0 and gives false.
    bool setEntryState(uint32_t entry, uint32_t value);
    // Status: 0, 1 or 255, anything else stores 0 and gives false.
    bool setEntryStatus(uint32_t entry, uint32_t value);
    bool setEntryByte2(uint32_t entry, uint8_t value);
    bool setEntryBytes3to4(uint32_t entry, uint8_t first, uint8_t second);
    // Five bytes from `bytes`.
    bool setEntryBytes5to9(uint32_t entry, const uint8_t* bytes);
    bool setEntryLowNibble10(uint32_t entry, uint8_t value);
    bool setEntryHighNibble10(uint32_t entry, uint8_t value);
    // Big-endian.
    bool setEntryWord11(uint32_t entry, uint32_t value);
    bool setEntryByte15(uint32_t entry, uint8_t value);
    // The low nibble of byte 16 stays 0.
    bool setEntryHighNibble16(uint32_t entry, uint8_t value);

    // 0 to 6 and 255; anything else stores 255 and gives false.
    bool setStatusA(uint32_t value);
    // 0 to 6, 8, 9 and 255; anything else gives false and keeps the field.
    bool setStatusB(uint32_t value);
    // Space-filled, at most 20 characters, not terminated.
    bool setText1(const std::string& text) { return setText(1, text); }
    bool setText2(const std::string& text) { return setText(27, text); }
    bool setText3(const std::string& text) { return setText(49, text); }
    // Big-endian words.
    void setWord1(uint16_t value) { setWord(21, value); }
    void setWord2(uint16_t value) { setWord(23, value); }
    void setWord3(uint16_t value) { setWord(25, value); }
    void setWord4(uint16_t value) { setWord(47, value); }
    void setWord5(uint16_t value) { setWord(69, value); }
    void setWord6(uint16_t value) { setWord(71, value); }
    void setWord7(uint16_t value) { setWord(73, value); }
    // 0, 1 and 255; anything else gives false and keeps the field.
    bool setFlag(uint32_t value);

    // Byte `position` of a part; 0 at or beyond the part's size.
    uint8_t getRawByte(uint32_t part, uint32_t position) const;

    const uint8_t* getEntry(uint32_t entry) const { return m_Entries[entry & 1]; }
    uint8_t getStatusA() const { return m_StatusA; }
    const uint8_t* getBlock() const { return m_Block; }
    void setEntryImage(uint32_t entry, const uint8_t* bytes);
    void setStatusAImage(uint8_t value) { m_StatusA = value; }
    void setBlockImage(const uint8_t* bytes);

private:
    bool setText(uint32_t offset, const std::string& text);
    void setWord(uint32_t offset, uint16_t value);

    uint8_t m_Entries[2][ENTRY_SIZE];
    uint8_t m_StatusA = 255;
    uint8_t m_Block[BLOCK_SIZE];
};

common::ipc::RpcBuffer& operator<<(common::ipc::RpcBuffer& buffer, const C_DiagResponse_MeasurementDataMedia& record);
common::ipc::RpcBuffer& operator>>(common::ipc::RpcBuffer& buffer, C_DiagResponse_MeasurementDataMedia& record);

}}}}}
