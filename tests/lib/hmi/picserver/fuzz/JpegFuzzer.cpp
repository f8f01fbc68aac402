// libFuzzer target over the JPEG path of the image handler: format
// detection, the header read with its APP1 (EXIF) processing, the EXIF
// request, and a scaled and a full load of pictures small enough to decode
// quickly. Every request must end with the reader closed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/hmi/picserver/ExifData.h"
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
    qrn::test::MemoryPictureReader reader(std::string(reinterpret_cast<const char*>(data), size));
    ImageHandler handler;
    if (!handler.init("fuzz.jpg", &reader)) {
        return 0;
    }
    ImageHeader header;
    bool haveHeader = handler.getImageHeader(&header);
    ExifData exif;
    if (handler.getExif(&exif, nullptr)) {
        (void)exif.getLatitude();
        (void)exif.getGPSVersion();
        (void)exif.getCameraMake();
    }
    if (haveHeader && static_cast<uint64_t>(header.width) * header.height <= (1u << 20)) {
        Image image;
        if (handler.loadImageScaled(3, 8, &image) && image.getSize() > 0 &&
            image.getRowSize() * image.getHeight() != image.getSize()) {
            __builtin_trap();
        }
        handler.loadImage(&image);
    }
    if (reader.isOpen()) {
        __builtin_trap();
    }
    return 0;
}
