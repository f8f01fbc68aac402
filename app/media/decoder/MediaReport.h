// Sends the decoder's status reports on played files: an ItrMedia record as
// event 0x07040015 through the process's communication client.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace decoder {

// A play of the player kind starts (error flag 0).
void reportPlayStart(uint8_t playerKind);
// A play failed: the codec's description (cut at its first NUL and at 64
// characters), the stop flag and the bit rate.
void reportPlayFailure(uint8_t playerKind, const char* description, uint8_t stopFlag, uint32_t bitRate);

}}}}
