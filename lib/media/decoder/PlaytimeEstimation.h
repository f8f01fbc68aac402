// Estimates the total play time of a file that states none (MPEG audio and
// ADTS without a Xing header or a length tag): the audio data is divided
// into parts, a bit rate is measured in each part from decoded frame headers
// and each part's play time follows from its size. Also decides whether the
// bit rate varies. The MPEG and ADTS players fill it when they open a file;
// the frame-based player keeps adding frames while it plays. Decoder thread
// only.
#pragma once

#include <cstdint>
#include <deque>

namespace qrn { namespace media { namespace decoder {

class PlaytimeEstimation {
public:
    struct Part {
        uint32_t m_EstimatedMs = 0;
        int64_t StartingPos = 0;
        int64_t Size = 0;
        uint32_t AvBitrate = 0; // kbit/s; 0 while nothing was measured
        float BytesEstimationIsBasedOn = 0;
        float TimeSum = 0;      // ms
    };

    PlaytimeEstimation() = default;

    // The length of the audio data.
    void setSize(int64_t bytes) { m_TotalSize = bytes; }
    void addPart(int64_t start, int64_t size);
    // One measured frame at file position `position`, counted with `weight`.
    void addBytes(uint32_t numberOfSamples, uint32_t sampleRate, uint32_t bytes, uint32_t bitRate,
                  int64_t position, float weight);
    // Closes a measurement: VBR decision, the last part's bit rate when it
    // has none, the totals.
    void computeEstimation();

    const Part& getPart(uint32_t index) const;
    uint32_t getPartCount() const { return static_cast<uint32_t>(m_Parts.size()); }
    uint32_t getEstimation() const { return m_Estimation; }
    bool isVbr() const { return m_Vbr; }
    void setVbr(bool vbr) { m_Vbr = vbr; }
    uint32_t getAvBitrate() const { return static_cast<uint32_t>(m_AvBitrate); }

private:
    Part& partAt(int64_t position);
    void sumParts();

    int64_t m_TotalSize = 0;
    uint32_t m_Estimation = 0;
    bool m_Vbr = false;
    float m_AvBitrate = 0;
    std::deque<Part> m_Parts;
};

}}}
