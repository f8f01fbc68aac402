/*
 * Packs a file's readability and the presence of a cover link into one integer and takes the
 * readability out again.
 */
#include "lib/media/database/FileFlags.h"

#include "lib/media/database/IMediaConnection.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace media { namespace database {

namespace {
bool hasCoverLink(const IMediaConnection& connection, const qrn::media::playlist::File& file)
{
    // A function set on the connection decides alone; the metadata's locator is then not
    // consulted.
    CoverArtLinkFunction link = connection.getCoverArtLinkFunction();
    if (link != nullptr) {
        return !link(file).empty();
    }
    return !file.getMetadata().getCoverLocator().empty();
}
}

int computeFileFlags(const IMediaConnection& connection, const qrn::media::playlist::File& file)
{
    int flags = static_cast<int>(file.getReadability()) & FileFlagsReadabilityMask;
    if (hasCoverLink(connection, file)) {
        // Readability 2 with a link gives 2 | 4 = 6, and 6 & 3 gives the 2 back.
        flags |= FileFlagsCoverLink;
    }
    return flags;
}

int readabilityFromFileFlags(int fileFlags)
{
    return fileFlags & FileFlagsReadabilityMask;
}

}}}
