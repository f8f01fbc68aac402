// The PNG format handler. The PNG decoder is not part of this build: the
// handler recognises PNG pictures and refuses their header and load
// requests.
#pragma once

#include "lib/hmi/picserver/codec/FormatHandler.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

class PNGHandler : public SinkScalingHandler {
public:
    PNGHandler();

    // The PNG signature 89 50 4E 47 0D 0A 1A 0A.
    static bool isPNG(const unsigned char* data, unsigned length);

    bool loadImage(IImageLoad* pImgLoad) override;
    bool getImageHeader(ImageHeader* pHeader) override;
};

}}}}
