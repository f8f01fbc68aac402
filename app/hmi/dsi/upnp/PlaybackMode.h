// A play mode that a renderer on the home network offers: the same record,
// codes and wire form as the media player's, under the upnp package's name.
#pragma once

#include "app/hmi/dsi/media/PlaybackMode.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

using media::PlaybackMode;
using media::PlaybackModeList;

}}}}}
