/*
 * Converts between bytes and base64 text by packing 24 bits into an integer and cutting it into
 * 6-bit or 8-bit pieces. Nothing is kept between calls, and base64Sextet is the inverse of the
 * ALPHABET table.
 */
#include "lib/media/demux/Base64.h"

namespace qrn { namespace media { namespace demux {

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}

uint32_t base64Sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

std::vector<uint8_t> base64Decode(const std::string& text)
{
    size_t length = text.size();
    while (length > 0 && text[length - 1] == '=')
        --length;

    std::vector<uint8_t> out;
    // Room for the full groups plus the at most 2 bytes of a short last group.
    out.reserve(length / 4 * 3 + 2);
    for (size_t pos = 0; pos < length; pos += 4) {
        size_t group = length - pos < 4 ? length - pos : 4;
        // Absent characters enter as zero bits, so the same shifts suit short groups: "TWE" gives
        // 0x4D6100, of which 0x4D and 0x61 are taken.
        uint32_t bits = 0;
        for (size_t i = 0; i < 4; ++i)
            bits = (bits << 6) | (i < group ? base64Sextet(text[pos + i]) : 0);
        // 4 characters carry 3 bytes, 3 carry 2, 2 carry 1, 1 carries none.
        for (size_t i = 0; i + 1 < group; ++i)
            out.push_back(static_cast<uint8_t>(bits >> (16 - 8 * i)));
    }
    return out;
}

std::string base64Encode(const uint8_t* data, uint32_t length)
{
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    uint32_t pos = 0;
    for (; pos + 3 <= length; pos += 3) {
        uint32_t bits = (static_cast<uint32_t>(data[pos]) << 16) |
                        (static_cast<uint32_t>(data[pos + 1]) << 8) | data[pos + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += ALPHABET[(bits >> shift) & 0x3F];
    }
    uint32_t rest = length - pos;
    if (rest > 0) {
        // A single byte 0x4D becomes the sextets 19 and 16 and so "TQ=="; two bytes fill three
        // characters and one "=".
        uint32_t bits = static_cast<uint32_t>(data[pos]) << 16;
        if (rest == 2)
            bits |= static_cast<uint32_t>(data[pos + 1]) << 8;
        out += ALPHABET[(bits >> 18) & 0x3F];
        out += ALPHABET[(bits >> 12) & 0x3F];
        out += rest == 2 ? ALPHABET[(bits >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

// 4 bytes give 4 + 1 + 1 = 6, where base64Encode writes 8 characters with its two "=".
uint32_t base64EncodedLength(uint32_t n)
{
    return n + n / 3 + (n % 3 != 0 ? 1 : 0);
}

}}}
