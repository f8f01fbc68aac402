// The error lists of the UPnP AV services, as FaultCode constants of the same
// form as the generic ones on Fault. The renderer's actions throw Faults made
// from them; every list is also readable whole, in code order, for tools and
// tests.
#pragma once

#include <cstddef>

#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace media { namespace upnp {

namespace mediaserver {

using soap::FaultCode;

namespace avt_errors {
extern const FaultCode TRANSITION_NOT_AVAILABLE;
extern const FaultCode NO_CONTENTS;
extern const FaultCode READ_ERROR;
extern const FaultCode FORMAT_NOT_SUPPORTED_FOR_PLAYBACK;
extern const FaultCode SEEK_MODE_NOT_SUPPORTED;
extern const FaultCode ILLEGAL_SEEK_TARGET;
extern const FaultCode PLAY_MODE_NOT_SUPPORTED;
extern const FaultCode ILLEGAL_MIME_TYPE;
extern const FaultCode RESOURCE_NOT_FOUND;
extern const FaultCode PLAY_SPEED_NOT_SUPPORTED;
extern const FaultCode INVALID_INSTANCEID;
extern const FaultCode ILLEGAL_PLAYLISTOFFSET;
extern const FaultCode INCORRECT_PLAYLIST_LENGTH;
extern const FaultCode ILLEGAL_PLAYLIST;
extern const FaultCode ALL[];
extern const size_t COUNT;
}

namespace rc_errors {
extern const FaultCode INVALID_NAME;
extern const FaultCode INVALID_INSTANCEID;
extern const FaultCode INVALID_CHANNEL;
extern const FaultCode ALL[];
extern const size_t COUNT;
}

namespace cm_errors {
extern const FaultCode ALL[];
extern const size_t COUNT;
}

namespace cds_errors {
extern const FaultCode NO_SUCH_OBJECT;
extern const FaultCode NO_SUCH_CONTAINER;
extern const FaultCode CANNOT_PROCESS_THE_REQUEST;
extern const FaultCode ALL[];
extern const size_t COUNT;
}

namespace srs_errors {
extern const FaultCode ALL[];
extern const size_t COUNT;
}

}

}}}
