// The common body of the players for formats that are a plain sequence of
// self-delimiting frames (MPEG audio, AAC in ADTS): reads the tags and the
// audio range at open, streams the audio through the read-ahead ring,
// decodes frame by frame on the decoder thread, keeps the play position and
// the total play time up to date, aborts on damaged audio, seeks through the
// Xing table of contents or linearly by bytes, does trick play by jumps,
// reports the read-ahead state and keeps the resume record. The format adds
// five operations: decoding one frame, estimating the play time, its resume
// magic, its codec name and resetting its decoder.
#pragma once

#include <cstdint>
#include <string>

#include "common/types/BufferDescriptor.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/FilePlayer.h"
#include "lib/media/decoder/PageReader.h"
#include "lib/media/decoder/PlaytimeEstimation.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/decoder/decoderstates/DecoderStateMachine.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/XingHeader.h"

namespace qrn { namespace media { namespace demux {
class Reader;
class StringDecoder;
}}}

namespace qrn { namespace media { namespace decoder {

class CircularPageReader;
class PageReadJob;

class FrameBasedFilePlayer : public FilePlayer, public decoderstates::DecoderStateMachine {
public:
    // What decodeFrame reports of the frame it found; all 0 before the call.
    struct FrameInfo {
        uint32_t m_Consumed;   // where the next block starts, from this block's start
        uint32_t m_Samples;    // per channel
        uint32_t m_SampleRate;
        uint32_t m_Channels;
        uint32_t m_BitRate;    // kbit/s
    };

    enum DecodeResult { dr_Decoded = 0, dr_Skip = 1, dr_NeedMore = 2, dr_Fatal = 3 };

    static constexpr uint32_t ERROR_BYTES_LIMIT = 40960;
    static constexpr uint32_t GOOD_DATA_ERROR_BYTES = 2048;
    static constexpr uint32_t READ_AHEAD_GOOD_BYTES = 131072;
    static constexpr int32_t TRICK_PLAY_MS = 500;
    static constexpr int32_t WAIT_TIME_MS = 20;

    // `textBuffer` is scratch memory for tag texts. The resume record is
    // used when `replay` is set and it belongs to this player and file.
    FrameBasedFilePlayer(const char* loggerName, qrn::media::demux::Reader* file, const PageBufferDescription& buffer,
                         bool replay, const ResumeInfo& resume, qrn::media::demux::StringDecoder* stringDecoder,
                         uint8_t formatOption, qrn::common::types::BufferDescriptor<char> textBuffer);
    ~FrameBasedFilePlayer() override;

    int32_t open() override;
    int32_t play(AudioOut* audioOut, Decoder* decoder) override;
    void stop() override { DecoderStateMachine::stop(sf_Requested); }
    using DecoderStateMachine::stop;
    void setSpeed(int32_t speed) override { DecoderStateMachine::setSpeed(speed); }
    bool getResumeInfo(ResumeInfo* info) override;
    void seek(int32_t seconds, int32_t milliseconds) override;
    void getInfo(DecoderInfo* info) override { *info = m_Config; }
    void setLanguage(std::string language) override;

    const qrn::media::demux::TrackMetadata& getTags() const { return m_Tags; }
    int64_t getAudioStart() const { return m_AudioStart; }
    int64_t getAudioEnd() const { return m_AudioEnd; }
    uint32_t getAvgBitRate() const { return m_AvgBitRate; }

protected:
    void prepareState() override;
    void doPlayState() override;
    void doPauseState() override;
    void doSeekState() override;
    void doSearchState() override;
    void finishState() override;
    int32_t getWaitTimeMs() override { return WAIT_TIME_MS; }

    // Decodes the first frame found in the data (writing it to `out` when
    // `write` is set); a DecodeResult. isLastData() tells whether the data
    // reaches the end of the stream, so that a format whose frames are
    // confirmed by the next one can take the last frame without it.
    virtual int32_t decodeFrame(bool write, AudioOut* out, FrameInfo* info, const uint8_t* data, uint32_t size) = 0;
    // Estimates the play time into m_Tags and m_Estimation.
    virtual void doPlaytimeEstimation(uint8_t* sampledChunks) = 0;
    virtual uint32_t getResumeMagic() const = 0;
    virtual const char* getCodecName() const = 0;
    // Called before every jump.
    virtual void resetDecoder() = 0;

    void setEstimationActive(bool active) { m_EstimationActive = active; }
    // Stored for the format (the MPEG player's decoder takes it).
    uint8_t getFormatOption() const { return m_FormatOption; }
    bool isLastData() const { return m_DataEndsStream; }

    qrn::media::demux::Reader* m_Reader;
    qrn::media::demux::TrackMetadata m_Tags;
    qrn::media::demux::XingHeader m_Xing;
    int64_t m_AudioStart = 0;
    int64_t m_AudioEnd = 0;
    PlaytimeEstimation m_Estimation;
    DecoderInfo m_Config;

private:
    // Reads the tags, the Xing header and the audio range; on a reader
    // error the record is reset and the whole file counts as audio.
    void readTags();
    // False (with a log line) when the audio range is empty: an empty file,
    // a network location that failed.
    bool audioIsReadable();
    void setReadRange(int64_t start, int64_t length);
    void decodeAndAccount(const uint8_t* data, uint32_t size, uint32_t pages);
    void accountGoodFrame(const FrameInfo& info, uint32_t size);
    void accountBadFrame(int32_t result, const FrameInfo& info, uint32_t size, uint32_t pages);
    void reestimate(const FrameInfo& info, uint32_t nominalFrameBytes);
    void reportReadAhead();
    bool readAheadIsFull() const;
    bool wholeStreamRead() const;
    int64_t audioLength() const { return m_AudioEnd - m_AudioStart; }
    bool haveToc() const;
    bool reportPosition() const { return m_State != Searching && m_NextState != Seeking; }
    void resetAfterJump();
    void sendTotalTime(bool estimated);

    PageBufferDescription m_Buffer;
    PageReadJob* m_Reads = nullptr;
    CircularPageReader* m_PageReader = nullptr; // the pages of m_Reads
    ResumeInfo m_Resume;
    bool m_HaveResume;
    bool m_EstimationActive = false;
    int32_t m_LastTotalUpdate = 0;
    uint32_t m_AvgBitRate = 0;
    bool m_SeekRequested = false;
    bool m_SearchStopIssued = false;
    bool m_EndReported = false;
    uint32_t m_ErrorBytes = 0;
    bool m_BufferFullSent = false;
    bool m_DataEndsStream = false;
    bool m_RereadTags = false;
    int32_t m_PlayedMs = 0;
    uint8_t m_GoodFrames = 5;
    uint8_t m_FormatOption;
    qrn::media::demux::StringDecoder* m_StringDecoder;
    qrn::common::types::BufferDescriptor<char> m_TextBuffer;
};

}}}
