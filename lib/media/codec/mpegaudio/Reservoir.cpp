/*
 * Copies bytes into and out of the ring, mapping positions that keep growing to ring offsets
 * modulo kSize.
 */
#include "lib/media/codec/mpegaudio/Reservoir.h"

#include <cstring>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

void Reservoir::append(const uint8_t* data, uint32_t length)
{
    // Only the last kSize bytes can survive, but the write position still counts the skipped ones.
    if (length > kSize) {
        data += length - kSize;
        m_WritePos += length - kSize;
        length = kSize;
    }
    const uint32_t at = static_cast<uint32_t>(m_WritePos % kSize);
    // At offset 4000, 200 bytes split into 96 up to the end and 104 at the front.
    const uint32_t first = length < kSize - at ? length : kSize - at;
    std::memcpy(m_Ring + at, data, first);
    std::memcpy(m_Ring, data + first, length - first);
    m_WritePos += length;
}

void Reservoir::copyOut(uint64_t start, uint8_t* out) const
{
    // Needs start within the last kSize bytes written.
    const uint64_t length = m_WritePos - start;
    const uint32_t at = static_cast<uint32_t>(start % kSize);
    const uint32_t first = static_cast<uint32_t>(length < kSize - at ? length : kSize - at);
    std::memcpy(out, m_Ring + at, first);
    std::memcpy(out + first, m_Ring, static_cast<size_t>(length - first));
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
