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
    // The load and header requests around the format's decoder: the routine
    // log line, the sink or header cleared, the decoder run, and `failure`
    // logged when it fails.
    bool load(IImageLoad* pImgLoad, const std::string& failure);
    bool header(ImageHeader* pHeader, const std::string& failure);
    // The format's decoder on the picture: rows into pImgLoad (not null), or
    // only the header into `header`.
    virtual bool decodeInto(IImageLoad* pImgLoad) = 0;
    virtual bool decodeHeader(ImageHeader& header) = 0;

    // Runs a decoder on the picture with pImgLoad as sink (null: header
    // only), the answer in out.
    template <typename In, typename Out, typename Decoder>
    bool runDecoder(Decoder& decoder, IImageLoad* pImgLoad, Out& out)
    {
        In in;
        in.imgUrl = m_ImgUrl;
        in.pReader = &m_Reader;
        in.pImgLoad = pImgLoad;
        out.clear();
        return decoder.decode(&in, &out);
    }
};

}}}}
