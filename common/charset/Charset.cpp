/*
 * Converts text one code point at a time: decodeUtf8() reads UTF-8, appendUtf8() writes it, and
 * the string functions loop over one or both. Broken input turns into U+FFFD at these two points
 * or in the surrogate check of utf16ToUtf8(). Since appendUtf8() drops code point 0, callers that
 * must keep a NUL append it themselves. Nothing is shared between calls.
 */
#include "common/charset/Charset.h"

namespace qrn { namespace common { namespace charset {

namespace {
const uint32_t kReplacement = 0xFFFD;
}

void appendUtf8(std::string& text, uint32_t cp)
{
    if (cp == 0) {
        return;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        text += static_cast<char>(cp);
    } else if (cp < 0x800) {
        text += static_cast<char>(0xC0 | (cp >> 6));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (cp >> 18));
        text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string latin1ToUtf8(const char* data, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Without the unsigned cast, 0xE9 could sign-extend to 0xFFFFFFE9 and end up as U+FFFD
        // instead of C3 A9. A NUL ends the text even before length is reached.
        uint8_t c = static_cast<uint8_t>(data[i]);
        if (c == 0) {
            break;
        }
        appendUtf8(out, c);
    }
    return out;
}

// The caller must ensure pos < length, as the lead byte is read before any check.
uint32_t decodeUtf8(const char* data, size_t length, size_t& pos)
{
    const uint8_t* s = reinterpret_cast<const uint8_t*>(data);
    uint8_t c = s[pos];
    int extra;
    uint32_t cp;
    // Smallest code point that needs this many bytes; a lower result is an overlong form, such as
    // C0 80 for 0.
    uint32_t min;
    if (c < 0x80) {
        ++pos;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1; cp = c & 0x1F; min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2; cp = c & 0x0F; min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3; cp = c & 0x07; min = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // The remaining length includes the lead byte, so a three-byte sequence with only two bytes
    // left (2 <= 2) is cut short.
    if (length - pos <= static_cast<size_t>(extra)) {
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i <= extra; ++i) {
        uint8_t n = s[pos + i];
        if ((n & 0xC0) != 0x80) {
            // Stepping over the lead byte alone lets the next byte be tried as a new start: E2 41
            // gives U+FFFD and then "A".
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (n & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += extra + 1;
    return cp;
}

bool isValidUtf8(const char* data, size_t length)
{
    size_t pos = 0;
    while (pos < length) {
        size_t before = pos;
        uint32_t cp = decodeUtf8(data, length, pos);
        // A genuine U+FFFD in the text (EF BF BD) moves pos by three, so only a one-byte step
        // marks a broken sequence.
        if (cp == kReplacement && pos == before + 1 && static_cast<uint8_t>(data[before]) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string toValidUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const uint32_t cp = decodeUtf8(text.data(), text.size(), pos);
        if (cp == 0) {
            out += '\0';
        } else {
            appendUtf8(out, cp);
        }
    }
    return out;
}

size_t utf8CutLength(const std::string& text, size_t limit)
{
    if (limit >= text.size()) {
        return text.size();
    }
    // text[limit] is the first byte cut off; while it is a continuation byte, the cut would split
    // a character. For 61 E2 82 AC and limit 3, the cut moves back to 1.
    while (limit > 0 && (static_cast<uint8_t>(text[limit]) & 0xC0) == 0x80) {
        --limit;
    }
    return limit;
}

std::u16string utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        uint32_t cp = decodeUtf8(text.data(), text.size(), pos);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* data, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = data[i];
        // A high surrogate needs a low one right after it; at the end of the data, or before
        // anything else, it is replaced alone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (data[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        if (c == 0) {
            out += '\0';
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

}}}
