// The BMP format handler: runs the BMP decoder for header and load requests
// (RGB rows); scaled loads go through the down-scaling sink.
#pragma once

#include "lib/hmi/picserver/codec/BMPDecoder.h"
#include "lib/hmi/picserver/codec/FormatHandler.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

class BMPHandler : public SinkScalingHandler {
public:
    BMPHandler();

    static bool isBMP(const unsigned char* data, unsigned length) { return BMPDecoder::isBMP(data, length); }

    bool loadImage(IImageLoad* pImgLoad) override;
    bool getImageHeader(ImageHeader* pHeader) override;

private:
    bool decodeInto(IImageLoad* pImgLoad) override;
    bool decodeHeader(ImageHeader& header) override;

    BMPDecoder m_Decoder;
};

}}}}
