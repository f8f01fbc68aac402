// A decoded picture: an owned buffer of 8-bit samples, rows top first without
// gaps, with its width, height and bytes per pixel (1 grey, 2 grey and alpha,
// 3 RGB, 4 RGBA or a JPEG's four components). Decoders fill it through the
// IImageLoad operations; the encoders and the picture store read it. The
// buffer only grows and is reused across pictures; releaseData hands it over.
#pragma once

#include <cstdint>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"
#include "lib/hmi/picserver/IImageLoad.h"

namespace qrn { namespace hmi { namespace picserver {

class Image : public IImageLoad, private common::props::Uncopyable {
public:
    Image();
    ~Image() override;

    // A picture of more than MAX_PICTURE_PIXELS pixels, or of no or more than
    // four channels, is refused: the image is left empty (size 0), so that
    // every following setData fails.
    void init(uint32_t width, uint32_t height, uint8_t channels) override;
    // As init, without the zero fill: for a decoder that writes every byte
    // of the picture. Should it stop early, it clears the rows it did not
    // write with clearRows, so that no byte of an earlier picture (or of
    // freed memory) shows through.
    void initForOverwrite(uint32_t width, uint32_t height, uint8_t channels);
    // Zero-fills the rows first, first + step, ... up to the last one.
    void clearRows(uint32_t first, uint32_t step);
    void reset() override;
    bool setData(uint32_t pos, const uint8_t* data, uint32_t size) override;
    bool setData(uint32_t x, uint32_t y, const uint8_t* data, uint32_t size) override;
    bool finish() override { return true; }
    Image* getImage() override { return this; }

    uint32_t getWidth() const { return m_Width; }
    uint32_t getHeight() const { return m_Height; }
    uint8_t getChannels() const { return m_Channels; }
    uint32_t getSize() const { return m_Size; }
    uint32_t getRowSize() const { return m_RowSize; }
    uint32_t getPixelCount() const { return m_PixelCount; }
    // The sample at byte offset `offset`; not checked.
    uint8_t* getData(uint32_t offset = 0) { return m_Buffer + offset; }
    const uint8_t* getData(uint32_t offset = 0) const { return m_Buffer + offset; }
    // Hands the buffer to the caller, who frees it with delete[].
    uint8_t* releaseData();

private:
    void prepare(uint32_t width, uint32_t height, uint8_t channels, bool fill);
    void clearDimensions();

    bool m_Released;
    uint32_t m_Width;
    uint32_t m_Height;
    uint8_t m_Channels;
    uint32_t m_PixelCount;
    uint32_t m_Size;
    uint32_t m_RowSize;
    uint32_t m_Capacity;
    uint8_t* m_Buffer;
    common::logging::Logger m_Log;
};

}}}
