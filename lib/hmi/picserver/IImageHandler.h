// A picture handler: bound by init to a picture id and the reader that
// delivers its bytes, it answers header, EXIF and pixel requests. Every
// request reads the picture again from its start. ImageHandler picks one of
// the format handlers behind this interface.
#pragma once

#include <cstdint>

namespace qrn { namespace hmi { namespace picserver {

class ExifData;
struct ExifTagFilter;
class IImageLoad;
class IPictureReader;
struct ImageHeader;

class IImageHandler {
public:
    virtual ~IImageHandler() {}

    virtual bool init(const char* imgUrl, IPictureReader* pReader) = 0;
    // Fills pExif; a null filter asks for every tag.
    virtual bool getExif(ExifData* pExif, const ExifTagFilter* pExifFilter) = 0;
    virtual bool loadImage(IImageLoad* pImgLoad) = 0;
    // Decodes the picture reduced by scaleNum / scaleDenom.
    virtual bool loadImageScaled(uint32_t scaleNum, uint32_t scaleDenom, IImageLoad* pImgLoad) = 0;
    // Not offered by any format; the arguments are ignored.
    virtual bool loadImageRegion(uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0;
    virtual bool loadThumbnailImage(uint32_t maxWidth, uint32_t maxHeight) = 0;
    virtual bool getImageHeader(ImageHeader* pHeader) = 0;
};

}}}
