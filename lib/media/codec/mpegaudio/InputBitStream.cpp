/*
 * Reads bits, most significant first, from one block of memory and finds frame headers in it. Only
 * the pointer is stored, so the block has to outlive the reading. The position is a pair:
 * m_ByteIndex names the next byte to load and m_BufBit counts the bits of m_CurrentByte not yet
 * used. m_BitCounter plus m_BufBit stays a multiple of 8, which SeekSync relies on to reach a byte
 * boundary.
 */
#include "lib/media/codec/mpegaudio/InputBitStream.h"

#include <cassert>
#include <cstdio>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {
// Damaged data can make a layer decoder read past its block many times per frame;
// the first few overruns are printed, later ones only now and then with a count.
constexpr uint32_t kOverrunsPrinted = 8;
constexpr uint32_t kOverrunReportInterval = 65536;
std::FILE* g_Diagnostics = nullptr;  // standard output
}  // namespace

void InputBitStream::SetDiagnostics(std::FILE* stream)
{
    g_Diagnostics = stream;
}

void InputBitStream::SetBuffer(const uint8_t* data, uint32_t length)
{
    m_Buffer = data;
    m_ValidBytes = data != nullptr ? length : 0;
    m_ByteIndex = 0;
    m_BufBit = 0;
    m_CurrentByte = 0;
    m_SyncBegin = -1;
    // The new block starts on a byte boundary, so the counter drops the bits used of the old byte:
    // 1237 becomes 1232. Otherwise SeekSync would skip bits of the new block.
    m_BitCounter &= ~7u;
}

void InputBitStream::reportOverrun()
{
    ++m_Overruns;
    std::FILE* out = g_Diagnostics != nullptr ? g_Diagnostics : stdout;
    if (m_Overruns <= kOverrunsPrinted) {
        std::fputs("EOF in GetBit()\n", out);
    } else if (m_Overruns % kOverrunReportInterval == 0) {
        std::fprintf(out, "EOF in GetBit() (%u times)\n", m_Overruns);
    }
}

int InputBitStream::GetBit()
{
    if (m_BufBit == 0) {
        if (m_ByteIndex >= m_ValidBytes) {
            reportOverrun();
            return 0;
        }
        m_CurrentByte = m_Buffer[m_ByteIndex++];
        m_BufBit = 8;
    }
    --m_BufBit;
    ++m_BitCounter;
    return static_cast<int>((m_CurrentByte >> m_BufBit) & 1u);
}

uint32_t InputBitStream::GetBitsSlow(int n)
{
    if (n < 1) {
        return 0;
    }
    if (n > 32) {
        n = 32;
    }
    uint64_t value = 0;
    int left = n;
    // Whole bytes are taken at once where possible; the result is the same as bit by bit.
    while (left > 0) {
        if (m_BufBit == 0) {
            if (m_ByteIndex >= m_ValidBytes) {
                reportOverrun();
                // The missing low bits become zeros and the call counts as one overrun: with only
                // the bits 11 left, a read of 6 gives 110000, or 48, and m_BitCounter grows by 2.
                value <<= left;
                break;
            }
            m_CurrentByte = m_Buffer[m_ByteIndex++];
            m_BufBit = 8;
        }
        const int take = left < m_BufBit ? left : m_BufBit;
        m_BufBit -= take;
        value = (value << take) | ((m_CurrentByte >> m_BufBit) & ((1u << take) - 1u));
        left -= take;
        m_BitCounter += static_cast<uint32_t>(take);
    }
    return static_cast<uint32_t>(value);
}

void InputBitStream::SkipBits(uint32_t n)
{
    const uint32_t inByte = static_cast<uint32_t>(m_BufBit);
    if (n <= inByte) {
        m_BufBit -= static_cast<int32_t>(n);
        m_BitCounter += n;
        return;
    }
    n -= inByte;
    m_BitCounter += inByte;
    m_BufBit = 0;
    // Never move beyond the block: what is not there cannot be skipped.
    const uint32_t available = BytesLeft();
    uint32_t bytes = n / 8;
    uint32_t bits = n % 8;
    // A skip past the end stops at the end without reporting an overrun, and m_BitCounter grows
    // only by the bits that were there.
    if (bytes > available || (bytes == available && bits != 0)) {
        m_BitCounter += available * 8;
        m_ByteIndex = m_ValidBytes;
        return;
    }
    m_ByteIndex += bytes;
    m_BitCounter += bytes * 8;
    if (bits != 0) {
        m_CurrentByte = m_Buffer[m_ByteIndex++];
        m_BufBit = 8 - static_cast<int32_t>(bits);
        m_BitCounter += bits;
    }
}

bool InputBitStream::HeaderTest(uint32_t p) const
{
    if (p + 4 > m_ValidBytes) {
        return false;
    }
    const uint8_t* b = m_Buffer + p;
    if (b[0] != 0xFF) {
        return false;
    }
    // From 0xF0 up, twelve sync bits are set; 0xE0 to 0xE7 is the MPEG 2.5 form with version bits
    // 00, while 0xE8 to 0xEF holds the reserved version.
    if (!(b[1] >= 0xF0 || (m_AcceptMpeg25 && b[1] >= 0xE0 && b[1] <= 0xE7))) {
        return false;
    }
    if (b[2] >= 0xF0 || (b[2] & 0x0C) == 0x0C) {
        return false;
    }
    return (b[3] & 3) != 2;
}

bool InputBitStream::SeekSync()
{
    if ((m_BitCounter & 7u) != 0) {
        SkipBits(8 - (m_BitCounter & 7u));
    }
    assert(m_BufBit == 0 && "m_BufBit == 0");
    // A failed search leaves at most eight bytes unread. On success the reader stays on the first
    // header byte, so a caller that consumes nothing finds the same header again.
    while (m_ByteIndex + 8 < m_ValidBytes) {
        if (HeaderTest(m_ByteIndex)) {
            m_SyncBegin = static_cast<int32_t>(m_ByteIndex);
            return true;
        }
        ++m_ByteIndex;
        m_BitCounter += 8;
    }
    return false;
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
