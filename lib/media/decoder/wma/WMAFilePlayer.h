// Plays WMA standard and WMA professional audio from ASF files: reads the
// header at open and refuses protected files, files with more than two
// channels or a video stream (by the options) and other codecs; during play
// a read-ahead on the decoder's worker copies the stream's payloads into the
// work area, and the player's own loop hands them to the WMA decoder kit,
// writes the PCM to the audio output and serves seeks and trick play by
// jumping through the packet reader. The decoder thread's player factory
// makes one per job of file type 6.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/types/BufferDescriptor.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/FilePlayer.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/asf/ASFDemuxer.h"

namespace qrn { namespace media { namespace demux {
class Reader;
namespace asf {
class ASFPacketReader;
}
}}}

namespace qrn { namespace platform { namespace codec { namespace wma {
struct WmaDecoder;
struct WmaFormat;
}}}}

namespace qrn { namespace media { namespace decoder { namespace wma {

class ASFSampleStreamProvider;

class WMAFilePlayer : public FilePlayer {
public:
    static constexpr uint32_t RESUME_MAGIC = 0x29F65F41;
    static constexpr const char* LOGGER_NAME = "qrn.media.decoder.WMAplayer";
    // Option bits: refuse files with a video stream, refuse more than two
    // channels.
    static constexpr uint32_t OPTION_REFUSE_VIDEO = 0x1;
    static constexpr uint32_t OPTION_REFUSE_MULTICHANNEL = 0x2;

    WMAFilePlayer(qrn::media::demux::Reader* file, qrn::common::types::BufferDescriptor<uint8_t> workMemory,
                  bool replay, const ResumeInfo& resume, qrn::common::types::BufferDescriptor<char> textBuffer,
                  const char* loggerName = LOGGER_NAME,
                  uint32_t options = OPTION_REFUSE_VIDEO | OPTION_REFUSE_MULTICHANNEL);
    ~WMAFilePlayer() override;

    // 0 playable, 1 protected, 2 refused, 3 the header did not read.
    int32_t open() override;
    int32_t play(AudioOut* audioOut, Decoder* decoder) override;
    void stop() override { m_StopRequested = true; }
    // The speed is taken from the decoder during play.
    void setSpeed(int32_t) override {}
    bool getResumeInfo(ResumeInfo* info) override;
    void seek(int32_t seconds, int32_t milliseconds) override;
    void getInfo(DecoderInfo* info) override { *info = m_Config; }
    void setLanguage(std::string) override {}

    const qrn::media::demux::TrackMetadata& getTags() const { return m_Tags; }
    uint32_t getDuration() const { return m_Duration; }

    // The kit's format record for a stream.
    static qrn::platform::codec::wma::WmaFormat makeFormat(const qrn::media::demux::asf::ASFStreamInfo& stream);

private:
    class Loop;

    qrn::platform::codec::wma::WmaDecoder* m_Kit = nullptr;
    qrn::common::types::BufferDescriptor<uint8_t> m_WorkMemory;
    qrn::media::demux::Reader* m_File;
    std::unique_ptr<qrn::media::demux::asf::ASFPacketReader> m_PacketReader;
    std::unique_ptr<ASFSampleStreamProvider> m_Provider;
    qrn::media::demux::asf::ASFStreamInfo m_Stream;
    qrn::media::demux::TrackMetadata m_Tags;
    uint32_t m_Duration = 0;
    uint32_t m_Preroll = 0;
    DecoderInfo m_Config;
    ResumeInfo m_Resume;
    bool m_HaveResume;
    bool m_StopRequested = false;
    bool m_SeekPending = false;
    int32_t m_SeekSeconds = 0;
    int32_t m_SeekMilliseconds = 0;
    qrn::common::types::BufferDescriptor<char> m_TextBuffer;
    uint32_t m_Options;
    bool m_Discontinuity = false;
};

}}}}
