/*
 * Holds the request handling shared by the format handlers. init binds a picture and its reader
 * and must precede any load or header request; load and header then clear the caller's target, run
 * the format's decoder through a virtual call and log a failure. A scaled load takes the same path
 * with a shrinking sink put in front of the caller's.
 */
#include "lib/hmi/picserver/codec/FormatHandler.h"

#include "lib/hmi/picserver/ExifData.h"
#include "lib/hmi/picserver/IImageLoad.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/transform/ImageLoadScaledSimple.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

FormatHandler::FormatHandler(const char* name, bool logInit, const char* refusalSuffix)
    : m_ImgUrl(nullptr), m_Reader(nullptr, LOOK_AHEAD_BYTES), m_Name(name), m_Log("qrn.hmi.picserver"),
      m_LogInit(logInit), m_RefusalSuffix(refusalSuffix)
{
}

bool FormatHandler::init(const char* imgUrl, IPictureReader* pReader)
{
    if (m_LogInit) {
        m_Log.at(1) << m_Name << "::init(imgUrl: '" << (imgUrl != nullptr ? imgUrl : "") << "')";
    }
    // Only the pointer is kept, so the string must outlive the requests made on this picture.
    m_ImgUrl = imgUrl;
    m_Reader.setReader(pReader);
    return true;
}

bool FormatHandler::loadImageRegion(uint32_t, uint32_t, uint32_t, uint32_t)
{
    m_Log.at(5) << m_Name << "::loadImageRegion() not yet implemented" << m_RefusalSuffix;
    return false;
}

bool FormatHandler::loadThumbnailImage(uint32_t, uint32_t)
{
    m_Log.at(5) << m_Name << "::loadThumbnailImage() not yet implemented" << m_RefusalSuffix;
    return false;
}

bool SinkScalingHandler::getExif(ExifData* pExif, const ExifTagFilter*)
{
    if (pExif != nullptr) {
        pExif->clear();
    }
    return true;
}

bool SinkScalingHandler::loadImageScaled(uint32_t scaleNum, uint32_t scaleDenom, IImageLoad* pImgLoad)
{
    m_Log.at(1) << m_Name << "::loadImageScaled(scaleNum: " << scaleNum << ", scaleDenom: " << scaleDenom << ")";
    // The scaling sink only shrinks: a larger factor would size the target
    // for rows it never delivers.
    if (scaleNum == 0 || scaleDenom == 0 || scaleNum > scaleDenom) {
        m_Log.at(5) << m_Name << "::loadImageScaled(scaleNum: " << scaleNum << ", scaleDenom: " << scaleDenom
                    << ") refused: only reductions are supported";
        if (pImgLoad != nullptr) {
            pImgLoad->reset();
        }
        return false;
    }
    transform::ImageLoadScaledSimple scaler(pImgLoad, scaleNum, scaleDenom);
    // The virtual call runs the format's normal load, which resets and fills the scaler; the
    // scaler lives only for this call.
    return loadImage(&scaler);
}

bool SinkScalingHandler::load(IImageLoad* pImgLoad, const std::string& failure)
{
    m_Log.at(1) << m_Name << "::loadImage()";
    // A null sink must stop here: to the decoder it would mean a header-only request, which could
    // succeed without loading anything.
    if (pImgLoad != nullptr) {
        pImgLoad->reset();
        if (decodeInto(pImgLoad)) {
            return true;
        }
    }
    m_Log.at(5) << failure;
    return false;
}

bool SinkScalingHandler::header(ImageHeader* pHeader, const std::string& failure)
{
    m_Log.at(1) << m_Name << "::getImageHeader()";
    if (pHeader != nullptr) {
        pHeader->clear();
        if (decodeHeader(*pHeader)) {
            return true;
        }
        // A failed decode leaves no partly filled header behind.
        pHeader->clear();
    }
    m_Log.at(5) << failure;
    return false;
}

}}}}
