// libFuzzer target over the MPEG tag reader: the input is a whole file, read
// with the Xing header as the MPEG player reads it, through a reader that
// delivers short counts. The cover locator it yields is followed back
// through the sequences, and base64 text is decoded, as the picture readers
// would do.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/media/demux/DecodeBase64Sequence.h"
#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/ID3TagReader.h"
#include "lib/media/demux/IOError.h"
#include "lib/media/demux/fuzz/FuzzInput.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/StringDecoder.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/XingHeader.h"

using namespace qrn::media::demux;

namespace {

using fuzz::BytesReader;
using fuzz::PassThroughDecoder;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BytesReader file(data, size);
    PassThroughDecoder decoder;
    char work[580];
    TrackMetadata tags;
    XingHeader xing;
    try {
        ID3TagReader reader(tags, &decoder, {work, sizeof work});
        reader.readWithVbrHeader(file, xing);
        if (reader.getAudioStart() < 0 || reader.getAudioStart() > reader.getAudioEnd() ||
            reader.getAudioEnd() > static_cast<int64_t>(size))
            __builtin_trap();
    } catch (const FormatError&) {
    } catch (const IOError&) {
    }
    for (uint32_t p = 0; p < 101; ++p)
        (void)xing.getTocEntry(p);

    SequentialReader text(&file, 0, static_cast<int64_t>(size));
    DecodeBase64Sequence b64(&text, size > 0 ? data[0] % 7 : 0);
    uint8_t out[97];
    try {
        while (b64.read(out, sizeof out) > 0) {
        }
    } catch (const FormatError&) {
    }
    return 0;
}
