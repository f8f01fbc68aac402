// Plays AAC audio in MP4/M4A files: parses the file at open, refuses what it
// cannot play (protected files, no sound track, other codecs), configures
// the AAC decoder binding with the track's AudioSpecificConfig and builds
// the sample tables. During play a sample provider on the decoder's worker
// fills a queue of whole samples; the player's steps take them on the
// decoder thread, decode them and write the PCM to the audio output. The
// decoder thread's player factory makes one per job of file type 7.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/types/BufferDescriptor.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/FilePlayer.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/decoder/decoderstates/DecoderStateMachine.h"
#include "lib/media/decoder/mp4/AACDec.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace media { namespace demux {
class Reader;
class StringDecoder;
namespace mp4 {
class MP4SampleTable;
class MP4TimeTable;
}
}}}

namespace qrn { namespace media { namespace decoder { namespace mp4 {

class MP4SampleStreamProvider;

class MP4FilePlayer : public FilePlayer, public decoderstates::DecoderStateMachine {
public:
    static constexpr uint32_t RESUME_MAGIC = 0x3AAA41B8;
    static constexpr const char* LOGGER_NAME = "qrn.media.decoder.MP4player";
    static constexpr int32_t ERROR_SAMPLES_LIMIT = 50;
    static constexpr int32_t TRICK_PLAY_MS = 500;
    static constexpr uint8_t OBJECT_TYPE_MPEG4_AUDIO = 0x40;

    // `sampleMemory` is the work area lent for tables and the sample ring.
    MP4FilePlayer(qrn::media::demux::Reader* file, qrn::common::types::BufferDescriptor<uint8_t> sampleMemory,
                  bool replay, const ResumeInfo& resume, qrn::media::demux::StringDecoder* stringDecoder,
                  qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName = LOGGER_NAME);
    ~MP4FilePlayer() override;

    // 0 playable, 1 protected, 2 not playable, 3 the file did not parse.
    int32_t open() override;
    int32_t play(AudioOut* audioOut, Decoder* decoder) override;
    void stop() override { DecoderStateMachine::stop(sf_Requested); }
    using DecoderStateMachine::stop;
    void setSpeed(int32_t speed) override { DecoderStateMachine::setSpeed(speed); }
    bool getResumeInfo(ResumeInfo* info) override;
    void seek(int32_t seconds, int32_t milliseconds) override { DecoderStateMachine::seek(seconds, milliseconds); }
    void getInfo(DecoderInfo* info) override { *info = m_Config; }
    void setLanguage(std::string language) override;

    const qrn::media::demux::TrackMetadata& getTags() const { return m_Tags; }
    int64_t getDuration() const { return m_Duration; }

protected:
    void prepareState() override;
    void doPlayState() override;
    void doPauseState() override;
    void doSeekState() override;
    void doSearchState() override;
    void finishState() override;
    int32_t getWaitTimeMs() override { return 20; }

private:
    // Parses the file into a demuxer's tags and track; returns the open result.
    int32_t parse(bool forTags);
    void decodeSlot(bool report);
    // Takes the provider back when the worker has finished it.
    void collectProvider();
    // True once the provider is off the worker; asks it to stop meanwhile.
    bool providerIdle();
    void checkQuality();

    qrn::media::demux::Reader* m_Reader;
    int64_t m_FileSize = 0;
    qrn::common::types::BufferDescriptor<uint8_t> m_SampleMemory;
    qrn::common::types::BufferDescriptor<uint8_t> m_SampleRing;
    ResumeInfo m_Resume;
    bool m_HaveResume;
    DecoderInfo m_Config;
    std::unique_ptr<qrn::media::demux::mp4::MP4SampleTable> m_Samples;
    std::unique_ptr<qrn::media::demux::mp4::MP4TimeTable> m_Times;
    int64_t m_Duration = 0;
    int32_t m_TimeScale = 1;
    AACDec m_Aac;
    qrn::media::demux::TrackMetadata m_Tags;
    int32_t m_PlayedMs = 0;
    qrn::media::demux::StringDecoder* m_StringDecoder;
    bool m_RereadTags = false;
    qrn::common::types::BufferDescriptor<char> m_TextBuffer;
    MP4SampleStreamProvider* m_Provider = nullptr;
    int32_t m_CurrentSample = 0;
    bool m_ProviderPosted = false;
    int32_t m_ErrorSamples = 0;
    bool m_JumpPending = false;
};

}}}}
