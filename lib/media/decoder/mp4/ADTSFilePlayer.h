// Plays AAC in ADTS framing: the frame-based player with the AAC decoder
// binding behind it. Finds ADTS frames in the read-ahead memory, decodes
// them, and estimates the play time by decoding frames from the middle of up
// to ten 1 MiB chunks of the file. The decoder thread's player factory makes
// one per job of file type 2.
#pragma once

#include <cstdint>

#include "lib/media/decoder/FrameBasedFilePlayer.h"
#include "lib/media/decoder/mp4/AACDec.h"

namespace qrn { namespace media { namespace decoder { namespace mp4 {

class ADTSFilePlayer : public FrameBasedFilePlayer {
public:
    static constexpr uint32_t RESUME_MAGIC = 0x2B4EA74B;
    static constexpr const char* LOGGER_NAME = "qrn.media.decoder.ADTSplayer";
    static constexpr uint32_t ESTIMATION_CHUNKS = 10;
    static constexpr uint32_t ESTIMATION_CHUNK = 1048576;
    static constexpr uint32_t ESTIMATION_BLOCK = 8192;
    static constexpr uint32_t ESTIMATION_SCAN = 2048;

    // Where a frame lies in a block of data.
    struct FrameLocation {
        bool m_Found;
        uint32_t m_Skipped;  // bytes before the frame (or before the failed sync)
        uint32_t m_Length;   // the frame's length, header included
        bool m_BadLength;    // a sync word with a length of 10 or less
    };

    ADTSFilePlayer(qrn::media::demux::Reader* file, const PageBufferDescription& buffer, bool replay,
                   const ResumeInfo& resume, qrn::media::demux::StringDecoder* stringDecoder,
                   qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName = LOGGER_NAME);
    ~ADTSFilePlayer() override;

    // Scans for the first ADTS sync word while more than 10 bytes remain;
    // the frame is found when its length is above 10 and the data holds it.
    static FrameLocation findFrame(const uint8_t* data, uint32_t size);

protected:
    int32_t decodeFrame(bool write, AudioOut* out, FrameInfo* info, const uint8_t* data, uint32_t size) override;
    void doPlaytimeEstimation(uint8_t* sampledChunks) override;
    uint32_t getResumeMagic() const override { return RESUME_MAGIC; }
    const char* getCodecName() const override { return "ADTS"; }
    void resetDecoder() override {}

private:
    // Reads the window at `position`; false when it did not arrive whole.
    bool readWindow(int64_t position, uint8_t* window, uint32_t size);
    // Adds the frames that decode in the window to the estimation.
    void measureWindow(int64_t position, const uint8_t* window, uint32_t size);

    AACDec m_Aac;
};

}}}}
