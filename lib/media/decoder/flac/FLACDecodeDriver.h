// Decodes a FLAC file for the FLAC player: the library's stream decoder fed
// from the file, driven by the decoder state machine. Each decoded block is
// converted to 16-bit samples of at most two channels (channels 0 and 1 of
// a multichannel stream) and written to the audio output in chunks of at
// most 100 ms, so that commands are served between chunks. Seeks land one
// largest block before the target and drop the samples up to it; trick play
// jumps and then plays a 500 ms snippet. The file is read ahead by a
// background reader: synchronously while the driver opens the file on the
// decoder's worker, on that worker while the decoder thread plays.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/decoder/PageReader.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/decoder/decoderstates/DecoderStateMachine.h"
#include "lib/media/decoder/flac/BackgroundReader.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/flac/FLACBaseDriver.h"

namespace qrn { namespace media { namespace common {
class Loggable;
}}}

namespace qrn { namespace media { namespace demux {
class Reader;
}}}

namespace qrn { namespace media { namespace decoder {

class AudioOut;
class Decoder;
class DecoderInfo;

namespace flac {

class FLACDecodeDriver : public qrn::media::demux::flac::FLACBaseDriver, public decoderstates::DecoderStateMachine {
public:
    static constexpr uint32_t RESUME_MAGIC = 0x24c2e811;
    static constexpr int32_t SNIPPET_MS = 500;
    static constexpr uint32_t CHUNK_BYTES = 8192;
    // Read ahead before the first block and after every jump.
    static constexpr uint32_t PREFILL_BYTES = 81920;

    FLACDecodeDriver(qrn::media::common::Loggable* owner, qrn::media::demux::Reader* file,
                     const PageBufferDescription& buffer, bool replay, const ResumeInfo& resume,
                     qrn::common::types::BufferDescriptor<char> textBuffer);
    ~FLACDecodeDriver() override;

    // 0, or sf_Error when the library rejected the metadata.
    int32_t open();
    int32_t play(AudioOut* audioOut, Decoder* decoder);
    bool getResumeInfo(ResumeInfo* info) const;
    void getInfo(DecoderInfo* info);
    const qrn::media::demux::TrackMetadata& getTags() const { return m_Tags; }
    uint32_t getLargestBlockSize() const { return m_LargestBlock; }
    uint64_t getPosition() const { return m_Position; }
    // Ends the read-ahead on the worker (the player's stop).
    void stopReader() { m_Reader.requestStop(); }
    BackgroundReader& getReader() { return m_Reader; }

    // Converts `frames` samples of `sourceChannels` channels of `bits` bits
    // from the library's channel arrays (starting at `first`) to interleaved
    // 16-bit samples of `targetChannels` (1 or 2) channels.
    static void fillAudioOutputBuffer(int16_t* out, const FLAC__int32* const buffer[], uint32_t first,
                                      uint32_t frames, uint32_t bits, uint32_t sourceChannels,
                                      uint32_t targetChannels);

protected:
    void prepareState() override {}
    void doPlayState() override;
    void doPauseState() override;
    void doSeekState() override;
    void doSearchState() override;
    void finishState() override;
    int32_t getWaitTimeMs() override { return 20; }

    ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override;
    ::FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 absolute_byte_offset) override;
    ::FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* absolute_byte_offset) override;
    ::FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* stream_length) override;
    bool eof_callback() override;
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override;
    void metadata_callback(const ::FLAC__StreamMetadata* metadata) override;
    void error_callback(::FLAC__StreamDecoderErrorStatus status) override;

private:
    void decodeOne();
    void checkQuality();
    bool seekToSample(uint64_t sample);
    void updateBufferState();
    bool writeBlock(const ::FLAC__Frame* frame, const FLAC__int32* const buffer[], uint32_t first, uint32_t out);

    qrn::media::common::Loggable* m_Owner;
    qrn::media::demux::Reader* m_File;
    BackgroundReader m_Reader;
    qrn::media::demux::TrackMetadata m_Tags;
    ResumeInfo m_Resume;
    uint64_t m_Position = 0;
    uint32_t m_Skip = 0;
    uint32_t m_LargestBlock = 0;
    uint32_t m_TotalSeconds = 0;
    uint64_t m_TotalSamples = 0;
    uint32_t m_SampleRate = 0;
    uint32_t m_Channels = 0;
    uint32_t m_Bits = 0;
    bool m_ResumeValid;
    bool m_ResumePending = false;
    bool m_Ok = true;
    bool m_BufferFullSent = false;
    int32_t m_SnippetMs = -1;
    qrn::common::types::BufferDescriptor<char> m_TextBuffer;
};

} // namespace flac
}}}
