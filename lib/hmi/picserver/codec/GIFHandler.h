// The GIF format handler: runs the GIF decoder for header and load requests
// (the first image of the picture, as RGBA); scaled loads go through the
// down-scaling sink.
#pragma once

#include "lib/hmi/picserver/codec/FormatHandler.h"
#include "lib/hmi/picserver/codec/GIFDecoder.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

class GIFHandler : public SinkScalingHandler {
public:
    GIFHandler();

    static bool isGIF(const unsigned char* data, unsigned length) { return GIFDecoder::isGIF(data, length); }

    bool loadImage(IImageLoad* pImgLoad) override;
    bool getImageHeader(ImageHeader* pHeader) override;

private:
    bool decodeInto(IImageLoad* pImgLoad) override;
    bool decodeHeader(ImageHeader& header) override;

    GIFDecoder m_Decoder;
};

}}}}
