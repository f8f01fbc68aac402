// The BMP format handler. The BMP decoder is not part of this build: the
// handler recognises BMP pictures and refuses their header and load
// requests.
#pragma once

#include "lib/hmi/picserver/codec/FormatHandler.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

class BMPHandler : public SinkScalingHandler {
public:
    BMPHandler();

    // "BM" and an info header of 12, 40, 52, 56, 108 or 124 bytes.
    static bool isBMP(const unsigned char* data, unsigned length);

    bool loadImage(IImageLoad* pImgLoad) override;
    bool getImageHeader(ImageHeader* pHeader) override;
};

}}}}
