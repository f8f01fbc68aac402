// A picture request decodes one picture, named by a string, into an image in
// memory, without the caller managing a reader and a handler: one operation
// per image-handler operation, each taking the picture name first, and
// loadImageFit, which decodes a picture scaled down to fit a box. A name may
// begin with the picture's header as text, "H#" width ":" height ":"
// channels ":" type ":" EXIF flag ":" reserved "#" and then the picture's
// own name, which spares reading the file to learn its size. The picture
// store recodes every import through one (PictureDIRECTRequest).
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace hmi { namespace picserver {

class ExifData;
struct ExifTagFilter;
class IImageLoad;
struct ImageHeader;

class IPictureRequest {
public:
    // Pictures of more pixels are refused (2 to the power 26).
    static constexpr uint64_t MAX_PIXELS = 67108864u;

    virtual ~IPictureRequest() {}

    virtual bool getExif(const char* name, ExifData* pExif, const ExifTagFilter* pExifFilter) = 0;
    virtual bool loadImage(const char* name, IImageLoad* pImgLoad) = 0;
    virtual bool loadImageScaled(const char* name, uint32_t scaleNum, uint32_t scaleDenom, IImageLoad* pImgLoad) = 0;
    virtual bool loadImageRegion(const char* name, uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0;
    virtual bool loadThumbnailImage(const char* name, uint32_t maxWidth, uint32_t maxHeight) = 0;
    virtual bool getImageHeader(const char* name, ImageHeader* pHeader) = 0;

    // Decodes the picture into target, scaled down with its aspect ratio
    // kept when it does not fit maxWidth x maxHeight; smaller pictures keep
    // their size. Fitted loads of all requests run one at a time.
    bool loadImageFit(const char* name, uint32_t maxWidth, uint32_t maxHeight, IImageLoad* target);

    // Fills header from the "H#" text at the start of name; false when there
    // is none or it lacks one of its five ":" (fields read so far stay).
    static bool parseHeaderText(const char* name, ImageHeader& header);
    // The name without a leading header text: what a reader opens.
    static std::string pictureName(const char* name);
};

}}}
