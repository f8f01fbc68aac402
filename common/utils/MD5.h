// MD5 message digest (RFC 1321). The USB task and the system event handler
// turn device identification texts into stable identifiers with it and print
// the 16 digest bytes as 32 upper-case hexadecimal digits.
//
// Use: init, update any number of times, final. final wipes the context, so
// init must come before the next message. Copying a context copies all of it;
// a copy can be finished separately.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qrn { namespace common { namespace utils {

class MD5 {
public:
    static constexpr size_t DIGEST_SIZE = 16;

    // Leaves the context zeroed; init must precede the first update.
    MD5();
    ~MD5();

    void init();
    void update(const void* data, size_t length);
    // Pads, writes the 16 digest bytes and zeroes the context.
    void final(uint8_t digest[DIGEST_SIZE]);

    // The digest of `length` bytes as 32 upper-case hexadecimal digits.
    static std::string hexDigest(const void* data, size_t length);
    static std::string hexDigest(const std::string& text) { return hexDigest(text.data(), text.size()); }

private:
    void updateChunk(const uint8_t* input, uint32_t length);
    void transform(const uint8_t block[64]);
    void wipe();

    uint32_t m_State[4];
    uint32_t m_Count[2];   // message bits, low word first
    uint8_t m_Buffer[64];
};

}}}
