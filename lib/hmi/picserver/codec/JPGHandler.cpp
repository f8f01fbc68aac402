/*
 * Maps the requests of the format handler onto the one decode call of the JPEG decoder. Each entry
 * point resets its result object, sets only the request fields it needs, and leaves the URL and
 * the reader to run. Which fields are set decides how far the decoder goes: without a sink it
 * stops after the header. Failures are logged here with the URL and returned as false.
 */
#include "lib/hmi/picserver/codec/JPGHandler.h"

#include "lib/hmi/picserver/ExifData.h"
#include "lib/hmi/picserver/IImageLoad.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/ImageType.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

JPGHandler::JPGHandler() : FormatHandler("JPGHandler", false, "") {}

// The request only borrows the URL and the reader of this handler, so it must not outlive the
// call.
bool JPGHandler::run(jpg_decode_in_t& in, jpg_decode_out_t& out)
{
    in.imgUrl = m_ImgUrl;
    in.pReader = &m_Reader;
    out.clear();
    return m_Decoder.decode(&in, &out);
}

bool JPGHandler::loadImage(IImageLoad* pImgLoad)
{
    m_Log.at(1) << "JPGHandler::loadImage()";
    return loadImageScaled(1, 1, pImgLoad);
}

bool JPGHandler::loadImageScaled(uint32_t scaleNum, uint32_t scaleDenom, IImageLoad* pImgLoad)
{
    m_Log.at(1) << "JPGHandler::loadImageScaled(scaleNum: " << scaleNum << ", scaleDenom: " << scaleDenom << ")";
    if (pImgLoad != nullptr) {
        pImgLoad->reset();
    }
    jpg_decode_in_t in;
    jpg_decode_out_t out;
    in.scaleNum = scaleNum;
    in.scaleDenom = scaleDenom;
    in.pImgLoad = pImgLoad;
    // A null sink must not reach run: the decoder would take it for a header request and report
    // success without a picture.
    if (pImgLoad != nullptr && run(in, out)) {
        return true;
    }
    m_Log.at(5) << "JPGHandler::loadImageScaled(scaleNum: " << scaleNum << ", scaleDenom: " << scaleDenom
                << ") Failed reading image '" << url() << "'";
    return false;
}

bool JPGHandler::getExif(ExifData* pExif, const ExifTagFilter* pExifFilter)
{
    m_Log.at(1) << "JPGHandler::getExif()";
    if (pExif != nullptr) {
        pExif->clear();
    }
    jpg_decode_in_t in;
    jpg_decode_out_t out;
    in.pExif = pExif;
    in.pExifFilter = pExifFilter;
    // A null pExif still runs the header read, and its result is returned.
    if (run(in, out)) {
        return true;
    }
    m_Log.at(5) << "JPGHandler::getExif() Failed reading exif data of '" << url() << "'";
    return false;
}

bool JPGHandler::getImageHeader(ImageHeader* pHeader)
{
    m_Log.at(1) << "JPGHandler::getImageHeader()";
    if (pHeader != nullptr) {
        pHeader->clear();
    }
    jpg_decode_in_t in;
    jpg_decode_out_t out;
    // The fields are copied only after a success, so a failed request leaves the header as clear()
    // left it.
    if (pHeader != nullptr && run(in, out)) {
        pHeader->imageType = ImageType::JPEG;
        pHeader->width = out.width;
        pHeader->height = out.height;
        pHeader->channels = out.channels;
        pHeader->hasExif = out.hasExif;
        return true;
    }
    m_Log.at(5) << "JPGHandler::getImageHeader() Failed reading image header of '" << url() << "'";
    return false;
}

}}}}
