// The thin binding through which the ADTS and MP4 players call the AAC
// decoder kit: keeps one kit decoder (ADTS framing or raw access units),
// decodes one frame at a time into the PCM buffer that all bindings share,
// restarts the kit after synchronisation errors and writes the PCM to the
// audio output. Runs on the decoder thread only.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace common {
class Loggable;
}}}

namespace qrn { namespace platform { namespace codec { namespace aac {
struct AacDecoder;
}}}}

namespace qrn { namespace media { namespace decoder {

class AudioOut;

namespace mp4 {

class AACDec {
public:
    enum Result { r_Decoded = 0, r_Nothing = 1, r_Fatal = 2 };
    // Bytes of the shared PCM buffer: a multichannel HE-AAC frame (8
    // channels of 2048 samples) fits.
    static constexpr uint32_t PCM_BYTES = 32768;

    // `owner` writes the log lines; `raw` selects raw access units.
    AACDec(qrn::media::common::Loggable* owner, bool raw);
    ~AACDec();

    // A fresh kit decoder, raw or ADTS; the raw flag of the binding stays.
    void reopen(bool raw);
    // Hands an AudioSpecificConfig to the kit; true when it accepts it.
    bool configure(const uint8_t* config, uint32_t size);
    // Decodes the frame in the data; writes it unless `noOutput`. A Result.
    int32_t decode(const uint8_t* data, uint32_t size, bool noOutput, AudioOut* out, uint8_t flags,
                   bool discontinuity);

    int32_t getFrameSize() const { return m_FrameSize; }
    int32_t getSampleRate() const { return m_SampleRate; }
    int32_t getChannels() const { return m_Channels; }
    int32_t getBitRate() const { return m_BitRate; }

    AACDec(const AACDec&) = delete;
    AACDec& operator=(const AACDec&) = delete;

private:
    void openKit(bool raw);
    void closeKit();

    qrn::platform::codec::aac::AacDecoder* m_Handle = nullptr;
    int32_t m_FrameSize = 0;
    int32_t m_SampleRate = 0;
    int32_t m_Channels = 0;
    int32_t m_BitRate = 0;
    bool m_Raw;
    qrn::media::common::Loggable* m_Owner;
};

}}}}
