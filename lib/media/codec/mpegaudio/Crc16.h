// CRC-16 of the MPEG audio error protection (generator 0x8005, initial value 0xFFFF,
// most significant bit first). The layer I and II decoders feed it the 16 protected
// header bits and the allocation fields and compare the result with the CRC word.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_CRC16_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_CRC16_H

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

class Crc16 {
public:
    // Adds the low n bits of value, most significant first.
    void update(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            const uint32_t bit = (value >> i) & 1u;
            const uint32_t top = (m_Crc >> 15) & 1u;
            m_Crc = static_cast<uint16_t>(m_Crc << 1);
            if (top ^ bit) {
                m_Crc ^= 0x8005;
            }
        }
    }
    uint16_t value() const { return m_Crc; }

private:
    uint16_t m_Crc = 0xFFFF;
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
