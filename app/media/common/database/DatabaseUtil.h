// Helpers of database play shared by the partition's database position and
// the track changer.
#pragma once

#include "app/media/common/DatabasePath.h"

namespace qrn { namespace halden2 { namespace media { namespace common {
class FSPlayMode;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

// The range database play runs through for a play mode: the mode's range
// itself for the folder and tree modes and for a range without filters;
// otherwise the whole top-level list of the range's first filter (all
// albums, all artists, all genres, else all titles).
DatabasePath getPlayModeRootForPlayMode(const FSPlayMode& mode);

}}}}}
