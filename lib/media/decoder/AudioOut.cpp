/*
 * Turns blocks of decoded samples into stereo pages and hands them to the device, blocking while
 * no page is free. Each pass of the loop in write converts one page in place, sends it through the
 * held-back tail and moves on round the ring of pages. The tail is a separate buffer, so what is
 * posted from it uses up no page. A jump fades out and posts the tail, then sets a pending state
 * that later writes work off, however small their blocks are.
 */
#include "lib/media/decoder/AudioOut.h"

#include <algorithm>
#include <cstring>

#include "common/errors/Assert.h"
#include "lib/media/decoder/SampleMath.h"

namespace qrn { namespace media { namespace decoder {


namespace {

// Mean of two samples rounded down, defined for negative sums too.
inline int16_t average(int16_t a, int16_t b)
{
    return static_cast<int16_t>(shiftRight(static_cast<int32_t>(a) + b, 1));
}

inline int16_t scaleSample(int16_t sample, float factor)
{
    // The limits are tested before the cast because converting a float outside the int16 range is
    // undefined.
    float v = sample * factor;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(v);
}

}

AudioOut::AudioOut(const char* loggerName, AudioDevice* device, int16_t* pages,
                   uint32_t sizeInSamples)
    : Loggable(loggerName, 0),
      m_Pages(pages),
      m_NumberOfPages(sizeInSamples / PAGE_SAMPLES),
      m_DeviceRate(device->getSampleRate()),
      m_Device(device)
{
    // The page count is rounded down: 5000 samples give two pages and leave 392 samples unused.
    QRN_ASSERT_FATAL(m_NumberOfPages > 0 && m_Pages != NULL);
    reset();
    log("AudioOut: using %d pages", static_cast<int>(m_NumberOfPages));
}

AudioOut::~AudioOut() = default;

void AudioOut::reset()
{
    m_CurrentPage = 0;
    m_FreePages = m_NumberOfPages;
    m_LastLeft = 0;
    m_LastRight = 0;
    m_Resampler.reset();
    m_TailPairs = 0;
    m_FadeInCount = 0;
    m_FadeInPending = false;
}

void AudioOut::waitForPage()
{
    m_Device->waitForFreePage();
    // The cap matters because post can wait while every page already counts as free, as when flush
    // sends the tail.
    if (m_FreePages < m_NumberOfPages)
        ++m_FreePages;
}

void AudioOut::post(const int16_t* pairs, uint32_t count)
{
    if (count == 0)
        return;
    // A refused block is offered again unchanged, so the count below grows once per block, and
    // only after the device has taken it.
    while (!m_Device->postAudioData(pairs, count, 2))
        waitForPage();
    m_PostedPairs += count;
}

bool AudioOut::write(const int16_t* samples, uint32_t frames, uint32_t sampleRate,
                     uint32_t channels, bool discontinuity)
{
    if (sampleRate < MIN_RATE || sampleRate > MAX_RATE || channels < 1 ||
        channels > MAX_CHANNELS || (samples == nullptr && frames > 0))
        return false;

    if (m_TailPairs > 0 && discontinuity) {
        // The fade-out must come before reset, which empties the tail without posting it.
        silence(true);
        reset();
        m_FadeInPending = true;
    } else if (m_TailPairs > 0) {
        // A shorter tail stays where it is, since it may be a fade-in that is still being
        // gathered.
        if (m_TailPairs == TAIL_PAIRS) {
            post(m_Tail, m_TailPairs);
            m_TailPairs = 0;
        }
    } else if (discontinuity) {
        // A further jump before any tail was gathered keeps the count, so pairs already dropped
        // are not dropped a second time.
        if (!m_FadeInPending)
            m_FadeInCount = 0;
        m_FadeInPending = true;
    }

    while (frames > 0) {
        while (m_FreePages == 0)
            waitForPage();
        int16_t* page = m_Pages + static_cast<size_t>(m_CurrentPage) * PAGE_SAMPLES;
        uint32_t consumed = 0;
        uint32_t produced = convertPage(samples, frames, channels, sampleRate, page, consumed);
        passThroughTail(page, produced);
        samples += static_cast<size_t>(consumed) * channels;
        frames -= consumed;
        m_CurrentPage = (m_CurrentPage + 1) % m_NumberOfPages;
        --m_FreePages;
    }
    return true;
}

uint32_t AudioOut::convertPage(const int16_t* in, uint32_t frames, uint32_t channels,
                               uint32_t rate, int16_t* page, uint32_t& consumed)
{
    // Mono reads the same sample for both sides; with more than two channels the first two are
    // used and the stride skips the others.
    uint32_t rightOffset = channels >= 2 ? 1 : 0;
    if (rate == m_DeviceRate)
        return copyFrames(in, frames, channels, rightOffset, page, consumed);
    if (2 * rate == m_DeviceRate)
        return doubleFrames(in, frames, channels, rightOffset, page, consumed);
    m_Resampler.setInputRate(rate);
    return m_Resampler.convert(in, frames, channels, rightOffset, page, PAGE_PAIRS, consumed);
}

uint32_t AudioOut::copyFrames(const int16_t* in, uint32_t frames, uint32_t stride,
                              uint32_t rightOffset, int16_t* page, uint32_t& consumed)
{
    consumed = std::min(frames, PAGE_PAIRS);
    for (uint32_t i = 0; i < consumed; ++i) {
        page[2 * i] = in[0];
        page[2 * i + 1] = in[rightOffset];
        in += stride;
    }
    return consumed;
}

uint32_t AudioOut::doubleFrames(const int16_t* in, uint32_t frames, uint32_t stride,
                                uint32_t rightOffset, int16_t* page, uint32_t& consumed)
{
    // Each input frame gives two pairs, so 576 frames fill a page. With 100 as the previous sample
    // and 200 as the new one, the output is 150, 200; the previous frame is kept in members so
    // that the line continues across pages and calls.
    consumed = std::min(frames, PAGE_PAIRS / 2);
    for (uint32_t i = 0; i < consumed; ++i) {
        int16_t left = in[0];
        int16_t right = in[rightOffset];
        page[4 * i] = average(m_LastLeft, left);
        page[4 * i + 1] = average(m_LastRight, right);
        page[4 * i + 2] = left;
        page[4 * i + 3] = right;
        m_LastLeft = left;
        m_LastRight = right;
        in += stride;
    }
    return 2 * consumed;
}

void AudioOut::passThroughTail(const int16_t* pairs, uint32_t count)
{
    // Both counters survive a return, so the steps can span several pages. A full page of 1152
    // pairs right after a jump loses 50, has the next 50 faded in and passes 1052 on to keepLast,
    // which posts 1002 and holds 50.
    if (m_FadeInPending) {
        // Drop the first pairs after the jump, then gather a tail to fade in.
        uint32_t drop = std::min(TAIL_PAIRS - m_FadeInCount, count);
        m_FadeInCount += drop;
        pairs += 2 * drop;
        count -= drop;
        if (m_FadeInCount < TAIL_PAIRS)
            return;
        uint32_t take = std::min(TAIL_PAIRS - m_TailPairs, count);
        appendToTail(pairs, take);
        pairs += 2 * take;
        count -= take;
        if (m_TailPairs < TAIL_PAIRS)
            return;
        silence(false);
        m_FadeInPending = false;
        m_FadeInCount = 0;
    }
    keepLast(pairs, count);
}

void AudioOut::keepLast(const int16_t* pairs, uint32_t count)
{
    uint32_t last = std::min(count, TAIL_PAIRS);
    // Everything fits. If more than 50 pairs arrive here the tail was empty, so posting the front
    // part straight from the page keeps the order.
    if (m_TailPairs + last <= TAIL_PAIRS) {
        appendToTail(pairs + 2 * (count - last), last);
        post(pairs, count - last);
    } else if (count >= TAIL_PAIRS) {
        // The old tail is older than all of the new pairs and has to go out before them.
        post(m_Tail, m_TailPairs);
        m_TailPairs = 0;
        appendToTail(pairs + 2 * (count - TAIL_PAIRS), TAIL_PAIRS);
        post(pairs, count - TAIL_PAIRS);
    } else {
        // Only the oldest pairs leave: with 30 held and 40 new, 20 are posted, 10 move to the
        // front and the 40 follow, which makes 50 again. The ranges can overlap, hence memmove.
        uint32_t out = m_TailPairs + count - TAIL_PAIRS;
        post(m_Tail, out);
        std::memmove(m_Tail, m_Tail + 2 * out, sizeof(int16_t) * 2 * (m_TailPairs - out));
        m_TailPairs -= out;
        appendToTail(pairs, count);
    }
}

void AudioOut::appendToTail(const int16_t* pairs, uint32_t count)
{
    std::memcpy(m_Tail + 2 * m_TailPairs, pairs, sizeof(int16_t) * 2 * count);
    m_TailPairs += count;
}

void AudioOut::silence(bool down)
{
    uint32_t n = m_TailPairs;
    if (n < TAIL_PAIRS / 2)
        logLevel(4, "Silencer called but only %i samplepairs were buffered (expected: %i), down=%i",
                 static_cast<int>(n), static_cast<int>(TAIL_PAIRS), down ? 1 : 0);
    if (n == 0)
        return;
    float factor = down ? 1.0f : 0.0f;
    // The ramp spans what is held: with 50 pairs it runs down from 1.0 to 0.02, or up from 0 to
    // 0.98.
    const float step = (down ? -1.0f : 1.0f) / static_cast<float>(n);
    for (uint32_t i = 0; i < n; ++i) {
        m_Tail[2 * i] = scaleSample(m_Tail[2 * i], factor);
        m_Tail[2 * i + 1] = scaleSample(m_Tail[2 * i + 1], factor);
        factor += step;
    }
    post(m_Tail, n);
    m_TailPairs = 0;
}

void AudioOut::flush()
{
    while (m_FreePages < m_NumberOfPages) {
        m_Device->waitForFreePage();
        ++m_FreePages;
    }
    post(m_Tail, m_TailPairs);
    m_TailPairs = 0;
}

void AudioOut::discard()
{
    // After the device has dropped its audio, reset may count every page as free and forget the
    // tail without a fade.
    m_Device->discardAudioData();
    reset();
}

}}}
