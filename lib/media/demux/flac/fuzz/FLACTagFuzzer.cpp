// libFuzzer target over the FLAC tag reader: the input is a whole file, read
// through a reader that delivers short counts. A cover locator it yields
// must name bytes inside the file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/media/demux/IOError.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/flac/FLACDemuxer.h"
#include "lib/media/demux/fuzz/FuzzInput.h"

using namespace qrn::media::demux;

using fuzz::BytesReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BytesReader reader(data, size);
    TrackMetadata md;
    char text[580];
    try {
        flac::FLACDemuxer demuxer(md, &reader, {text, sizeof text});
        demuxer.readMetadata();
    } catch (const IOError&) {
        return 0;
    }
    if (!fuzz::coverInside(md.getCoverLocator(), size))
        std::abort();
    return 0;
}
