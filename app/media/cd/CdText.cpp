/*
 * Turns CD-Text answers back into bytes for a later decoding step. cdTextBytes trims blanks, then
 * reads one code point at a time with nextCodePoint and maps it through byteOf. What either cannot
 * place becomes -1 and is dropped, so bad input shortens the text instead of failing the call.
 */
#include "app/media/cd/CdText.h"

#include <cstdint>

namespace qrn { namespace halden2 { namespace media { namespace cd {

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 where the code page has none. Bytes
// 0xA0-0xFF are the same code points.
const uint16_t WINDOWS_1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The next code point at `i` (advanced past it); -1 for a malformed byte.
int32_t nextCodePoint(const std::string& s, size_t& i)
{
    const uint8_t b = static_cast<uint8_t>(s[i++]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
        return -1;
    }
    // Keeps the payload bits of the lead byte: E2 82 AC starts with 0x02 and ends as 0x20AC, which
    // byteOf turns into 0x80.
    int32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks the sequence isn't consumed; it is read next as a start.
        if (i >= s.size() || (static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) {
            return -1;
        }
        cp = (cp << 6) | (static_cast<uint8_t>(s[i++]) & 0x3F);
    }
    return cp;
}

int byteOf(int32_t cp)
{
    // The -1 of a malformed sequence also passes here unchanged.
    if (cp < 0x80) {
        return cp;
    }
    if (cp >= 0xED80 && cp <= 0xEDFF) {
        return cp - 0xED00;
    }
    if (cp >= 0xA0 && cp <= 0xFF) {
        return cp;
    }
    for (int k = 0; k < 32; ++k) {
        if (WINDOWS_1252[k] != 0 && WINDOWS_1252[k] == cp) {
            return 0x80 + k;
        }
    }
    return -1;
}

}

std::string cdTextBytes(const std::string& answer)
{
    size_t begin = 0;
    size_t end = answer.size();
    while (begin < end && isBlank(answer[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(answer[end - 1])) {
        --end;
    }
    const std::string text = answer.substr(begin, end - begin);
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        const int b = byteOf(nextCodePoint(text, i));
        if (b > 0) {
            bytes += static_cast<char>(b);
        }
    }
    return bytes;
}

}}}}
