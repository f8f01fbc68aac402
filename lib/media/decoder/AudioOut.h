// Between the players and the audio device: takes decoded PCM in the file's
// own rate (1000 to 500000 Hz) and channel count (1 to 8), maps it to stereo,
// converts it to the device's 48000 Hz (copy, linear doubling for 24000 Hz,
// else the polyphase converter), keeps the last 50 output pairs back so that a
// jump can fade them out, fades the first audio after a jump in, and posts
// pages of up to 1152 pairs to the device. The decoder thread owns one for the
// life of the process and the engine lends it to each player's play; all
// calls come from the decoder thread.
#pragma once

#include <cstdint>

#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/AudioDevice.h"
#include "lib/media/decoder/PolyphaseResampler.h"

namespace qrn { namespace media { namespace decoder {

class AudioOut : public qrn::media::common::Loggable {
public:
    static constexpr uint32_t PAGE_SAMPLES = 2304;
    static constexpr uint32_t PAGE_PAIRS = PAGE_SAMPLES / 2;
    static constexpr uint32_t TAIL_PAIRS = 50;
    static constexpr uint32_t MIN_RATE = 1000;
    static constexpr uint32_t MAX_RATE = 500000;
    static constexpr uint32_t MAX_CHANNELS = 8;

    // `pages` is the page area of `sizeInSamples` int16 samples (not owned);
    // it must hold at least one page.
    AudioOut(const char* loggerName, AudioDevice* device, int16_t* pages, uint32_t sizeInSamples);
    ~AudioOut() override;

    // Converts and posts `frames` frames of interleaved samples. False, with
    // nothing changed, for a rate or channel count out of range. Set
    // `discontinuity` on the first block after a jump.
    bool write(const int16_t* samples, uint32_t frames, uint32_t sampleRate, uint32_t channels,
               bool discontinuity);
    // Waits until the device has given back every page, then posts the tail.
    void flush();
    // Drops what the device holds and everything held here.
    void discard();

    uint32_t getNumberOfPages() const { return m_NumberOfPages; }
    // Pairs handed to the device since construction: it moves while audio
    // flows.
    uint64_t getPostedPairs() const { return m_PostedPairs; }
    uint32_t getTailPairs() const { return m_TailPairs; }

    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

private:
    void reset();
    void waitForPage();
    void post(const int16_t* pairs, uint32_t count);
    uint32_t convertPage(const int16_t* in, uint32_t frames, uint32_t channels, uint32_t rate,
                         int16_t* page, uint32_t& consumed);
    uint32_t copyFrames(const int16_t* in, uint32_t frames, uint32_t stride, uint32_t rightOffset,
                        int16_t* page, uint32_t& consumed);
    uint32_t doubleFrames(const int16_t* in, uint32_t frames, uint32_t stride,
                          uint32_t rightOffset, int16_t* page, uint32_t& consumed);
    void passThroughTail(const int16_t* pairs, uint32_t count);
    void keepLast(const int16_t* pairs, uint32_t count);
    void appendToTail(const int16_t* pairs, uint32_t count);
    // Fades the tail out ("down") or in, posts and empties it.
    void silence(bool down);

    uint32_t m_CurrentPage;
    uint32_t m_FreePages;
    int16_t* m_Pages;
    uint32_t m_NumberOfPages;
    uint32_t m_DeviceRate;
    AudioDevice* m_Device;
    int16_t m_LastLeft;   // doubling state: the previous input frame
    int16_t m_LastRight;
    PolyphaseResampler m_Resampler;
    int16_t m_Tail[2 * TAIL_PAIRS];
    uint32_t m_TailPairs;
    uint32_t m_FadeInCount; // pairs dropped after the last discontinuity
    bool m_FadeInPending;
    uint64_t m_PostedPairs = 0;
};

}}}
