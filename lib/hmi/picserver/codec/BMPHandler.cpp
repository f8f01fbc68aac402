/*
 * Serves header and load requests for bitmaps with one decoder and a fresh answer record per run.
 * The public calls supply the failure text to the base class, which prepares the sink or header
 * and calls back into decodeInto or decodeHeader.
 */
#include "lib/hmi/picserver/codec/BMPHandler.h"

#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/ImageType.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

BMPHandler::BMPHandler() : SinkScalingHandler("BMPHandler", true, " ") {}

bool BMPHandler::loadImage(IImageLoad* pImgLoad)
{
    return load(pImgLoad, std::string("BMPHandler::loadImage() Failed to load image of ") + url());
}

bool BMPHandler::getImageHeader(ImageHeader* pHeader)
{
    return header(pHeader, std::string("BMPHandler::getImageHeader() Failed to get image header of ") + url());
}

bool BMPHandler::decodeInto(IImageLoad* pImgLoad)
{
    bmp_decode_out_t out;
    return runDecoder<bmp_decode_in_t>(m_Decoder, pImgLoad, out);
}

bool BMPHandler::decodeHeader(ImageHeader& header)
{
    bmp_decode_out_t out;
    // The null sink makes the decoder stop after the headers.
    if (!runDecoder<bmp_decode_in_t>(m_Decoder, nullptr, out)) {
        return false;
    }
    header.imageType = ImageType::BMP;
    header.width = out.width;
    header.height = out.height;
    header.channels = out.channels;
    return true;
}

}}}}
