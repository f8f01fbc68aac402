// The FileFlags column of a file row: bits 0 and 1 hold the file's
// readability, bit 2 says that the file has a cover link. The importer and
// the updater compute it from a play-tree file; the import and list code
// give a file its readability back from it.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace playlist { class File; } } }

namespace qrn { namespace media { namespace database {

class IMediaConnection;

static constexpr int FileFlagsReadabilityMask = 3;
static constexpr int FileFlagsCoverLink = 4;

// The cover link is the one the connection's cover-art-link function gives
// for the file, or without such a function the tag record's cover locator.
int computeFileFlags(const IMediaConnection& connection, const qrn::media::playlist::File& file);
int readabilityFromFileFlags(int fileFlags);

}}}
