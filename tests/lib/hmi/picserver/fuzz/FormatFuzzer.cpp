// libFuzzer target over one of the PNG, GIF and BMP paths of the image
// handler (FUZZ_IMAGE_TYPE picks it; the reader names the type, so no input
// is spent on signatures): the header request, and a scaled and a full load
// of pictures small enough to decode quickly. A load that succeeds must have
// filled the image it reported; every request must end with the reader
// closed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageHandler.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "tests/lib/hmi/picserver/MemoryPictureReader.h"

using namespace qrn::hmi::picserver;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("QRN_LOG", "6", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qrn::test::MemoryPictureReader reader(std::string(reinterpret_cast<const char*>(data), size), FUZZ_IMAGE_TYPE);
    // Reads of a few bytes at a time for some inputs.
    if (size > 0 && (data[size - 1] & 1)) {
        reader.setChunk(1 + data[size - 1] % 61);
    }
    ImageHandler handler;
    if (!handler.init("fuzz", &reader)) {
        __builtin_trap();
    }
    ImageHeader header;
    bool haveHeader = handler.getImageHeader(&header);
    if (haveHeader && header.imageType != FUZZ_IMAGE_TYPE) {
        __builtin_trap();
    }
    if (haveHeader && static_cast<uint64_t>(header.width) * header.height <= (1u << 20)) {
        Image image;
        if (handler.loadImageScaled(3, 8, &image) && image.getRowSize() * image.getHeight() != image.getSize()) {
            __builtin_trap();
        }
        // A GIF without image loads as an empty picture.
        if (handler.loadImage(&image) && image.getSize() > 0 &&
            (image.getWidth() != header.width || image.getHeight() != header.height ||
             image.getChannels() != header.channels)) {
            __builtin_trap();
        }
    }
    if (reader.isOpen()) {
        __builtin_trap();
    }
    return 0;
}
