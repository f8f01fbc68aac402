// The entry point of picture decoding: bound by init to a picture, it detects
// the format from the first bytes (or takes the reader's type) and forwards
// header, EXIF and load requests to the format handler of that format. The
// cover-art recoding and the picture store's requests decode through it. A
// mutex serialises the calls of one handler; header answers above the
// pixel limit are refused.
#pragma once

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"
#include "common/system/Mutex.h"
#include "lib/hmi/picserver/IImageHandler.h"
#include "lib/hmi/picserver/codec/BMPHandler.h"
#include "lib/hmi/picserver/codec/GIFHandler.h"
#include "lib/hmi/picserver/codec/JPGHandler.h"
#include "lib/hmi/picserver/codec/PNGHandler.h"

namespace qrn { namespace hmi { namespace picserver {

class ImageHandler : public IImageHandler, private common::props::Uncopyable {
public:
    // Bytes read for the format detection.
    static constexpr unsigned DETECT_BYTES = 18;

    ImageHandler();
    ~ImageHandler() override;

    // The reader is not owned; the caller keeps it alive while the handler
    // is used.
    bool init(const char* imgUrl, IPictureReader* pReader) override;
    // The image type code of the picture the reader has open.
    uint32_t detectImageType(const char* imgUrl, IPictureReader* pReader);

    bool getExif(ExifData* pExif, const ExifTagFilter* pExifFilter) override;
    bool loadImage(IImageLoad* pImgLoad) override;
    bool loadImageScaled(uint32_t scaleNum, uint32_t scaleDenom, IImageLoad* pImgLoad) override;
    bool loadImageRegion(uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
    bool loadThumbnailImage(uint32_t maxWidth, uint32_t maxHeight) override;
    bool getImageHeader(ImageHeader* pHeader) override;

private:
    // The concrete handler, or null after logging "<method>() Failed".
    IImageHandler* concrete(const char* method);

    common::system::Mutex m_Mutex;
    IImageHandler* m_Handler;
    codec::BMPHandler m_BMP;
    codec::GIFHandler m_GIF;
    codec::JPGHandler m_JPG;
    codec::PNGHandler m_PNG;
    common::logging::Logger m_Log;
};

}}}
