#include "lib/hmi/picserver/codec/BMPHandler.h"

#include <cstdint>

namespace qrn { namespace hmi { namespace picserver { namespace codec {

BMPHandler::BMPHandler() : SinkScalingHandler("BMPHandler", true, " ") {}

bool BMPHandler::isBMP(const unsigned char* data, unsigned length)
{
    if (length < 18 || data[0] != 'B' || data[1] != 'M') {
        return false;
    }
    uint32_t infoSize = static_cast<uint32_t>(data[14]) | static_cast<uint32_t>(data[15]) << 8 |
                        static_cast<uint32_t>(data[16]) << 16 | static_cast<uint32_t>(data[17]) << 24;
    switch (infoSize) {
    case 12: case 40: case 52: case 56: case 108: case 124: return true;
    default: return false;
    }
}

bool BMPHandler::loadImage(IImageLoad* pImgLoad)
{
    return refuseLoad(pImgLoad, std::string("BMPHandler::loadImage() Failed to load image of ") + url());
}

bool BMPHandler::getImageHeader(ImageHeader* pHeader)
{
    return refuseHeader(pHeader, std::string("BMPHandler::getImageHeader() Failed to get image header of ") + url());
}

}}}}
