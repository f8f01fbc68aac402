// An audio device for tests: keeps every posted pair in order, counts the
// waits and discards, and can refuse a number of posts to exercise the retry.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/media/decoder/AudioDevice.h"

namespace qrn { namespace media { namespace decoder { namespace test {

class RecordingAudioDevice : public AudioDevice {
public:
    bool postAudioData(const int16_t* data, uint32_t pairs, int32_t channels) override
    {
        ++m_PostCalls;
        if (m_RefuseNext > 0) {
            --m_RefuseNext;
            return false;
        }
        m_LastChannels = channels;
        m_Samples.insert(m_Samples.end(), data, data + 2 * pairs);
        return true;
    }
    void waitForFreePage() override { ++m_Waits; }
    void discardAudioData() override { ++m_Discards; }
    uint32_t getSampleRate() override { return 48000; }

    uint32_t pairs() const { return static_cast<uint32_t>(m_Samples.size() / 2); }
    int16_t left(uint32_t i) const { return m_Samples[2 * i]; }
    int16_t right(uint32_t i) const { return m_Samples[2 * i + 1]; }
    std::vector<double> channel(int c) const
    {
        std::vector<double> out;
        for (size_t i = c; i < m_Samples.size(); i += 2)
            out.push_back(m_Samples[i] / 32768.0);
        return out;
    }

    std::vector<int16_t> m_Samples;
    uint32_t m_Waits = 0;
    uint32_t m_Discards = 0;
    uint32_t m_PostCalls = 0;
    uint32_t m_RefuseNext = 0;
    int32_t m_LastChannels = 0;
};

}}}}
