// What the network services send over device connection 8: the command ids
// of the network task and the largest command it takes. A command is built
// whole in a growing buffer and sent only when it fits, so that no id or
// path ever reaches the task cut.
#pragma once

#include <cstdint>

namespace qrn { namespace halden2 { namespace media { namespace upnp {

enum NetworkCommand : int32_t {
    nc_GetRendererCount = 2100,
    nc_GetRendererInfo = 2101,
    nc_PauseRenderer = 2102,
    nc_PlayRenderer = 2103,
    nc_SetRendererVolume = 2104,
    nc_SetRendererPlaySpeed = 2105,
    nc_SetRendererMode = 2107,
    nc_AdvanceRenderer = 2108,
    nc_SetRendererEntry = 2109,
    nc_GetRendererStatus = 2110,
    nc_SetBrowserPath = 2200,
    nc_GetBrowserListSize = 2201,
    nc_GetBrowserEntry = 2202,
    nc_GetBrowserIndex = 2203,
};

// The device id of the network task's connection.
const int32_t NETWORK_DEVICE = 8;
// The largest command, in bytes, either service sends.
const uint32_t MAX_COMMAND_BYTES = 4096;

}}}}
