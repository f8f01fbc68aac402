/*
 * Computes MD5 digests over input that may arrive in pieces of any length. update splits the input
 * for updateChunk, which counts the bits, gathers bytes in a 64-byte buffer and passes each full
 * block to transform, which folds it into the four state words. final adds the padding and the bit
 * count, writes the state out and wipes it. hexDigest runs the whole sequence on a context of its
 * own.
 */
#include "common/utils/MD5.h"

#include <cstdio>
#include <cstring>

namespace qrn { namespace common { namespace utils {

namespace {
// Per-round shift amounts and the sine-derived constants of RFC 1321.
const int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

inline uint32_t rotateLeft(uint32_t x, int n)
{
    // n must lie between 1 and 31, as all of kShift does: a shift by 32 is undefined for a 32-bit
    // value.
    return (x << n) | (x >> (32 - n));
}

// Built byte by byte, so the result depends neither on the machine's byte order nor on the
// alignment of p.
inline uint32_t loadLe(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void storeLe(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
}

MD5::MD5()
{
    wipe();
}

MD5::~MD5()
{
    wipe();
}

void MD5::wipe()
{
    std::memset(m_State, 0, sizeof m_State);
    std::memset(m_Count, 0, sizeof m_Count);
    std::memset(m_Buffer, 0, sizeof m_Buffer);
}

void MD5::init()
{
    m_State[0] = 0x67452301;
    m_State[1] = 0xefcdab89;
    m_State[2] = 0x98badcfe;
    m_State[3] = 0x10325476;
    m_Count[0] = 0;
    m_Count[1] = 0;
}

void MD5::update(const void* data, size_t length)
{
    const uint8_t* input = static_cast<const uint8_t*>(data);
    // The bit count arithmetic works on 32-bit lengths; feed larger inputs in
    // pieces.
    const size_t kMaxChunk = 0x10000000;
    while (length > 0) {
        uint32_t n = static_cast<uint32_t>(length < kMaxChunk ? length : kMaxChunk);
        updateChunk(input, n);
        input += n;
        length -= n;
    }
}

void MD5::updateChunk(const uint8_t* input, uint32_t length)
{
    // The buffer's fill level is not stored but derived from the bit count: whole bytes so far,
    // modulo 64.
    uint32_t index = (m_Count[0] >> 3) & 0x3F;
    uint32_t bits = length << 3;
    m_Count[0] += bits;
    // A sum smaller than what was added means the low word wrapped, so carry one into the high
    // word.
    if (m_Count[0] < bits) {
        ++m_Count[1];
    }
    m_Count[1] += length >> 29;

    uint32_t room = 64 - index;
    if (length < room) {
        std::memcpy(m_Buffer + index, input, length);
        return;
    }
    std::memcpy(m_Buffer + index, input, room);
    transform(m_Buffer);
    uint32_t i = room;
    // Full blocks are hashed straight from the input. With 60 bytes buffered and 10 new ones, 4
    // complete the block, this loop does not run, and 6 are kept.
    for (; i + 63 < length; i += 64) {
        transform(input + i);
    }
    std::memcpy(m_Buffer, input + i, length - i);
}

void MD5::final(uint8_t digest[DIGEST_SIZE])
{
    uint8_t bitCount[8];
    storeLe(bitCount, m_Count[0]);
    storeLe(bitCount + 4, m_Count[1]);

    uint32_t index = (m_Count[0] >> 3) & 0x3F;
    m_Buffer[index++] = 0x80;
    // The bit count needs the last 8 bytes of a block. With 55 bytes buffered the 0x80 marker
    // makes 56 and the count just fits; with 56 it makes 57, so this block is zero-filled and
    // hashed, and the count goes into another.
    if (64 - index >= 8) {
        std::memset(m_Buffer + index, 0, 56 - index);
    } else {
        std::memset(m_Buffer + index, 0, 64 - index);
        transform(m_Buffer);
        std::memset(m_Buffer, 0, 56);
    }
    std::memcpy(m_Buffer + 56, bitCount, 8);
    transform(m_Buffer);

    for (int i = 0; i < 4; ++i) {
        storeLe(digest + 4 * i, m_State[i]);
    }
    wipe();
}

void MD5::transform(const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = loadLe(block + 4 * i);
    }
    uint32_t a = m_State[0], b = m_State[1], c = m_State[2], d = m_State[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // Each round reads the 16 words in another order: this one starts 1, 6, 11, the next
            // 5, 8, 11 and the last 0, 7, 14.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t next = b + rotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state, not replacing it, chains each block to those before it.
    m_State[0] += a;
    m_State[1] += b;
    m_State[2] += c;
    m_State[3] += d;
}

std::string MD5::hexDigest(const void* data, size_t length)
{
    MD5 md5;
    md5.init();
    md5.update(data, length);
    uint8_t digest[DIGEST_SIZE];
    md5.final(digest);
    // The extra byte takes the terminator of the last snprintf; each earlier terminator is
    // overwritten by the next pair of digits.
    char text[2 * DIGEST_SIZE + 1];
    for (size_t i = 0; i < DIGEST_SIZE; ++i) {
        std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    }
    return std::string(text, 2 * DIGEST_SIZE);
}

}}}
