/*
 * Defines the shared connection and semaphore names and turns stop flags into log text.
 */
#include "lib/media/decoder/DecoderProtocol.h"

namespace qrn { namespace media { namespace decoder {

const char* const DECODER_END_NAME = "qrn.media.decoder.decoder";
const char* const PLAYER_END_NAME = "qrn.media.decoder.player";
const char* const DECODER_MUTEX_NAME = "qrn.media.decoder.mutex";

const char* stopFlagName(int32_t flag)
{
    static const char* const NAMES[] = {"sf_EndOfTrack", "sf_Protected", "sf_Error",
                                        "sf_BadQuality", "sf_Requested", "sf_BeginOfTrack"};
    // The flag indexes the table, so a new StopFlag needs a name there and a new bound here.
    if (flag < 0 || flag > sf_BeginOfTrack)
        return "sf_?";
    return NAMES[flag];
}

}}}
