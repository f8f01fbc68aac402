// Plays WAV files: parses the RIFF structure, gets a codec for the format
// from the decoder thread's simple codec factory, reads the data chunk ahead
// through the circular page reader on the decoder's worker, decodes it in
// chunks of at most 1024 bytes and writes 16-bit PCM to the audio output.
// Play, pause, seek and trick play run through the decoder state machine.
// The decoder thread's player factory makes one per job of file type 9.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/types/BufferDescriptor.h"
#include "lib/media/codec/simple/SimpleCodec.h"
#include "lib/media/codec/simple/SimpleCodecFactory.h"
#include "lib/media/decoder/FilePlayer.h"
#include "lib/media/decoder/PageReader.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/decoder/decoderstates/DecoderStateMachine.h"
#include "lib/media/demux/WAVDemuxer.h"

namespace qrn { namespace media { namespace decoder {

class CircularPageReader;
class PageReadJob;

namespace simple {

class SimpleFilePlayer : public FilePlayer, public decoderstates::DecoderStateMachine {
public:
    static constexpr uint32_t RESUME_MAGIC = 218937;
    static constexpr const char* LOGGER_NAME = "qrn.media.decoder.SIMPLEplayer";
    static constexpr uint32_t CHUNK_BYTES = 1024;
    static constexpr uint32_t OUTPUT_BYTES = 8192;
    static constexpr uint32_t SNIPPET_MS = 500;
    static constexpr uint32_t MIN_RATE = 1000;
    static constexpr uint32_t MAX_RATE = 500000;

    SimpleFilePlayer(qrn::media::demux::Reader* file, const PageBufferDescription& buffer, bool replay,
                     const ResumeInfo& resume, qrn::media::codec::simple::SimpleCodecFactory* factory,
                     qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName = LOGGER_NAME);
    ~SimpleFilePlayer() override;

    int32_t open() override;
    int32_t play(AudioOut* audioOut, Decoder* decoder) override;
    void stop() override { DecoderStateMachine::stop(sf_Requested); }
    using DecoderStateMachine::stop;
    void setSpeed(int32_t speed) override;
    bool getResumeInfo(ResumeInfo* info) override;
    void seek(int32_t seconds, int32_t milliseconds) override { DecoderStateMachine::seek(seconds, milliseconds); }
    void getInfo(DecoderInfo* info) override;
    void setLanguage(std::string) override {}

    const qrn::media::demux::WAVDemuxer& getParser() const { return m_Parser; }

protected:
    void prepareState() override;
    void doPlayState() override;
    void doPauseState() override;
    void doSeekState() override;
    void doSearchState() override;
    void finishState() override;
    int32_t getWaitTimeMs() override { return 20; }

private:
    static constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

    int32_t openFile();
    // A WAVE_FORMAT_EXTENSIBLE chunk whose sub-format is linear PCM.
    static bool isExtensiblePcm(const qrn::media::demux::WAVDemuxer::Format& format);
    bool resumeFits() const;
    void chunkStep(const uint8_t* data, uint32_t length, uint32_t pages);
    void setStreamAt(uint64_t offset);
    uint32_t contiguous(const uint8_t** data, uint32_t* length);

    qrn::media::demux::Reader* m_Reader;
    PageBufferDescription m_Buffer;
    qrn::media::demux::WAVDemuxer m_Parser;
    std::unique_ptr<qrn::media::codec::simple::SimpleCodec> m_Codec;
    std::string m_CodecName;
    PageReadJob* m_Reads = nullptr;
    CircularPageReader* m_PageReader = nullptr; // the pages of m_Reads
    ResumeInfo m_Resume;
    bool m_ResumeValid;
    uint32_t m_SnippetMs = 0;
    int16_t m_Output[OUTPUT_BYTES / 2];
    uint32_t m_BlocksPerChunk = 0;
    qrn::media::codec::simple::SimpleCodecFactory* m_Factory;
    bool m_BufferFullSent = false;
    bool m_EndReported = false;
    bool m_SearchStopIssued = false;
    bool m_SeekEndIssued = false;
};

}}}}
