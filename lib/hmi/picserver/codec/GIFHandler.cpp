#include "lib/hmi/picserver/codec/GIFHandler.h"

#include <cstring>

namespace qrn { namespace hmi { namespace picserver { namespace codec {

GIFHandler::GIFHandler() : SinkScalingHandler("GIFHandler", false, "") {}

bool GIFHandler::isGIF(const unsigned char* data, unsigned length)
{
    return length >= 6 && std::memcmp(data, "GIF8", 4) == 0 && (data[4] == '7' || data[4] == '9') && data[5] == 'a';
}

bool GIFHandler::loadImage(IImageLoad* pImgLoad)
{
    return refuseLoad(pImgLoad, std::string("GIFHandler::loadImage() Failed '") + url() + "'");
}

bool GIFHandler::getImageHeader(ImageHeader* pHeader)
{
    return refuseHeader(pHeader, std::string("GIFHandler::getImageHeader() Failed '") + url() + "'");
}

}}}}
