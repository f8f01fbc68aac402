// What the stream track changer plays and where its play modes work: the
// current track (a pushed-playlist entry, a server item with its folder and
// position, or a direct URL) and the current range (everything, one server
// folder with its sub-folders, or the pushed playlist). Values, copied into
// the changer's tasks and back.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/network/BrowserPath.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

struct StreamLocation {
    enum Kind { None = 0, PlaylistEntry = 1, ServerItem = 2, DirectUrl = 3 };

    int32_t kind = None;
    std::string url;
    int32_t fileType = 0;
    qrn::media::demux::TrackMetadata tags;
    int32_t entryId = 0;
    uint32_t serverKey = 0;
    uint32_t index = 0;
    uint32_t count = 0;
    BrowserPath path;
    std::string objectId;

    void clear() { *this = StreamLocation(); }
};

struct StreamRange {
    enum Kind { Root = 0, ServerFolder = 1, Pushed = 2 };

    int32_t kind = Root;
    uint32_t value = 0;
    BrowserPath path;
};

}}}}
