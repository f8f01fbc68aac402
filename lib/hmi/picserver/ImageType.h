// The image type codes that name a picture's format throughout the picture
// library; the readers' getImageType answers in them too.
#pragma once

#include <cstdint>

namespace qrn { namespace hmi { namespace picserver {

struct ImageType {
    enum Code : uint32_t {
        NONE = 0,  // the reader cannot tell
        BMP = 1,
        GIF = 2,
        JPEG = 3,
        PNG = 4,
    };
};

// The most pixels (2^26) a picture may have to be decoded: every decoder and
// image checks a size against it, in 64-bit arithmetic, before it allocates.
constexpr uint64_t MAX_PICTURE_PIXELS = 67108864u;

}}}
