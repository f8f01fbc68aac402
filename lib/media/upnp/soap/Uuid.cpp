/*
 * Converts between sixteen stored bytes and the hyphenated text. Both directions walk the bytes in
 * text order and map each index through kTextOrder, so a parsed UUID prints back the same, but in
 * upper case.
 */
#include "lib/media/upnp/soap/Uuid.h"

#include <cstring>

namespace qrn { namespace media { namespace upnp {

namespace {

// Byte order of the text: groups 1 to 3 little-endian, 4 and 5 as stored.
const int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

bool isGroupStart(int index) { return index == 4 || index == 6 || index == 8 || index == 10; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}

Uuid::Uuid(uint64_t node)
{
    std::memset(m_Bytes, 0, sizeof(m_Bytes));
    // Byte 7 is printed before byte 6 and gives the group 1000; byte 8 starts the group 8000.
    m_Bytes[7] = 0x10;
    m_Bytes[8] = 0x80;
    for (int i = 0; i < 6; ++i) {
        // The lowest byte goes last: node 0xABCD ends the text in 00000000ABCD, and bits above the
        // low 48 are dropped.
        m_Bytes[15 - i] = static_cast<uint8_t>(node >> (8 * i));
    }
}

bool Uuid::parse(const std::string& text)
{
    size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (isGroupStart(i)) {
            if (pos >= text.size() || text[pos] != '-') {
                return false;
            }
            ++pos;
        }
        int high = pos < text.size() ? hexValue(text[pos]) : -1;
        int low = pos + 1 < text.size() ? hexValue(text[pos + 1]) : -1;
        if (high < 0 || low < 0) {
            return false;
        }
        // A text starting with 01020304 puts 1, 2, 3, 4 into bytes 3, 2, 1, 0.
        m_Bytes[kTextOrder[i]] = static_cast<uint8_t>(high << 4 | low);
        pos += 2;
    }
    return true;
}

std::string Uuid::toString() const
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (isGroupStart(i)) {
            text += '-';
        }
        uint8_t byte = m_Bytes[kTextOrder[i]];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}}}
