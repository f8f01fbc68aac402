// The picture request that reads pictures straight from the file system
// through its own PictureFILEReader and decodes them with its own
// ImageHandler. The handler stays bound to the last name it was initialised
// with, so consecutive requests for one picture open it once. Every
// operation of every instance runs under one process-wide mutex: one picture
// is decoded through a request at a time. The picture store's worker recodes
// imports through one.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"
#include "lib/hmi/picserver/IPictureRequest.h"
#include "lib/hmi/picserver/ImageHandler.h"
#include "lib/hmi/picserver/io/PictureFILEReader.h"

namespace qrn { namespace hmi { namespace picserver { namespace io {

class PictureDIRECTRequest : public IPictureRequest, private common::props::Uncopyable {
public:
    static constexpr size_t NAME_BUFFER_SIZE = 512;

    PictureDIRECTRequest();
    ~PictureDIRECTRequest() override;

    bool getExif(const char* name, ExifData* pExif, const ExifTagFilter* pExifFilter) override;
    bool loadImage(const char* name, IImageLoad* pImgLoad) override;
    bool loadImageScaled(const char* name, uint32_t scaleNum, uint32_t scaleDenom, IImageLoad* pImgLoad) override;
    bool loadImageRegion(const char* name, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
    bool loadThumbnailImage(const char* name, uint32_t maxWidth, uint32_t maxHeight) override;
    // Refuses (and clears the header of) pictures of more than MAX_PIXELS.
    bool getImageHeader(const char* name, ImageHeader* pHeader) override;

    // Replace the handler or reader in use; null is refused.
    void setHandler(IImageHandler* handler);
    void setReader(IPictureReader* reader);
    void resetHandler();
    void resetReader();

private:
    // Binds the handler to name unless it is bound to it already; a failure
    // is never remembered.
    bool initHandler(const char* name);

    PictureFILEReader m_OwnReader;
    IPictureReader* m_Reader;
    ImageHandler m_OwnHandler;
    IImageHandler* m_Handler;
    char* m_Name;
    std::string m_PictureName;   // what the handler was bound to
    common::logging::Logger m_Log;
};

}}}}
