// What the four format handlers share: the picture id, a 100-byte look-ahead
// reader over the caller's reader, the logger, and the refusal of region and
// thumbnail loads, which no format offers. ImageHandler owns one handler of
// each format and forwards every request to the one its detection chose.
#pragma once

#include <string>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"
#include "lib/hmi/picserver/IImageHandler.h"
#include "lib/hmi/picserver/io/PictureCachedReader.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

class FormatHandler : public IImageHandler, private common::props::Uncopyable {
public:
    static constexpr unsigned LOOK_AHEAD_BYTES = 100;

    bool init(const char* imgUrl, IPictureReader* pReader) override;
    bool loadImageRegion(uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
    bool loadThumbnailImage(uint32_t maxWidth, uint32_t maxHeight) override;

protected:
    // name: the class name the log texts begin with. logInit: init logs the
    // picture id. refusalSuffix follows the "not yet implemented" texts.
    FormatHandler(const char* name, bool logInit, const char* refusalSuffix);

    // The picture id for log texts: empty when there is none.
    const char* url() const { return m_ImgUrl != nullptr ? m_ImgUrl : ""; }

    const char* m_ImgUrl;
    io::PictureCachedReader m_Reader;
    const char* m_Name;
    common::logging::Logger m_Log;

private:
    bool m_LogInit;
    const char* m_RefusalSuffix;
};

// A handler whose decoder has no reduced-size decoding: a scaled load
// decodes at full size into a down-scaling sink in front of the caller's,
// and there is no EXIF to read.
class SinkScalingHandler : public FormatHandler {
public:
    // Clears pExif: these formats carry no EXIF that is read.
    bool getExif(ExifData* pExif, const ExifTagFilter* pExifFilter) override;
    bool loadImageScaled(uint32_t scaleNum, uint32_t scaleDenom, IImageLoad* pImgLoad) override;

protected:
    using FormatHandler::FormatHandler;
    // The load and header requests of a format whose decoder is not part of
    // this build: logged and refused.
    bool refuseLoad(IImageLoad* pImgLoad, const std::string& failure);
    bool refuseHeader(ImageHeader* pHeader, const std::string& failure);
};

}}}}
