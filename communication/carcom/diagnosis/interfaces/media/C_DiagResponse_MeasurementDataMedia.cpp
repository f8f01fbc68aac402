/*
 * Builds the measurement answer in fixed byte images and moves those images over the wire
 * unchanged. The constructor fills in the defaults, the setters patch single fields at fixed
 * offsets, and the stream operators copy whole images. Range checks sit in the setters only, so a
 * record read from a buffer can hold values that a setter would refuse.
 */
#include "communication/carcom/diagnosis/interfaces/media/C_DiagResponse_MeasurementDataMedia.h"

#include <cstring>

#include "communication/carcom/diagnosis/interfaces/FixedImage.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace media {

using common::ipc::RpcBuffer;
typedef C_DiagResponse_MeasurementDataMedia Response;

namespace {
// One entry's starting image, with each position being the byte offset that the entry setters use.
const uint8_t c_EntryDefaults[Response::ENTRY_SIZE] = {0,   255, 255, '-', '-', '-', '-', '-', '-',
                                                       '-', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 255, 0xF0};
}

Response::C_DiagResponse_MeasurementDataMedia()
{
    std::memcpy(m_Entries[0], c_EntryDefaults, ENTRY_SIZE);
    std::memcpy(m_Entries[1], m_Entries[0], ENTRY_SIZE);
    // The 0xFF fill must come first, because the three text areas are then overlaid with dashes;
    // words, status and flag keep 0xFF.
    std::memset(m_Block, 0xFF, BLOCK_SIZE);
    std::memset(m_Block + 1, '-', TEXT_SIZE);
    std::memset(m_Block + 27, '-', TEXT_SIZE);
    std::memset(m_Block + 49, '-', TEXT_SIZE);
}

bool Response::setEntryState(uint32_t entry, uint32_t value)
{
    if (entry > 1) {
        return false;
    }
    // The check uses the full 32-bit value, since 256 would turn into 0 in the cast and pass as
    // valid.
    bool ok = value <= 1;
    m_Entries[entry][0] = ok ? static_cast<uint8_t>(value) : 0;
    return ok;
}

bool Response::setEntryStatus(uint32_t entry, uint32_t value)
{
    if (entry > 1) {
        return false;
    }
    // A refused value still overwrites the byte with 0, so false does not mean that the old status
    // survived.
    bool ok = value <= 1 || value == 255;
    m_Entries[entry][1] = ok ? static_cast<uint8_t>(value) : 0;
    return ok;
}

bool Response::setEntryByte2(uint32_t entry, uint8_t value)
{
    if (entry > 1) {
        return false;
    }
    m_Entries[entry][2] = value;
    return true;
}

bool Response::setEntryBytes3to4(uint32_t entry, uint8_t first, uint8_t second)
{
    if (entry > 1) {
        return false;
    }
    m_Entries[entry][3] = first;
    m_Entries[entry][4] = second;
    return true;
}

bool Response::setEntryBytes5to9(uint32_t entry, const uint8_t* bytes)
{
    if (entry > 1 || bytes == nullptr) {
        return false;
    }
    // Fills offsets 5 to 9; the caller must supply at least five readable bytes, as only null is
    // caught.
    std::memcpy(m_Entries[entry] + 5, bytes, 5);
    return true;
}

bool Response::setEntryLowNibble10(uint32_t entry, uint8_t value)
{
    if (entry > 1) {
        return false;
    }
    // Keeps the other half of the shared byte: 0xFF with value 3 becomes 0xF3.
    m_Entries[entry][10] = static_cast<uint8_t>((m_Entries[entry][10] & 0xF0) | (value & 0x0F));
    return true;
}

bool Response::setEntryHighNibble10(uint32_t entry, uint8_t value)
{
    if (entry > 1) {
        return false;
    }
    // Masks before shifting, so 0x13 counts as 3 and turns 0xFF into 0x3F.
    m_Entries[entry][10] = static_cast<uint8_t>((m_Entries[entry][10] & 0x0F) | ((value & 0x0F) << 4));
    return true;
}

bool Response::setEntryWord11(uint32_t entry, uint32_t value)
{
    if (entry > 1) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        // Highest byte first: 0x12345678 puts 0x12 at offset 11 and 0x78 at offset 14.
        m_Entries[entry][11 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
    return true;
}

bool Response::setEntryByte15(uint32_t entry, uint8_t value)
{
    if (entry > 1) {
        return false;
    }
    m_Entries[entry][15] = value;
    return true;
}

bool Response::setEntryHighNibble16(uint32_t entry, uint8_t value)
{
    if (entry > 1) {
        return false;
    }
    // The low nibble is carried over from the stored byte; from the default 0xF0, value 5 gives
    // 0x50.
    m_Entries[entry][16] = static_cast<uint8_t>((m_Entries[entry][16] & 0x0F) | ((value & 0x0F) << 4));
    return true;
}

bool Response::setStatusA(uint32_t value)
{
    bool ok = value <= 6 || value == 255;
    m_StatusA = ok ? static_cast<uint8_t>(value) : 255;
    return ok;
}

bool Response::setStatusB(uint32_t value)
{
    if (!(value <= 6 || value == 8 || value == 9 || value == 255)) {
        return false;
    }
    m_Block[0] = static_cast<uint8_t>(value);
    return true;
}

bool Response::setFlag(uint32_t value)
{
    if (!(value <= 1 || value == 255)) {
        return false;
    }
    m_Block[75] = static_cast<uint8_t>(value);
    return true;
}

// Trusts the offset, which the callers fix at 1, 27 and 49; the last text ends at byte 68, just
// before word 5. Clearing to spaces first removes the rest of a longer earlier text: "AB" leaves
// 18 spaces, and 25 characters are cut to 20.
bool Response::setText(uint32_t offset, const std::string& text)
{
    std::memset(m_Block + offset, ' ', TEXT_SIZE);
    std::memcpy(m_Block + offset, text.data(), text.size() < TEXT_SIZE ? text.size() : TEXT_SIZE);
    return true;
}

// The offset is not checked; the highest one used, 73, fills bytes 73 and 74 and stops short of
// the flag at 75.
void Response::setWord(uint32_t offset, uint16_t value)
{
    m_Block[offset] = static_cast<uint8_t>(value >> 8);
    m_Block[offset + 1] = static_cast<uint8_t>(value);
}

uint8_t Response::getRawByte(uint32_t part, uint32_t position) const
{
    switch (part) {
    case PART_ENTRY0:
    case PART_ENTRY1:
        // The part number doubles as the entry index, so the two entry constants must stay 0 and
        // 1.
        return position < ENTRY_SIZE ? m_Entries[part][position] : 0;
    case PART_STATUS_A:
        return position < 1 ? m_StatusA : 0;
    case PART_BLOCK:
        return position < BLOCK_SIZE ? m_Block[position] : 0;
    default:
        return 0;
    }
}

void Response::setEntryImage(uint32_t entry, const uint8_t* bytes)
{
    // The mask keeps the index inside the array, but entry 2 lands in entry 0 instead of being
    // refused as in the setters.
    std::memcpy(m_Entries[entry & 1], bytes, ENTRY_SIZE);
}

void Response::setBlockImage(const uint8_t* bytes)
{
    std::memcpy(m_Block, bytes, BLOCK_SIZE);
}

RpcBuffer& operator<<(RpcBuffer& buffer, const Response& record)
{
    buffer.storeInt(record.getGroup());
    buffer.storeBlob(record.getEntry(0), Response::ENTRY_SIZE);
    buffer.storeBlob(record.getEntry(1), Response::ENTRY_SIZE);
    buffer.storeInt(record.getStatusA());
    buffer.storeBlob(record.getBlock(), Response::BLOCK_SIZE);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, Response& record)
{
    // 4 + 34 + 4 + 76 = 118 bytes, which must match what operator<< stores.
    const uint32_t size = 4 + 2 * Response::ENTRY_SIZE + 4 + Response::BLOCK_SIZE;
    const uint8_t* image = takeFixed(buffer, size);
    if (image == nullptr) {
        return buffer;
    }
    // The whole length is now known to be present, so rewind and read field by field in the order
    // of writing; no later step can run short and leave a half-filled record.
    buffer.setPos(buffer.getPos() - size);
    record.setGroup(static_cast<uint8_t>(buffer.getInt()));
    record.setEntryImage(0, buffer.skip(Response::ENTRY_SIZE));
    record.setEntryImage(1, buffer.skip(Response::ENTRY_SIZE));
    record.setStatusAImage(static_cast<uint8_t>(buffer.getInt()));
    record.setBlockImage(buffer.skip(Response::BLOCK_SIZE));
    return buffer;
}

}}}}}
