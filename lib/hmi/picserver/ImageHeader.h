// What a header request tells about a picture without decoding its pixels.
#pragma once

#include <cstdint>

namespace qrn { namespace hmi { namespace picserver {

struct ImageHeader {
    uint32_t imageType = 0;  // ImageType code
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 0;    // bytes per pixel of the rows a load delivers
    uint8_t hasExif = 0;     // set only for JPEG pictures with an APP1 segment
    uint8_t reserved = 0;

    void clear() { *this = ImageHeader(); }
};

}}}
