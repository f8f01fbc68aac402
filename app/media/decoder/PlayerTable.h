// The players of the decoder by file type, with their logger names. Each
// player component adds its line to createPlayerForType.
#pragma once

#include <cstdint>
#include <memory>

#include "app/media/decoder/PlayerResources.h"
#include "lib/media/decoder/FilePlayer.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {

// The player for the file type, or null when the type has none.
std::unique_ptr<qrn::media::decoder::FilePlayer> createPlayerForType(int32_t fileType,
                                                                      const PlayerResources& resources);

}}}}
