#include "app/media/decoder/PlayerTable.h"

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
    (void)resources;
    switch (fileType) {
    default:
        return nullptr;
    }
}

}}}}
