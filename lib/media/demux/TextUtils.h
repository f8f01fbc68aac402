// Small text and byte helpers shared by the tag readers and the tag record:
// blank trimming, ASCII case-insensitive comparison and little-endian field
// access. They keep no state and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace demux {

// The text without leading and trailing blanks and tabs; other white space
// (newlines, carriage returns) stays.
std::string trim(const std::string& text);

// Compares exactly n characters after upper-casing ASCII letters; NUL
// characters compare like any other. False when a or b is null, true for n 0.
bool equalsNoCase(const char* a, const char* b, uint32_t n);

// When `text` begins with `prefix` (ASCII case ignored) the position just after
// it, else null. Null when either is null; `text` itself for an empty prefix.
const char* startsWithNoCase(const char* text, const char* prefix);

uint16_t readLE16(const void* p);
uint32_t readLE32(const void* p);
// Copies the 16 bytes of a GUID unchanged.
void copyGuid(void* destination, const void* source);

}}}
