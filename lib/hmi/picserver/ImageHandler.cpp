/*
 * Chooses the BMP, GIF, JPEG or PNG handler for a picture and forwards requests to it. init opens
 * the picture, lets detectImageType find the type, closes it and binds one of the member handlers
 * through m_Handler; the request methods then fetch that pointer through concrete and fail while
 * it is null. So init must succeed before a request can. m_Mutex is held for the whole of each
 * init and request, which keeps the binding from changing during a decode.
 */
#include "lib/hmi/picserver/ImageHandler.h"

#include "lib/hmi/picserver/IPictureReader.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/ImageType.h"

namespace qrn { namespace hmi { namespace picserver {

using common::system::MutexGuard;

ImageHandler::ImageHandler() : m_Handler(nullptr), m_Log("qrn.hmi.picserver") {}

ImageHandler::~ImageHandler() {}

bool ImageHandler::init(const char* imgUrl, IPictureReader* pReader)
{
    MutexGuard lock(m_Mutex);
    // Unbinding first means that a failed init leaves no handler of an earlier picture behind;
    // later requests fail instead of answering for the wrong picture.
    m_Handler = nullptr;
    if (imgUrl == nullptr) {
        m_Log.at(5) << "ImageHandler::init() cannot initialize with imgUrl NULL";
        return false;
    }
    if (pReader == nullptr) {
        m_Log.at(5) << "ImageHandler::init() cannot initialize with pReader NULL";
        return false;
    }
    if (!pReader->open(std::string(imgUrl))) {
        m_Log.at(5) << "ImageHandler::init(imgUrl:'" << imgUrl << "') cannot open file ";
        return false;
    }
    uint32_t type = detectImageType(imgUrl, pReader);
    // The reader was opened just for the detection. The chosen handler gets the name and the
    // reader below and does its own reading.
    pReader->close();
    IImageHandler* handler;
    switch (type) {
    case ImageType::BMP: handler = &m_BMP; break;
    case ImageType::GIF: handler = &m_GIF; break;
    case ImageType::JPEG: handler = &m_JPG; break;
    case ImageType::PNG: handler = &m_PNG; break;
    // This catches NONE from a picture too short to detect as well as codes reported by the reader
    // that no handler here covers.
    default:
        m_Log.at(5) << "ImageHandler::init(imgUrl:'" << imgUrl << "') failed unsupported image type " << type;
        return false;
    }
    m_Handler = handler;
    m_Handler->init(imgUrl, pReader);
    return true;
}

uint32_t ImageHandler::detectImageType(const char* imgUrl, IPictureReader* pReader)
{
    // init calls this method with m_Mutex already held, so the mutex must allow the same thread to
    // lock it again.
    MutexGuard lock(m_Mutex);
    if (pReader == nullptr) {
        return ImageType::NONE;
    }
    int known = pReader->getImageType();
    // A type known to the reader is taken as it is, and no bytes are read. It may be a code that
    // init then refuses.
    if (known != 0) {
        return static_cast<uint32_t>(known);
    }
    const char* url = imgUrl != nullptr ? imgUrl : "";
    unsigned char head[DETECT_BYTES];
    unsigned got = pReader->read(head, DETECT_BYTES);
    // One read must deliver all DETECT_BYTES, because the tests below are given that length; a
    // shorter picture counts as having no type.
    if (got != DETECT_BYTES) {
        m_Log.at(5) << "ImageHandler::detectImageType(imgUrl:'" << url << "')  failed to read first bytes: sizeRead ("
                    << got << ") != sizeToRead (" << DETECT_BYTES << ")";
        return ImageType::NONE;
    }
    struct Test {
        bool (*matches)(const unsigned char*, unsigned);
        uint32_t type;
        const char* name;
    };
    static const Test TESTS[] = {
        {codec::GIFHandler::isGIF, ImageType::GIF, "GIF"},
        {codec::PNGHandler::isPNG, ImageType::PNG, "PNG"},
        {codec::BMPHandler::isBMP, ImageType::BMP, "BMP"},
        {codec::JPGHandler::isJPG, ImageType::JPEG, "JPG"},
    };
    // The tests run in table order and the first match decides.
    for (const Test& test : TESTS) {
        if (test.matches(head, DETECT_BYTES)) {
            m_Log.at(1) << "ImageHandler::detectImageType('" << url << "')  auto detected -> " << test.name;
            return test.type;
        }
    }
    m_Log.at(4) << "ImageHandler::detectImageType() Could not detect image type -> use jpeg reader as default reader";
    // Unrecognised data is still bound to the JPEG handler, so init succeeds and any failure shows
    // up in a later request.
    return ImageType::JPEG;
}

IImageHandler* ImageHandler::concrete(const char* method)
{
    // Callers hold m_Mutex across this call and their use of the result, since init may rebind
    // m_Handler as soon as the lock is free.
    if (m_Handler == nullptr) {
        m_Log.at(5) << "ImageHandler::" << method << "() Failed: concrete Handler is null";
    }
    return m_Handler;
}

bool ImageHandler::getExif(ExifData* pExif, const ExifTagFilter* pExifFilter)
{
    MutexGuard lock(m_Mutex);
    IImageHandler* h = concrete("getExif");
    return h != nullptr && h->getExif(pExif, pExifFilter);
}

bool ImageHandler::loadImage(IImageLoad* pImgLoad)
{
    MutexGuard lock(m_Mutex);
    IImageHandler* h = concrete("loadImage");
    return h != nullptr && h->loadImage(pImgLoad);
}

bool ImageHandler::loadImageScaled(uint32_t scaleNum, uint32_t scaleDenom, IImageLoad* pImgLoad)
{
    MutexGuard lock(m_Mutex);
    IImageHandler* h = concrete("loadImageScaled");
    return h != nullptr && h->loadImageScaled(scaleNum, scaleDenom, pImgLoad);
}

bool ImageHandler::loadImageRegion(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    MutexGuard lock(m_Mutex);
    IImageHandler* h = concrete("loadImageRegion");
    return h != nullptr && h->loadImageRegion(x, y, width, height);
}

bool ImageHandler::loadThumbnailImage(uint32_t maxWidth, uint32_t maxHeight)
{
    MutexGuard lock(m_Mutex);
    IImageHandler* h = concrete("loadThumbnailImage");
    return h != nullptr && h->loadThumbnailImage(maxWidth, maxHeight);
}

bool ImageHandler::getImageHeader(ImageHeader* pHeader)
{
    MutexGuard lock(m_Mutex);
    if (pHeader != nullptr) {
        // Clearing before the handler is looked up keeps values of an earlier picture from
        // surviving a request that fails for want of a handler.
        pHeader->clear();
    }
    IImageHandler* h = concrete("getImageHeader");
    if (h == nullptr || !h->getImageHeader(pHeader)) {
        return false;
    }
    // An oversized picture is reported as a failure with a cleared header, so a caller cannot size
    // a buffer from it. The product needs 64 bits, as two 32-bit sides can overflow 32.
    if (static_cast<uint64_t>(pHeader->width) * pHeader->height > MAX_PICTURE_PIXELS) {
        pHeader->clear();
        return false;
    }
    return true;
}

}}}
