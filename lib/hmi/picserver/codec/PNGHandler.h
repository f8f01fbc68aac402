// The PNG format handler: runs the PNG decoder for header and load
// requests; scaled loads go through the down-scaling sink. PNG carries no
// EXIF that is read.
#pragma once

#include "lib/hmi/picserver/codec/FormatHandler.h"
#include "lib/hmi/picserver/codec/PNGDecoder.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

class PNGHandler : public SinkScalingHandler {
public:
    PNGHandler();

    static bool isPNG(const unsigned char* data, unsigned length) { return PNGDecoder::isPNG(data, length); }

    using SinkScalingHandler::loadImage;
    bool loadImage(IImageLoad* pImgLoad) override;
    bool getImageHeader(ImageHeader* pHeader) override;
    // Decodes the whole picture without delivering its rows: whether it
    // decodes. pBuffer must be set; its size is only logged.
    virtual bool loadImage(void* pBuffer, uint32_t bufSize);

private:
    bool decodeInto(IImageLoad* pImgLoad) override;
    bool decodeHeader(ImageHeader& header) override;

    PNGDecoder m_Decoder;
};

}}}}
