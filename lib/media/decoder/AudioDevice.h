// The sink of the audio output: takes 48 kHz stereo pairs page by page. In the
// process it is the decoder thread, which reblocks the pairs and sends them
// to the audio service.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace decoder {

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Takes `pairs` stereo pairs (int16 left, right). Pairs inside a page of
    // the audio output stay valid until the device frees that page; pairs of
    // the fade tail only during the call, so the device copies what it keeps.
    // False means that the caller waits with waitForFreePage and offers the
    // same pairs again.
    virtual bool postAudioData(const int16_t* data, uint32_t pairs, int32_t channels) = 0;
    // Returns when one more page of the audio output may be reused.
    virtual void waitForFreePage() = 0;
    // Drops audio the device still holds back.
    virtual void discardAudioData() = 0;
    virtual uint32_t getSampleRate() = 0;
};

}}}
