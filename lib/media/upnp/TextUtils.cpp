/*
 * Parses, compares, escapes and formats the short texts of the stack: numbers, quoted and XML
 * text, percent escapes, times and versioned type names. The number parsers that wrap the C
 * conversions share hasNul and conversionAccepted, and parseUnsigned in turn serves the entity,
 * percent, time and type functions. Parsers return false on bad input and write their output only
 * on success. Text is handled byte by byte, and the only state kept here is the table
 * s_Unreserved, filled at start-up.
 */
#include "lib/media/upnp/TextUtils.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qrn { namespace media { namespace upnp {

namespace {

// The blanks that the trim functions remove and that may follow a number.
bool isBlankSet(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// True when the conversion read at least one character, did not overflow and
// left only blank-set characters behind.
bool conversionAccepted(const char* start, const char* end)
{
    // Relies on the caller having set errno to 0 just before the conversion.
    if (errno == ERANGE || end == start) {
        return false;
    }
    for (; *end != '\0'; ++end) {
        if (!isBlankSet(*end)) {
            return false;
        }
    }
    return true;
}

// Texts with an embedded NUL would be cut short by the C conversions; they are
// never numbers.
bool hasNul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

}

bool parseUnsigned(const std::string& text, uint32_t& value, int base)
{
    if (hasNul(text)) {
        return false;
    }
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // make conversionAccepted refuse a good number.
    errno = 0;
    unsigned long long v = strtoull(start, &end, base);
    if (!conversionAccepted(start, end)) {
        return false;
    }
    // As strtoul on the 32-bit unit: a negated number counts by its
    // magnitude, which must fit 32 bits, and wraps ("-1" is 4294967295).
    const char* first = start;
    while (std::isspace(static_cast<unsigned char>(*first))) {
        ++first;
    }
    // strtoull returns a negated number already wrapped to 64 bits, so the sign has to be read
    // from the text. For "-1" v is 2^64 - 1, and 0 - v gives back the magnitude 1.
    unsigned long long magnitude = *first == '-' ? 0 - v : v;
    if (magnitude > UINT32_MAX) {
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

bool parseUnsigned64(const std::string& text, uint64_t& value, int base)
{
    if (hasNul(text)) {
        return false;
    }
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(start, &end, base);
    if (!conversionAccepted(start, end)) {
        return false;
    }
    value = static_cast<uint64_t>(v);
    return true;
}

bool parseSigned(const std::string& text, int32_t& value, int base)
{
    if (hasNul(text)) {
        return false;
    }
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = strtol(start, &end, base);
    // Where long has 64 bits the two comparisons catch values outside int32_t; where it has 32
    // bits, ERANGE has already done so.
    if (!conversionAccepted(start, end) || v > INT32_MAX || v < INT32_MIN) {
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

// Stricter than the other parsers: only digits, then optional spaces or tabs. A sign, a leading
// blank or an empty text is refused.
bool parseContentLength(const std::string& text, uint64_t& value)
{
    size_t end = text.find_last_not_of(" \t");
    if (end == std::string::npos) {
        return false;
    }
    uint64_t length = 0;
    for (size_t i = 0; i <= end; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so length never overflows. The largest value accepted is
        // INT64_MAX, 9223372036854775807; with a last digit of 8 the limit drops to
        // 922337203685477579, one below the length so far, and the text is refused.
        if (length > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) {
            return false;
        }
        length = length * 10 + digit;
    }
    value = length;
    return true;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts are needed because tolower is undefined for negative char values, which bytes
        // above 127 have where char is signed.
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string toUpper(const std::string& text)
{
    std::string result(text);
    for (char& c : result) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

// The prefix must end at a dot or at the end of the text: "a.b" has the prefix "a", while "ab"
// does not.
bool hasDottedPrefix(const std::string& text, const std::string& prefix)
{
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return text.size() == prefix.size() || text[prefix.size()] == '.';
}

std::string trimLeft(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && isBlankSet(text[i])) {
        ++i;
    }
    return text.substr(i);
}

std::string trimRight(const std::string& text)
{
    size_t n = text.size();
    while (n > 0 && isBlankSet(text[n - 1])) {
        --n;
    }
    return text.substr(0, n);
}

std::string trim(const std::string& text)
{
    return trimLeft(trimRight(text));
}

std::string unquote(const std::string& text)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one. One
    // pair is removed, and backslashes inside stay as they are.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

std::string escapeQuotes(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '"' || c == '\\') {
            result += '\\';
        }
        result += c;
    }
    return result;
}

// Makes a text fit for one line between quotes: a newline becomes \x0a, and quotes and backslashes
// get a backslash so that real ones differ from the escapes added here.
std::string escapeControls(const std::string& text)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == '"' || c == '\\') {
            result += '\\';
            result += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            result += "\\x";
            result += kDigits[c >> 4];
            result += kDigits[c & 15];
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            result += "\\u00";
            result += kDigits[next >> 4];
            result += kDigits[next & 15];
            ++i;
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

// Also escapes both kinds of quotes, so the result fits inside an attribute value; escapeXmlText
// leaves them alone and is for text between tags.
std::string escapeXml(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': result += "&quot;"; break;
        case '&': result += "&amp;"; break;
        case '\'': result += "&apos;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        default: result += c; break;
        }
    }
    return result;
}

std::string escapeXmlText(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        default: result += c; break;
        }
    }
    return result;
}

namespace {

// Reads one entity name (the text between '&' and ';'); false when the entity
// is not one the stack knows.
bool decodeEntity(const std::string& entity, char& out)
{
    if (entity.size() >= 1 && entity[0] == '#') {
        uint32_t value = 0;
        // For "#x41" the digits start at index 2 and give 65, 'A'; for "#65" they start at index
        // 1. Only a lower-case x marks hexadecimal.
        bool ok = entity.size() >= 2 && (entity[1] == 'x')
            ? parseUnsigned(entity.substr(2), value, 16)
            : parseUnsigned(entity.substr(1), value, 10);
        // The result is a single char, so codes above 255 cannot be given back and the entity
        // stays as written.
        if (!ok || value < 1 || value > 255) {
            return false;
        }
        out = static_cast<char>(value);
        return true;
    }
    static const struct { const char* name; char value; } named[] = {
        {"amp", '&'}, {"apos", '\''}, {"quot", '"'}, {"lt", '<'}, {"gt", '>'},
    };
    for (const auto& n : named) {
        if (entity == n.name) {
            out = n.value;
            return true;
        }
    }
    return false;
}

}

// Works in one pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<".
std::string unescapeXml(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '&') {
            result += c;
            ++i;
            continue;
        }
        size_t semi = text.find(';', i + 1);
        char decoded = 0;
        if (semi != std::string::npos && decodeEntity(text.substr(i + 1, semi - i - 1), decoded)) {
            result += decoded;
            i = semi + 1;
        } else {
            // Only the '&' is copied and the scan goes on right behind it, so a later entity is
            // still found: "&foo&lt;" becomes "&foo<".
            result += '&';
            ++i;
        }
    }
    return result;
}

namespace {

// One bit per 7-bit character: A-Z, a-z, 0-9 and ! ' ( ) * - . _ ~
struct UnreservedTable {
    uint64_t bits[2] = {0, 0};
    UnreservedTable()
    {
        const char* marks = "!'()*-._~";
        for (int c = 0; c < 128; ++c) {
            // strchr also finds the terminating NUL, so 0 has to be excluded by hand. 'A' is 65
            // and sets bit 1 of bits[1].
            if (isalnum(c) || (c != 0 && strchr(marks, c) != nullptr)) {
                bits[c / 64] |= uint64_t(1) << (c % 64);
            }
        }
    }
    bool contains(unsigned char c) const
    {
        // The range test comes first because bytes from 128 up would index past the two words.
        return c >= 1 && c < 128 && (bits[c / 64] >> (c % 64) & 1) != 0;
    }
};

// Filled by its constructor during static initialization, so static initializers of other files
// must not depend on percentEncode.
const UnreservedTable s_Unreserved;

}

// Writes lower-case digits: the byte 0xff becomes "%ff".
void appendPercentEscape(std::string& text, unsigned char byte)
{
    static const char hex[] = "0123456789abcdef";
    text += '%';
    text += hex[byte >> 4];
    text += hex[byte & 15];
}

std::string percentEncode(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (s_Unreserved.contains(u)) {
            result += c;
        } else {
            appendPercentEscape(result, u);
        }
    }
    return result;
}

std::string percentDecode(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '%') {
            result += c;
            ++i;
            continue;
        }
        // Near the end of the text this may hold one digit or none. "%4" at the end gives the byte
        // 4, and a lone '%' fails to parse and is kept, which is why the step below uses
        // digits.size().
        std::string digits = text.substr(i + 1, 2);
        uint32_t value = 0;
        if (parseUnsigned(digits, value, 16) && value < 256) {
            result += static_cast<char>(value);
            i += 1 + digits.size();
        } else {
            result += '%';
            ++i;
        }
    }
    return result;
}

namespace {

bool allDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The seconds field without its fraction: AVTransport times may end in
// ".F+" (decimal) or ".F0/F1" (a fraction F0 of F1, F0 below F1). The
// fraction is dropped: the times here count whole seconds. Anything else
// after the point leaves the field unreadable.
std::string wholeSeconds(const std::string& field)
{
    const size_t point = field.find('.');
    if (point == std::string::npos)
        return field;
    const std::string fraction = field.substr(point + 1);
    const size_t slash = fraction.find('/');
    bool readable = allDigits(fraction);
    if (slash != std::string::npos) {
        const std::string numerator = fraction.substr(0, slash);
        const std::string denominator = fraction.substr(slash + 1);
        // At most nine digits keep std::stoul from throwing on overflow. "12.3/4" is read as 12,
        // while "12.4/3" gives an empty field.
        readable = allDigits(numerator) && allDigits(denominator) && numerator.size() <= 9 &&
                   denominator.size() <= 9 && std::stoul(numerator) < std::stoul(denominator);
    }
    return readable ? field.substr(0, point) : std::string();
}

}

// Reads the fields from right to left with factors 1, 60 and 3600: "1:02:03.5" is 3 + 2 * 60 + 1 *
// 3600 = 3723. A field that does not parse counts as 0 but still takes its place.
uint32_t parseTime(const std::string& text)
{
    uint32_t total = 0;
    uint32_t factor = 1;
    size_t end = text.size();
    for (;;) {
        // When the text begins with a colon, end reaches 0; end - 1 would then wrap, and rfind
        // would search the whole text and find the same colons again without end.
        size_t colon = end == 0 ? std::string::npos : text.rfind(':', end - 1);
        size_t start = colon == std::string::npos ? 0 : colon + 1;
        uint32_t value = 0;
        std::string field = text.substr(start, end - start);
        // Only the last field, the seconds, may carry a fraction.
        if (factor == 1)
            field = wholeSeconds(field);
        if (parseUnsigned(field, value, 10)) {
            total += value * factor;
        }
        if (colon == std::string::npos) {
            break;
        }
        factor *= 60;
        end = colon;
    }
    return total;
}

// Each field is capped at 99 and the excess moves on to the next smaller one, so the text always
// has eight characters. 360000 seconds, 100 hours, becomes "99:60:00".
std::string formatTime(uint32_t seconds)
{
    uint32_t hours = seconds / 3600;
    if (hours > 99) {
        hours = 99;
    }
    uint32_t rest = seconds - hours * 3600;
    uint32_t minutes = rest / 60;
    if (minutes > 99) {
        minutes = 99;
    }
    rest -= minutes * 60;
    if (rest > 99) {
        rest = 99;
    }
    char text[32];
    snprintf(text, sizeof text, "%02u:%02u:%02u", hours, minutes, rest);
    return text;
}

// The part before the last colon must be the same, case included, and the offered version at least
// the requested one: "urn:x:service:T:2" serves a request for "urn:x:service:T:1", but not the
// reverse.
bool isTypeCompatible(const std::string& offered, const std::string& requested)
{
    size_t a = offered.rfind(':');
    size_t b = requested.rfind(':');
    // Different positions of the last colon already mean that the names differ in length.
    if (a == std::string::npos || b == std::string::npos || a != b) {
        return false;
    }
    if (offered.compare(0, a, requested, 0, b) != 0) {
        return false;
    }
    uint32_t offeredVersion = 0;
    uint32_t requestedVersion = 0;
    return parseUnsigned(offered.substr(a + 1), offeredVersion, 10)
        && parseUnsigned(requested.substr(b + 1), requestedVersion, 10)
        && offeredVersion >= requestedVersion;
}

uint32_t nextId(uint32_t& counter)
{
    ++counter;
    // 0 is never handed out: after 4294967295 the counter wraps and goes on with 1.
    if (counter == 0) {
        counter = 1;
    }
    return counter;
}

}}}
