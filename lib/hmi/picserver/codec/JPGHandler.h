// The JPEG format handler: fills the JPEG decoder's request for header, EXIF
// and (scaled) load requests. Scaling is the decoder's: libjpeg's reduced
// sizes plus a residual down-scaling.
#pragma once

#include "lib/hmi/picserver/codec/FormatHandler.h"
#include "lib/hmi/picserver/codec/JPGDecoder.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

class JPGHandler : public FormatHandler {
public:
    JPGHandler();

    static bool isJPG(const unsigned char* data, unsigned length) { return JPGDecoder::isJPG(data, length); }

    bool getExif(ExifData* pExif, const ExifTagFilter* pExifFilter) override;
    bool loadImage(IImageLoad* pImgLoad) override;
    bool loadImageScaled(uint32_t scaleNum, uint32_t scaleDenom, IImageLoad* pImgLoad) override;
    bool getImageHeader(ImageHeader* pHeader) override;

private:
    bool run(jpg_decode_in_t& in, jpg_decode_out_t& out);

    JPGDecoder m_Decoder;
};

}}}}
