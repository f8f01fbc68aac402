/*
 * Measures a bit rate per part of the audio data and turns part sizes into play time. The parts
 * are added first; addBytes then credits each frame to a part by its file position and refreshes
 * the totals at once, so the estimate can be read between frames. computeEstimation is the closing
 * step, which also judges whether the rate varies and fills in a last part without measurements.
 */
#include "lib/media/decoder/PlaytimeEstimation.h"

#include <cmath>

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace decoder {

namespace {

// Play time of `size` bytes at `kbps` (kbit/s x 125 = bytes per second).
uint32_t partMs(int64_t size, double kbps)
{
    // Rounds to whole bytes per second: 128 kbit/s is 16000, so 1600000 bytes last 100000 ms.
    double bytesPerSecond = std::trunc(0.5 + kbps * 125.0);
    if (bytesPerSecond <= 0)
        return 0;
    return static_cast<uint32_t>(static_cast<double>(size) / bytesPerSecond * 1000.0);
}

} // namespace

void PlaytimeEstimation::addPart(int64_t start, int64_t size)
{
    Part part;
    part.StartingPos = start;
    part.Size = size;
    m_Parts.push_back(part);
}

const PlaytimeEstimation::Part& PlaytimeEstimation::getPart(uint32_t index) const
{
    QRN_ASSERT_FATAL(index < m_Parts.size());
    return m_Parts[index];
}

PlaytimeEstimation::Part& PlaytimeEstimation::partAt(int64_t position)
{
    Part* found = nullptr;
    for (Part& part : m_Parts) {
        // The last match in the order of adding wins, so parts have to be added by ascending
        // start. A part's end is not checked.
        if (static_cast<uint64_t>(part.StartingPos) <= static_cast<uint64_t>(position))
            found = &part;
    }
    if (found == nullptr) {
        addPart(position, m_TotalSize);
        found = &m_Parts.back();
    }
    return *found;
}

void PlaytimeEstimation::addBytes(uint32_t numberOfSamples, uint32_t sampleRate, uint32_t bytes,
                                  uint32_t bitRate, int64_t position, float weight)
{
    QRN_ASSERT_FATAL(sampleRate != 0);
    QRN_ASSERT_FATAL(numberOfSamples != 0);
    QRN_ASSERT_FATAL(bitRate != 0);
    Part& part = partAt(position);
    part.BytesEstimationIsBasedOn += static_cast<float>(bytes) * weight;
    part.TimeSum += static_cast<float>(static_cast<uint64_t>(numberOfSamples) * 1000) /
                    static_cast<float>(sampleRate) * weight;
    // Bits per millisecond equal kbit/s: 418 bytes in 26.12 ms (1152 samples at 44100 Hz) give
    // 128. The weight scales bytes and time alike, so it matters only against the part's other
    // frames.
    part.AvBitrate = static_cast<uint32_t>(std::floor(part.BytesEstimationIsBasedOn * 8.0f / part.TimeSum + 0.5f));
    part.m_EstimatedMs = partMs(part.Size, part.AvBitrate);
    sumParts();
}

void PlaytimeEstimation::sumParts()
{
    m_Estimation = 0;
    m_AvBitrate = 0;
    for (const Part& part : m_Parts) {
        m_Estimation += part.m_EstimatedMs;
        // Each part counts by its share of the total size: two halves at 128 and 192 give 64 + 96
        // = 160.
        if (part.AvBitrate != 0 && m_TotalSize > 0)
            m_AvBitrate += static_cast<float>(part.Size * static_cast<int64_t>(part.AvBitrate) / m_TotalSize);
    }
}

void PlaytimeEstimation::computeEstimation()
{
    if (m_Parts.empty()) {
        m_Vbr = true;
        m_Estimation = 0;
        m_AvBitrate = 0;
        return;
    }
    double total = 0;
    for (const Part& part : m_Parts) {
        // Unmeasured parts are left out, or their rate of 0 would pull the mean down.
        if (part.AvBitrate != 0)
            total += static_cast<double>(part.Size);
    }
    double mean = 0;
    if (total > 0) {
        uint32_t maximum = 0;
        uint32_t minimum = 50000;
        for (const Part& part : m_Parts) {
            if (part.AvBitrate == 0)
                continue;
            mean += static_cast<double>(part.AvBitrate) * static_cast<double>(part.Size) / total;
            maximum = part.AvBitrate > maximum ? part.AvBitrate : maximum;
            minimum = part.AvBitrate < minimum ? part.AvBitrate : minimum;
        }
        // Rates of 128 and 130 still pass as constant, 128 and 131 do not. The flag is not cleared
        // here, so an earlier true stays.
        if (maximum - minimum > 2)
            m_Vbr = true;
    } else {
        m_Vbr = true;
    }
    Part& last = m_Parts.back();
    // Done after the comparison above, so the borrowed mean has no part in it. With a mean of 136,
    // a last part of 1700000 bytes gets 100000 ms.
    if (last.AvBitrate == 0 && mean > 0) {
        last.AvBitrate = static_cast<uint32_t>(mean + 0.5);
        last.m_EstimatedMs = static_cast<uint32_t>(static_cast<double>(last.Size) /
                                                   std::floor(0.5 + mean * 125) * 1000);
    }
    m_Estimation = 0;
    m_AvBitrate = 0;
    for (const Part& part : m_Parts) {
        m_Estimation += part.m_EstimatedMs;
        if (m_TotalSize > 0)
            m_AvBitrate += static_cast<float>(part.Size) / static_cast<float>(m_TotalSize) *
                           static_cast<float>(part.AvBitrate);
    }
}

}}}
