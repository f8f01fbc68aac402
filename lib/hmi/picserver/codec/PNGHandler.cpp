#include "lib/hmi/picserver/codec/PNGHandler.h"

#include <cstring>

namespace qrn { namespace hmi { namespace picserver { namespace codec {

PNGHandler::PNGHandler() : SinkScalingHandler("PNGHandler", false, "") {}

bool PNGHandler::isPNG(const unsigned char* data, unsigned length)
{
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return length >= sizeof SIGNATURE && std::memcmp(data, SIGNATURE, sizeof SIGNATURE) == 0;
}

bool PNGHandler::loadImage(IImageLoad* pImgLoad)
{
    return refuseLoad(pImgLoad, std::string("PNGHandler::loadImage() Failed '") + url() + "'");
}

bool PNGHandler::getImageHeader(ImageHeader* pHeader)
{
    return refuseHeader(pHeader, std::string("PNGHandler::getImageHeader() Failed '") + url() + "'");
}

}}}}
