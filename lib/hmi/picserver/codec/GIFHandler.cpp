/*
 * Plugs one GIFDecoder into the flow of SinkScalingHandler: the public calls pass on an error text
 * with the URL, and the private steps run the decoder with or without a sink.
 */
#include "lib/hmi/picserver/codec/GIFHandler.h"

#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/ImageType.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

GIFHandler::GIFHandler() : SinkScalingHandler("GIFHandler", false, "") {}

bool GIFHandler::loadImage(IImageLoad* pImgLoad)
{
    return load(pImgLoad, std::string("GIFHandler::loadImage() Failed '") + url() + "'");
}

bool GIFHandler::getImageHeader(ImageHeader* pHeader)
{
    return header(pHeader, std::string("GIFHandler::getImageHeader() Failed '") + url() + "'");
}

bool GIFHandler::decodeInto(IImageLoad* pImgLoad)
{
    gif_decode_out_t out;
    return runDecoder<gif_decode_in_t>(m_Decoder, pImgLoad, out);
}

bool GIFHandler::decodeHeader(ImageHeader& header)
{
    gif_decode_out_t out;
    if (!runDecoder<gif_decode_in_t>(m_Decoder, nullptr, out)) {
        return false;
    }
    header.imageType = ImageType::GIF;
    header.width = out.width;
    header.height = out.height;
    // Constant, because the decoder converts every row to RGBA whatever the colour map holds.
    header.channels = 4;
    return true;
}

}}}}
