/*
 * Adds up sample durations in integers and carries full units into the seconds, so the remainder
 * stays below one second as long as setPosition gets ms below 1000.
 */
#include "lib/media/decoder/PlayTimeCounter.h"

#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/DecoderProtocol.h"

namespace qrn { namespace media { namespace decoder {

void PlayTimeCounter::reportIfChanged(uint32_t seconds)
{
    if (seconds == m_LastReported)
        return;
    if (m_Decoder != nullptr)
        m_Decoder->sendEvent(makeDecoderEvent(ds_PlayTime, seconds));
    // Kept even without a decoder. A move made without reporting leaves it alone, so the next
    // reporting call still sends the new second.
    m_LastReported = seconds;
}

void PlayTimeCounter::setPosition(uint32_t seconds, uint32_t ms, bool report)
{
    if (report)
        reportIfChanged(seconds);
    m_Seconds = seconds;
    m_Fraction = ms * 100000;
}

void PlayTimeCounter::advance(uint64_t samples, uint32_t rate, bool report)
{
    if (rate == 0)
        return;
    // 1152 samples at 44100 Hz give 2612244 units, about 26.12 ms; the fraction of a unit is
    // dropped.
    const uint64_t units = m_Fraction + samples * UNITS_PER_SECOND / rate;
    m_Seconds += static_cast<uint32_t>(units / UNITS_PER_SECOND);
    m_Fraction = static_cast<uint32_t>(units % UNITS_PER_SECOND);
    // While rewinding the position runs forward between jumps; only the
    // jumps are shown.
    const bool rewinding = m_Decoder != nullptr && m_Decoder->getSpeed() < 0;
    if (report && !rewinding)
        reportIfChanged(m_Seconds);
}

void PlayTimeCounter::moveBack(uint64_t samples, uint32_t rate, bool report)
{
    if (rate == 0)
        return;
    const uint64_t units = samples * UNITS_PER_SECOND / rate;
    const uint64_t now = static_cast<uint64_t>(m_Seconds) * UNITS_PER_SECOND + m_Fraction;
    // Compared before subtracting, as the unsigned difference would wrap below 0. From 1.2 s,
    // 22050 samples at 44100 Hz lead back to 0.7 s.
    const uint64_t left = units >= now ? 0 : now - units;
    m_Seconds = static_cast<uint32_t>(left / UNITS_PER_SECOND);
    m_Fraction = static_cast<uint32_t>(left % UNITS_PER_SECOND);
    if (report)
        reportIfChanged(m_Seconds);
}

}}}
