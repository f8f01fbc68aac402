// The layer III main-data reservoir: a ring of 4096 bytes into which the main data of
// every frame is appended, with the read position of the decoder in bits. Part of the
// decode driver; emptied by Reset and when found inconsistent.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_RESERVOIR_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_RESERVOIR_H

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

class Reservoir {
public:
    static constexpr uint32_t kSize = 4096;

    void reset()
    {
        m_WritePos = 0;
        m_ReadBit = 0;
    }

    // Appends bytes after the last written byte.
    void append(const uint8_t* data, uint32_t length);

    // Copies the written bytes [start, write position) to out.
    void copyOut(uint64_t start, uint8_t* out) const;

    uint64_t writePos() const { return m_WritePos; }
    uint64_t readBit() const { return m_ReadBit; }
    void setReadBit(uint64_t bit) { m_ReadBit = bit; }

private:
    uint8_t m_Ring[kSize] = {};
    uint64_t m_WritePos = 0;  // bytes appended so far
    uint64_t m_ReadBit = 0;   // read position in bits
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
