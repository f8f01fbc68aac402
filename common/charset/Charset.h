// Small text conversions of the platform between Latin-1, UTF-8 and UTF-16.
// Invalid input never fails: unpaired surrogates and broken UTF-8 sequences
// become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qrn { namespace common { namespace charset {

// Appends the UTF-8 form of a code point; 0 appends nothing, code points above
// 0x10FFFF and surrogates append U+FFFD.
void appendUtf8(std::string& text, uint32_t codePoint);
std::string latin1ToUtf8(const char* data, size_t length);
inline std::string latin1ToUtf8(const std::string& s) { return latin1ToUtf8(s.data(), s.size()); }
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const char16_t* data, size_t length);
inline std::string utf16ToUtf8(const std::u16string& s) { return utf16ToUtf8(s.data(), s.size()); }
// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUtf8(const char* data, size_t length);
// Decodes one code point at `pos` and moves `pos` past it; U+FFFD for a
// broken sequence (then `pos` moves by one byte).
uint32_t decodeUtf8(const char* data, size_t length, size_t& pos);
// The text as well-formed UTF-8: every byte of a broken sequence (and every
// surrogate) becomes U+FFFD, everything else stays as it is.
std::string toValidUtf8(const std::string& text);
// The length of the text cut to at most `limit` bytes, back to the start of
// a UTF-8 character, so that the cut never splits a sequence.
size_t utf8CutLength(const std::string& text, size_t limit);

}}}
