#include "app/media/decoder/PlayerTable.h"

#include "lib/media/decoder/flac/FLACFilePlayer.h"
#include "lib/media/decoder/mp4/ADTSFilePlayer.h"
#include "lib/media/decoder/mp4/MP4FilePlayer.h"
#include "lib/media/decoder/mpegaudio/MPEGFilePlayer.h"
#include "lib/media/decoder/simple/SimpleFilePlayer.h"
#include "lib/media/decoder/vorbis/VorbisFilePlayer.h"
#include "lib/media/decoder/wma/WMAFilePlayer.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {

// File types and loggers:
//   1 MPEG audio  "qrn.media.decoder.MPEGplayer"    64 x 4096 read-ahead, tag-text decoder
//   2 ADTS        "qrn.media.decoder.ADTSplayer"    64 x 4096 read-ahead, tag-text decoder
//   5 Ogg Vorbis  "qrn.media.decoder.VORBISplayer"  64 x 4096 read-ahead
//   6 WMA         "qrn.media.decoder.WMAplayer"     whole work area, further argument 3
//   7 MP4         "qrn.media.decoder.MP4player"     whole work area, tag-text decoder
//   9 WAV         "qrn.media.decoder.SIMPLEplayer"  32 x 8192 read-ahead, codec factory
//  10 FLAC        "qrn.media.decoder.FLACplayer"    32 x 8192 read-ahead
// A type whose player is not built into the process has no player; its
// jobs end with sf_Error.
std::unique_ptr<qrn::media::decoder::FilePlayer> createPlayerForType(int32_t fileType,
                                                                      const PlayerResources& resources)
{
    switch (fileType) {
    case 1:
        // Format option 1: MPEG-2.5 streams are found too.
        return std::unique_ptr<qrn::media::decoder::FilePlayer>(new qrn::media::decoder::mpegaudio::MPEGFilePlayer(
            resources.m_Reader, resources.m_SmallPages, resources.m_Replay, resources.m_ResumeInfo,
            resources.m_StringDecoder, 1, std::string(), resources.m_TextBuffer));
    case 2:
        return std::unique_ptr<qrn::media::decoder::FilePlayer>(new qrn::media::decoder::mp4::ADTSFilePlayer(
            resources.m_Reader, resources.m_SmallPages, resources.m_Replay, resources.m_ResumeInfo,
            resources.m_StringDecoder, resources.m_TextBuffer));
    case 6:
        // Options 3: files with a video stream or more than two channels are
        // refused.
        return std::unique_ptr<qrn::media::decoder::FilePlayer>(new qrn::media::decoder::wma::WMAFilePlayer(
            resources.m_Reader, resources.m_WorkArea, resources.m_Replay, resources.m_ResumeInfo,
            resources.m_TextBuffer, qrn::media::decoder::wma::WMAFilePlayer::LOGGER_NAME, 3));
    case 7:
        return std::unique_ptr<qrn::media::decoder::FilePlayer>(new qrn::media::decoder::mp4::MP4FilePlayer(
            resources.m_Reader, resources.m_WorkArea, resources.m_Replay, resources.m_ResumeInfo,
            resources.m_StringDecoder, resources.m_TextBuffer));
    case 9:
        return std::unique_ptr<qrn::media::decoder::FilePlayer>(new qrn::media::decoder::simple::SimpleFilePlayer(
            resources.m_Reader, resources.m_LargePages, resources.m_Replay, resources.m_ResumeInfo,
            resources.m_CodecFactory, resources.m_TextBuffer));
    case 10:
        return std::unique_ptr<qrn::media::decoder::FilePlayer>(new qrn::media::decoder::flac::FLACFilePlayer(
            resources.m_Reader, resources.m_LargePages, resources.m_Replay, resources.m_ResumeInfo,
            resources.m_TextBuffer));
    case 5:
        return std::unique_ptr<qrn::media::decoder::FilePlayer>(new qrn::media::decoder::vorbis::VorbisFilePlayer(
            resources.m_Reader, resources.m_SmallPages, resources.m_Replay, resources.m_ResumeInfo,
            resources.m_TextBuffer));
    default:
        return nullptr;
    }
}

}}}}
