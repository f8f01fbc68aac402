// The GIF format handler. The GIF decoder is not part of this build: the
// handler recognises GIF pictures and refuses their header and load
// requests.
#pragma once

#include "lib/hmi/picserver/codec/FormatHandler.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

class GIFHandler : public SinkScalingHandler {
public:
    GIFHandler();

    // "GIF87a" or "GIF89a".
    static bool isGIF(const unsigned char* data, unsigned length);

    bool loadImage(IImageLoad* pImgLoad) override;
    bool getImageHeader(ImageHeader* pHeader) override;
};

}}}}
