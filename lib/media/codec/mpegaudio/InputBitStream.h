// Bit reader over one block of file bytes, owned by the decode driver. The driver
// points it at each block the MPEG player hands in, searches frame headers with it and
// the layer decoders read their fields through it. It never reads beyond the block.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_INPUTBITSTREAM_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_INPUTBITSTREAM_H

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

class InputBitStream {
public:
    InputBitStream() = default;

    // Points the reader at a new block; the bit counter keeps counting across blocks.
    void SetBuffer(const uint8_t* data, uint32_t length);

    // The next n bits (n up to 32), most significant first; n < 1 gives 0. Inline with
    // one 64-bit load while eight bytes are left in the block; the rest of the block
    // is read byte by byte with the overrun checks.
    uint32_t GetBits(int n)
    {
        if (n < 1 || n > 32 || m_ByteIndex + 8 > m_ValidBytes) {
            return GetBitsSlow(n);
        }
        const uint32_t position = m_ByteIndex * 8 - static_cast<uint32_t>(m_BufBit);
        const uint8_t* p = m_Buffer + (position >> 3);
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        word = __builtin_bswap64(word);
        const uint32_t value = static_cast<uint32_t>((word << (position & 7u)) >> (64 - n));
        const uint32_t next = position + static_cast<uint32_t>(n);
        m_ByteIndex = (next + 7) >> 3;
        m_BufBit = static_cast<int32_t>(m_ByteIndex * 8 - next);
        m_CurrentByte = m_Buffer[m_ByteIndex - 1];
        m_BitCounter += static_cast<uint32_t>(n);
        return value;
    }
    int GetBit();
    void SkipBits(uint32_t n);

    // Searches the next byte position that passes the header test.
    bool SeekSync();
    int32_t GetSyncBegin() const { return m_SyncBegin; }

    // True when the four bytes at p form a plausible frame header.
    bool HeaderTest(uint32_t p) const;

    uint32_t GetByteIndex() const { return m_ByteIndex; }
    uint32_t GetValidBytes() const { return m_ValidBytes; }
    uint32_t BytesLeft() const { return m_ValidBytes > m_ByteIndex ? m_ValidBytes - m_ByteIndex : 0; }
    const uint8_t* GetBuffer() const { return m_Buffer; }
    uint32_t GetBitCounter() const { return m_BitCounter; }

    void SetAcceptMpeg25(bool accept) { m_AcceptMpeg25 = accept; }
    bool GetAcceptMpeg25() const { return m_AcceptMpeg25; }

    // Overruns of the block seen so far (each printed at most a few times).
    uint32_t GetOverruns() const { return m_Overruns; }
    // Where overruns are printed: standard output unless a program whose standard
    // output carries data (the command-line decoder writing PCM) points it elsewhere.
    static void SetDiagnostics(std::FILE* stream);

private:
    uint32_t GetBitsSlow(int n);
    void reportOverrun();

    const uint8_t* m_Buffer = nullptr;
    uint32_t m_ValidBytes = 0;
    uint32_t m_ByteIndex = 0;
    int32_t m_BufBit = 0;
    uint32_t m_CurrentByte = 0;
    uint32_t m_BitCounter = 0;
    bool m_AcceptMpeg25 = true;
    int32_t m_SyncBegin = -1;
    uint32_t m_Overruns = 0;
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
