/*
 * Answers header and load requests for PNG pictures by running the PNG decoder on the handler's
 * URL and reader. The public calls build their failure text and go through the inherited load()
 * and header(); decodeInto() and decodeHeader() are the overrides that run the decoder.
 */
#include "lib/hmi/picserver/codec/PNGHandler.h"

#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/ImageType.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

PNGHandler::PNGHandler() : SinkScalingHandler("PNGHandler", false, "") {}

bool PNGHandler::loadImage(IImageLoad* pImgLoad)
{
    return load(pImgLoad, std::string("PNGHandler::loadImage() Failed '") + url() + "'");
}

bool PNGHandler::getImageHeader(ImageHeader* pHeader)
{
    return header(pHeader, std::string("PNGHandler::getImageHeader() Failed '") + url() + "'");
}

bool PNGHandler::loadImage(void* pBuffer, uint32_t bufSize)
{
    m_Log.at(1) << "PNGHandler::loadImage(bufSize: " << bufSize << ")";
    png_decode_in_t in;
    png_decode_out_t out;
    in.imgUrl = m_ImgUrl;
    in.pReader = &m_Reader;
    in.pBuffer = pBuffer;
    // A null buffer is refused before the decoder runs; what the decoder puts into out is dropped.
    if (pBuffer != nullptr && m_Decoder.decode(&in, &out)) {
        return true;
    }
    m_Log.at(5) << "PNGHandler::loadImage() Failed '" << url() << "'";
    return false;
}

bool PNGHandler::decodeInto(IImageLoad* pImgLoad)
{
    png_decode_out_t out;
    return runDecoder<png_decode_in_t>(m_Decoder, pImgLoad, out);
}

bool PNGHandler::decodeHeader(ImageHeader& header)
{
    png_decode_out_t out;
    // No load target is passed, only out is wanted. The header is filled after success, so a
    // failed decode leaves it unchanged.
    if (!runDecoder<png_decode_in_t>(m_Decoder, nullptr, out)) {
        return false;
    }
    header.imageType = ImageType::PNG;
    header.width = out.width;
    header.height = out.height;
    header.channels = out.channels;
    return true;
}

}}}}
