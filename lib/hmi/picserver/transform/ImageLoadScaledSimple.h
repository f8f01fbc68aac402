// A sink that shrinks a picture while it is decoded: it stands between a
// decoder and the caller's target and hands on scaled rows. It samples (each
// target pixel is a copy of one source pixel), keeps a buffer for each target
// row that has pixels but is not complete yet, fills it as source rows arrive
// in any order, and passes each target row on as soon as it is complete.
// Buffers are made when a row's first pixel arrives, so the memory held
// follows the rows in progress, not the picture's height. The format
// handlers and the JPEG decoder build one on their stack for a scaled load.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"
#include "lib/hmi/picserver/IImageLoad.h"
#include "lib/hmi/picserver/transform/ScaledRowSimple.h"

namespace qrn { namespace hmi { namespace picserver { namespace transform {

class ImageLoadScaledSimple : public IImageLoad, private common::props::Uncopyable {
public:
    // Scales by scaleNum / scaleDenom (1 when either is 0); only shrinks.
    // The final image is the target's.
    ImageLoadScaledSimple(IImageLoad* target, unsigned scaleNum, unsigned scaleDenom);
    // The same with an Image as target and final image.
    ImageLoadScaledSimple(Image* target, unsigned scaleNum, unsigned scaleDenom);
    ~ImageLoadScaledSimple() override;

    // A target of more than MAX_PICTURE_PIXELS pixels, or no channels, is
    // refused: the sink stays unsized and refuses every row.
    void init(uint32_t width, uint32_t height, uint8_t channels) override;
    void reset() override;
    // pos counts pixels from the top-left corner.
    bool setData(uint32_t pos, const uint8_t* data, uint32_t size) override;
    // size bytes (size / channels pixels) from pixel x of source row y on, in
    // raster order.
    bool setData(uint32_t x, uint32_t y, const uint8_t* data, uint32_t size) override;
    bool finish() override;
    Image* getImage() override { return m_FinalImage; }

    // Several whole source rows of rowBytes each.
    bool setDataAtMultiple(uint32_t x, uint32_t y, const uint8_t* data, uint32_t size, uint32_t rows,
                           uint32_t rowBytes);

    uint32_t getTargetWidth() const { return m_WidthTransformed; }
    uint32_t getTargetHeight() const { return m_HeightTransformed; }
    uint32_t getTargetRowBytes() const { return m_TargetRowBytes; }
    uint8_t getChannels() const { return m_Channels; }

private:
    void freeRows();
    void sampleRun(uint32_t x, uint32_t y, const uint8_t* data, uint32_t pixels, uint32_t size);
    ScaledRowSimple& beginRow(uint32_t targetRow);
    void handOn(uint32_t targetRow);

    Image* m_FinalImage;
    IImageLoad* m_Target;
    uint32_t m_Width;
    uint32_t m_Height;
    uint8_t m_Channels;
    uint32_t m_WidthTransformed;
    uint32_t m_HeightTransformed;
    uint32_t m_TargetRowBytes;
    // One flag per target row once sampling has started (none for an empty
    // target).
    std::vector<bool> m_RowDone;
    float m_ScaleX;
    float m_ScaleY;
    uint32_t m_LastX;
    uint32_t m_LastY;
    // The target rows begun and not yet handed on.
    std::map<uint32_t, ScaledRowSimple> m_Rows;
    uint32_t m_CompletedRows;
    common::logging::Logger m_Log;
};

}}}}
