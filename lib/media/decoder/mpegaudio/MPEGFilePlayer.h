// Plays MPEG audio files (MPEG-1, MPEG-2 and MPEG-2.5, layers I to III):
// the frame-based player with the MPEG audio decode driver behind it. Adds
// the MPEG way of decoding one frame from the read-ahead memory (garbage
// before a header is skipped, a change of stream parameters costs five
// frames) and of estimating the play time of a file whose tags state none,
// from the frame headers of up to ten windows of the file. The decoder
// thread's player factory makes one per job of file type 1.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "lib/media/codec/mpegaudio/MpegAudioDriver.h"
#include "lib/media/decoder/FrameBasedFilePlayer.h"

namespace qrn { namespace media { namespace decoder { namespace mpegaudio {

class MPEGFilePlayer : public FrameBasedFilePlayer {
public:
    static constexpr uint32_t RESUME_MAGIC = 0x151FE7F6;
    static constexpr const char* LOGGER_NAME = "qrn.media.decoder.MPEGplayer";
    // Estimation windows: at most 10 of 1 MiB, each sampled with 8 KiB from
    // its middle.
    static constexpr uint32_t ESTIMATION_PARTS = 10;
    static constexpr uint32_t ESTIMATION_WINDOW = 1048576;
    static constexpr uint32_t ESTIMATION_BLOCK = 8192;

    // `formatOption` 1 accepts MPEG-2.5 streams. `locatorPrefix` is not
    // used by this format.
    MPEGFilePlayer(qrn::media::demux::Reader* file, const PageBufferDescription& buffer, bool replay,
                   const ResumeInfo& resume, qrn::media::demux::StringDecoder* stringDecoder, uint8_t formatOption,
                   const std::string& locatorPrefix, qrn::common::types::BufferDescriptor<char> textBuffer,
                   const char* loggerName = LOGGER_NAME);
    ~MPEGFilePlayer() override;

protected:
    int32_t decodeFrame(bool write, AudioOut* out, FrameInfo* info, const uint8_t* data, uint32_t size) override;
    void doPlaytimeEstimation(uint8_t* sampledChunks) override;
    uint32_t getResumeMagic() const override { return RESUME_MAGIC; }
    const char* getCodecName() const override { return "MPEG"; }
    void resetDecoder() override { m_Driver.Reset(); }

private:
    struct Header {
        uint32_t m_SampleRate = 0;
        uint8_t m_Version = 0;
        uint8_t m_Layer = 0;
        uint8_t m_ErrorProtection = 0;
        uint32_t m_SamplesPerFrame = 0;

        bool operator==(const Header& o) const
        {
            return m_SampleRate == o.m_SampleRate && m_Version == o.m_Version && m_Layer == o.m_Layer &&
                   m_ErrorProtection == o.m_ErrorProtection && m_SamplesPerFrame == o.m_SamplesPerFrame;
        }
    };

    struct FrameRecord {
        uint32_t m_Offset;
        uint32_t m_Length;
        uint16_t m_SamplesPerFrame;
        uint16_t m_SampleRate;
        uint16_t m_BitRate;
        uint8_t m_Version;
        uint8_t m_Layer;
        uint8_t m_ErrorProtection;
    };

    Header currentHeader() const;
    void fillFromHeader(FrameInfo* info) const;
    int32_t tryDecoding(bool write, AudioOut* out, FrameInfo* info);
    // The stream's last frame, which no next header confirms and which has
    // no room behind it: decoded from a copy followed by a copy of its own
    // header and zeros. -1 when the data holds no whole frame.
    int32_t decodeLastFrame(bool write, AudioOut* out, FrameInfo* info, const uint8_t* frame, uint32_t size);
    // Reads the 8 KiB sample of a window; false when it did not arrive whole.
    bool readSample(int64_t position, uint8_t* block);
    // Frame records of the chains of agreeing adjacent headers in a block.
    void scanBlock(const uint8_t* block);
    void measureWindow(int64_t start, int64_t length, uint8_t* sampledChunks);

    qrn::media::codec::mpegaudio::MpegAudioDriver m_Driver;
    int8_t m_HeaderChangeCountdown = 0;
    Header m_Reference;
    bool m_FirstFrame = true;
    std::deque<FrameRecord> m_Frames;
    // The longest frame (MPEG-2.5 layer II at 160 kbit/s and 8 kHz is 2881
    // bytes), the copied header and the zeros behind it.
    static constexpr uint32_t TAIL_HEADER_BYTES = 4;
    static constexpr uint32_t TAIL_ZEROS = 32;
    uint8_t m_Tail[2896 + TAIL_HEADER_BYTES + TAIL_ZEROS];
};

}}}}
