// Text functions of the UPnP stack: number parsing with strict trailing rules,
// case-insensitive comparison, trimming, quoting, XML and percent escaping,
// the hours:minutes:seconds texts of AVTransport, versioned-type comparison
// and the id counter of the stack's registries. None keeps state, logs or
// throws; every part of the stack and the network media source use them.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace upnp {

// The number must be followed by nothing but blanks, CR, LF or TAB; the out
// value is untouched on failure. parseUnsigned keeps the 32-bit unit's rules:
// a value beyond 32 bits is refused, a negated one wraps ("-1" is 4294967295).
bool parseUnsigned(const std::string& text, uint32_t& value, int base);
bool parseUnsigned64(const std::string& text, uint64_t& value, int base);
bool parseSigned(const std::string& text, int32_t& value, int base);
// A Content-Length value as HTTP frames a message with it: decimal digits
// only (no sign, no blank inside, blanks or tabs after), at most 2^63 - 1.
// Anything else is no length at all, and a message carrying it cannot be
// framed safely.
bool parseContentLength(const std::string& text, uint64_t& value);

bool equalsIgnoreCase(const std::string& a, const std::string& b);
std::string toUpper(const std::string& text);
// True when text begins with prefix and ends there or continues with '.'.
bool hasDottedPrefix(const std::string& text, const std::string& prefix);

std::string trimLeft(const std::string& text);
std::string trimRight(const std::string& text);
std::string trim(const std::string& text);
std::string unquote(const std::string& text);
std::string escapeQuotes(const std::string& text);
// A text from the network made safe to print on one line: backslash and
// double quote get a backslash, control characters (C0, DEL and the C1
// range U+0080..U+009F written in UTF-8) become \xNN or \u00NN.
std::string escapeControls(const std::string& text);

std::string escapeXml(const std::string& text);
// For element content: only &, < and > are replaced; quotes stay as they are,
// since some peers (minidlna's search) do not decode &quot; in texts.
std::string escapeXmlText(const std::string& text);
std::string unescapeXml(const std::string& text);
std::string percentEncode(const std::string& text);
std::string percentDecode(const std::string& text);
// Appends '%' and the byte's value in two lower-case hexadecimal digits.
void appendPercentEscape(std::string& text, unsigned char byte);

// "h:mm:ss" to seconds; unreadable fields add nothing. The seconds may
// carry a fraction (".5", ".1/4"), which is dropped.
uint32_t parseTime(const std::string& text);
// Seconds to "hh:mm:ss", each field clamped to 99.
std::string formatTime(uint32_t seconds);

// For "prefix:version" types: same prefix and offered version >= requested.
bool isTypeCompatible(const std::string& offered, const std::string& requested);

// Increments the counter and returns it, skipping 0.
uint32_t nextId(uint32_t& counter);

}}}
