// The sink into which decoders write pixel rows: sized once per picture by
// init, filled by setData, closed by finish. Image stores the rows; the
// down-scaling sink shrinks them on the way to an Image.
#pragma once

#include <cstdint>

namespace qrn { namespace hmi { namespace picserver {

class Image;

class IImageLoad {
public:
    virtual ~IImageLoad() {}

    // Prepares the sink for width x height pixels of channels bytes each.
    virtual void init(uint32_t width, uint32_t height, uint8_t channels) = 0;
    // Drops the current picture.
    virtual void reset() = 0;
    // Stores size bytes at byte offset pos of the picture.
    virtual bool setData(uint32_t pos, const uint8_t* data, uint32_t size) = 0;
    // Stores size bytes from pixel (x, y) on, rows following without a gap.
    virtual bool setData(uint32_t x, uint32_t y, const uint8_t* data, uint32_t size) = 0;
    // Called once after the last row of a picture.
    virtual bool finish() = 0;
    // The Image behind the sink.
    virtual Image* getImage() = 0;
};

}}}
