/*
 * Parses a value in two bounds: the length word is checked against the bytes supplied, then each
 * item against that length. Items are copied out in order, and describe later turns the list into
 * text, relying on the number sizes that read has enforced. After a failure the list may still
 * hold the items parsed before the bad one.
 */
#include "persistence/common/TWKValueReader.h"

#include "persistence/common/TWKValueWriter.h"

namespace qrn { namespace halden2 { namespace persistence { namespace common {

namespace {

uint32_t bigEndian(const uint8_t* p, uint32_t bytes)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        // Shifts earlier bytes up as each new one arrives: FF FE becomes 0xFFFE.
        value = value << 8 | p[i];
    }
    return value;
}

// The size a numeric tag's value must have; 0 for text, -1 for unknown tags.
int sizeOf(uint32_t tag)
{
    switch (tag) {
    case TWKValueWriter::t_UInt8:
    case TWKValueWriter::t_Int8:
        return 1;
    case TWKValueWriter::t_UInt16:
    case TWKValueWriter::t_Int16:
        return 2;
    case TWKValueWriter::t_UInt32:
    case TWKValueWriter::t_Int32:
        return 4;
    case TWKValueWriter::t_String:
        return 0;
    default:
        return -1;
    }
}

}

bool TWKValueReader::read(const uint8_t* data, uint32_t size, std::vector<Item>& items, std::string& error)
{
    items.clear();
    if (size < 4) {
        error = "no length word";
        return false;
    }
    uint32_t length = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                      static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    // The size check above keeps size - 4 from wrapping. At least 4 is needed because the length
    // includes the terminator.
    if (length > size - 4 || length < 4) {
        error = "length word " + std::to_string(length) + " does not fit " + std::to_string(size) + " bytes";
        return false;
    }
    const uint8_t* at = data + 4;
    // A single UInt8 item takes 17 bytes: length word 13, then 9 bytes of item and 4 of
    // terminator, so end lies 9 bytes after the first item starts.
    const uint8_t* end = at + length - 4;   // where the terminator starts
    while (at < end) {
        if (end - at < 8) {
            error = "item header beyond the length";
            return false;
        }
        uint32_t tag = bigEndian(at, 4);
        uint32_t n = bigEndian(at + 4, 4);
        at += 8;
        int wanted = sizeOf(tag);
        // Fixing the size of numbers here keeps bigEndian within 4 bytes in describe; text may
        // have any length, including 0.
        if (wanted < 0 || (wanted > 0 && n != static_cast<uint32_t>(wanted))) {
            error = "item with tag " + std::to_string(tag) + " and length " + std::to_string(n);
            return false;
        }
        // Compares against the bytes left instead of advancing the pointer first, so a huge n
        // cannot move it out of the data.
        if (static_cast<uint64_t>(end - at) < n) {
            error = "item value beyond the length";
            return false;
        }
        items.push_back({tag, std::vector<uint8_t>(at, at + n)});
        at += n;
    }
    if (bigEndian(end, 4) != 0) {
        error = "no terminator";
        return false;
    }
    return true;
}

std::string TWKValueReader::describe(const std::vector<Item>& items)
{
    std::string out;
    for (const Item& item : items) {
        if (!out.empty()) {
            out += ' ';
        }
        uint32_t bytes = static_cast<uint32_t>(item.value.size());
        uint32_t raw = item.tag == TWKValueWriter::t_String ? 0 : bigEndian(item.value.data(), bytes);
        switch (item.tag) {
        case TWKValueWriter::t_UInt8:
            out += "u8:" + std::to_string(raw);
            break;
        case TWKValueWriter::t_UInt16:
            out += "u16:" + std::to_string(raw);
            break;
        case TWKValueWriter::t_UInt32:
            out += "u32:" + std::to_string(raw);
            break;
        case TWKValueWriter::t_Int8:
            // Narrowing to the item's own width restores the sign: raw 0xFFFE as a 16-bit number
            // prints -2, not 65534.
            out += "i8:" + std::to_string(static_cast<int8_t>(raw));
            break;
        case TWKValueWriter::t_Int16:
            out += "i16:" + std::to_string(static_cast<int16_t>(raw));
            break;
        case TWKValueWriter::t_Int32:
            out += "i32:" + std::to_string(static_cast<int32_t>(raw));
            break;
        default:
            out += "str:\"" + std::string(item.value.begin(), item.value.end()) + "\"";
            break;
        }
    }
    return out;
}

}}}}
