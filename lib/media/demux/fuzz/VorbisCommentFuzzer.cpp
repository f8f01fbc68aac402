// libFuzzer target over the Vorbis comment reader: the input is a whole file;
// a cover locator it yields is followed back through the sequence chain and
// read, as the picture readers would do.
#include <cstdint>
#include <stdexcept>

#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/Sequence.h"
#include "lib/media/demux/SequenceChain.h"
#include "lib/media/demux/fuzz/FuzzInput.h"
#include "lib/media/demux/ogg/VorbisMetadataParser.h"

using namespace qrn::media::demux;
using namespace qrn::media::demux::ogg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::BytesReader file(data, size);
    char text[580];
    VorbisMetadataParser parser(&file, qrn::common::types::BufferDescriptor<char>(text, sizeof text));
    try {
        parser.parse();
    } catch (const FormatError&) {
        return 0;
    }
    const std::string& locator = parser.getMetadata().getCoverLocator();
    if (locator.compare(0, 2, "F/") != 0)
        return 0;
    try {
        SequenceChain chain;
        Sequence* picture = chain.open(locator.substr(2), &file);
        uint8_t buffer[4096];
        while (picture->read(buffer, sizeof buffer) > 0) {
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
