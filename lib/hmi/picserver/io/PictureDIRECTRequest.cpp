/*
 * Runs each picture operation in the same two steps: take the process-wide mutex, then bind the
 * handler to the name and pass the operation on to it. m_Name holds the name of the current
 * binding and is zeroed whenever that binding no longer holds, which makes the next request bind
 * again. Replacing or resetting the handler or the reader therefore only swaps a pointer and
 * clears the name; nothing is opened until a picture is asked for.
 */
#include "lib/hmi/picserver/io/PictureDIRECTRequest.h"

#include <cstring>

#include "common/system/Mutex.h"
#include "lib/hmi/picserver/ImageHeader.h"

namespace qrn { namespace hmi { namespace picserver { namespace io {

namespace {

// Taken by every operation of every request of the process.
common::system::Mutex s_RequestMutex;

}

// The name buffer starts zeroed, so the first strcmp in initHandler() meets a terminated string.
// The handler and reader in use start as the request's own.
PictureDIRECTRequest::PictureDIRECTRequest()
    : m_Reader(&m_OwnReader), m_Handler(&m_OwnHandler), m_Name(new char[NAME_BUFFER_SIZE]()),
      m_Log("qrn.hmi.picserver")
{
}

PictureDIRECTRequest::~PictureDIRECTRequest()
{
    delete[] m_Name;
}

// Takes no lock itself: the caller must hold s_RequestMutex, since the name, the text behind the
// handler's pointer and the handler's state all change here.
bool PictureDIRECTRequest::initHandler(const char* name)
{
    if (name == nullptr) {
        m_Log.at(5) << "PictureDIRECTRequest::initHandler(imgUrl:'): imageUrl was NULL.";
        return false;
    }
    // The terminating zero needs a place too, so the longest name that passes has 511 characters.
    // The strcpy below relies on this check.
    if (std::strlen(name) >= NAME_BUFFER_SIZE) {
        m_Log.at(5) << "PictureDIRECTRequest::initHandler(imgUrl:'" << name
                    << "'): image url to long. Maximal '" << NAME_BUFFER_SIZE << "' characters are supported. ";
        return false;
    }
    // The whole name is compared, including a leading header text, so a name that differs only
    // there binds anew.
    if (std::strcmp(name, m_Name) == 0) {
        return true;
    }
    std::strcpy(m_Name, name);
    // A leading header text is the request's own; the reader gets the name
    // behind it. The handler keeps the pointer, so the text lives in a member.
    m_PictureName = pictureName(name);
    if (!m_Handler->init(m_PictureName.c_str(), m_Reader)) {
        // m_Name was set before init() ran. Left in place, it would make the next request for this
        // name skip init() and use a handler that was never bound.
        std::memset(m_Name, 0, NAME_BUFFER_SIZE);
        return false;
    }
    return true;
}

bool PictureDIRECTRequest::getExif(const char* name, ExifData* pExif, const ExifTagFilter* pExifFilter)
{
    common::system::MutexGuard guard(s_RequestMutex);
    return initHandler(name) && m_Handler->getExif(pExif, pExifFilter);
}

bool PictureDIRECTRequest::loadImage(const char* name, IImageLoad* pImgLoad)
{
    common::system::MutexGuard guard(s_RequestMutex);
    return initHandler(name) && m_Handler->loadImage(pImgLoad);
}

bool PictureDIRECTRequest::loadImageScaled(const char* name, uint32_t scaleNum, uint32_t scaleDenom,
                                           IImageLoad* pImgLoad)
{
    common::system::MutexGuard guard(s_RequestMutex);
    return initHandler(name) && m_Handler->loadImageScaled(scaleNum, scaleDenom, pImgLoad);
}

bool PictureDIRECTRequest::loadImageRegion(const char* name, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    common::system::MutexGuard guard(s_RequestMutex);
    return initHandler(name) && m_Handler->loadImageRegion(x, y, width, height);
}

bool PictureDIRECTRequest::loadThumbnailImage(const char* name, uint32_t maxWidth, uint32_t maxHeight)
{
    common::system::MutexGuard guard(s_RequestMutex);
    return initHandler(name) && m_Handler->loadThumbnailImage(maxWidth, maxHeight);
}

bool PictureDIRECTRequest::getImageHeader(const char* name, ImageHeader* pHeader)
{
    common::system::MutexGuard guard(s_RequestMutex);
    if (pHeader == nullptr || !initHandler(name) || !m_Handler->getImageHeader(pHeader)) {
        return false;
    }
    // The product is formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the
    // limit. A refused header is cleared so that the caller does not keep its sizes.
    if (static_cast<uint64_t>(pHeader->width) * pHeader->height > MAX_PIXELS) {
        pHeader->clear();
        return false;
    }
    return true;
}

void PictureDIRECTRequest::setHandler(IImageHandler* handler)
{
    common::system::MutexGuard guard(s_RequestMutex);
    if (handler == nullptr) {
        m_Log.at(5) << "PictureDIRECTRequest::setHandler(NULL): cannot set NULL handler!";
        return;
    }
    m_Handler = handler;
    // The new handler has not been initialised with any picture; clearing the name forces init()
    // on the next request, even for the same picture.
    std::memset(m_Name, 0, NAME_BUFFER_SIZE);
}

void PictureDIRECTRequest::setReader(IPictureReader* reader)
{
    common::system::MutexGuard guard(s_RequestMutex);
    if (reader == nullptr) {
        m_Log.at(5) << "PictureDIRECTRequest::setReader(NULL): cannot set NULL reader!";
        return;
    }
    m_Reader = reader;
    // The handler was bound with the previous reader and gets the new one only through init(),
    // which the cleared name brings about.
    std::memset(m_Name, 0, NAME_BUFFER_SIZE);
}

void PictureDIRECTRequest::resetHandler()
{
    common::system::MutexGuard guard(s_RequestMutex);
    m_Handler = &m_OwnHandler;
    std::memset(m_Name, 0, NAME_BUFFER_SIZE);
}

void PictureDIRECTRequest::resetReader()
{
    common::system::MutexGuard guard(s_RequestMutex);
    m_Reader = &m_OwnReader;
    std::memset(m_Name, 0, NAME_BUFFER_SIZE);
}

}}}}
