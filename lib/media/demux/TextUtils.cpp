/*
 * Stateless helpers that work on single bytes, so that results depend neither on the locale nor on
 * the machine's byte order or alignment.
 */
#include "lib/media/demux/TextUtils.h"

#include <cstring>

namespace qrn { namespace media { namespace demux {

namespace {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Upper-case mapping of the "C" locale: ASCII letters only, so the result
// never depends on the process's locale settings.
inline unsigned char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}

std::string trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // For a text of blanks only, begin reaches end, the second loop does not run and the result is
    // empty.
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool equalsNoCase(const char* a, const char* b, uint32_t n)
{
    if (a == nullptr || b == nullptr)
        return false;
    // Does not stop at a NUL, so both arrays must be readable for n bytes unless they differ
    // earlier.
    for (uint32_t i = 0; i < n; ++i) {
        if (upper(static_cast<unsigned char>(a[i])) != upper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

const char* startsWithNoCase(const char* text, const char* prefix)
{
    if (text == nullptr || prefix == nullptr)
        return nullptr;
    while (*prefix != '\0') {
        // A shorter text ends with NUL, which matches no prefix character.
        if (upper(static_cast<unsigned char>(*text)) != upper(static_cast<unsigned char>(*prefix)))
            return nullptr;
        ++text;
        ++prefix;
    }
    // For "Title=Foo" and the prefix "TITLE=" this points to "Foo", inside the caller's text;
    // nothing is copied.
    return text;
}

uint16_t readLE16(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // The bytes 34 12 (hexadecimal) give 0x1234.
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t readLE32(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // Widened before shifting: as a plain int, a high byte of 0x80 or more would be shifted into
    // the sign bit.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void copyGuid(void* destination, const void* source)
{
    std::memcpy(destination, source, 16);
}

}}}
