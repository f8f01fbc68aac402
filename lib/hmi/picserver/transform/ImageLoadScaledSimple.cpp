/*
 * Shrinks a picture by sampling while its rows arrive and passes finished rows to another sink.
 * init() fixes the target size and has to come before the data. setData() splits its input into
 * runs within one source row, and sampleRun() copies the chosen pixels into the buffer of their
 * target row. A row goes on once its pixel count is full; finish() delivers those still open. At a
 * factor of 1 or less the data goes straight through.
 */
#include "lib/hmi/picserver/transform/ImageLoadScaledSimple.h"

#include <algorithm>
#include <cmath>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageType.h"

namespace qrn { namespace hmi { namespace picserver { namespace transform {

namespace {

const uint32_t NO_PIXEL = 0xFFFFFFFFu;

// Source pixels per target pixel: a scale of 1/4 gives 4.0, and 3/4 gives about 1.33.
float scaleFactor(unsigned scaleNum, unsigned scaleDenom)
{
    if (scaleNum == 0 || scaleDenom == 0) {
        return 1.0f;
    }
    return static_cast<float>(scaleDenom) / static_cast<float>(scaleNum);
}

uint32_t floorDiv(uint32_t value, float f)
{
    return static_cast<uint32_t>(std::floor(static_cast<float>(value) / f));
}

}

ImageLoadScaledSimple::ImageLoadScaledSimple(IImageLoad* target, unsigned scaleNum, unsigned scaleDenom)
    : m_FinalImage(target != nullptr ? target->getImage() : nullptr), m_Target(target), m_Width(0), m_Height(0),
      m_Channels(0), m_WidthTransformed(0), m_HeightTransformed(0), m_TargetRowBytes(0),
      m_ScaleX(scaleFactor(scaleNum, scaleDenom)), m_ScaleY(m_ScaleX), m_LastX(NO_PIXEL), m_LastY(NO_PIXEL),
      m_CompletedRows(0), m_Log("qrn.hmi.picserver")
{
}

// The cast picks the IImageLoad constructor; without it this one would delegate to itself. The
// image then becomes the final image, whatever its getImage() returned.
ImageLoadScaledSimple::ImageLoadScaledSimple(Image* target, unsigned scaleNum, unsigned scaleDenom)
    : ImageLoadScaledSimple(static_cast<IImageLoad*>(target), scaleNum, scaleDenom)
{
    m_FinalImage = target;
}

ImageLoadScaledSimple::~ImageLoadScaledSimple() {}

void ImageLoadScaledSimple::freeRows()
{
    m_Rows.clear();
    m_RowDone.clear();
}

// At 1/4, a picture of 800 x 600 with 3 channels becomes 200 x 150, with 600 bytes per target row
// and 150 row flags. Old rows go first because their buffers were sized for the previous picture.
void ImageLoadScaledSimple::init(uint32_t width, uint32_t height, uint8_t channels)
{
    if (m_Target == nullptr) {
        return;
    }
    freeRows();
    m_Width = width;
    m_Height = height;
    m_Channels = channels;
    m_WidthTransformed = floorDiv(width, m_ScaleX);
    m_HeightTransformed = floorDiv(height, m_ScaleY);
    // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32. The zero width set on
    // refusal makes setData() return before it divides by m_Channels, which may be 0.
    if (static_cast<uint64_t>(m_WidthTransformed) * m_HeightTransformed > MAX_PICTURE_PIXELS || channels == 0) {
        m_Log.at(5) << "ImageLoadScaledSimple::init(width: " << width << ", height " << height
                    << ") refused: the target exceeds " << MAX_PICTURE_PIXELS << " pixels or has no channels";
        m_Width = m_Height = 0;
        m_WidthTransformed = m_HeightTransformed = 0;
    }
    m_TargetRowBytes = m_WidthTransformed * m_Channels;
    m_CompletedRows = 0;
    if (m_ScaleX > 1.0f && m_TargetRowBytes > 0) {
        m_RowDone.assign(m_HeightTransformed, false);
    }
    m_Log.at(1) << "ImageLoadScaledSimple::init(width: " << width << ", height " << height
                << ", channels: " << static_cast<unsigned>(channels) << ") to widthTransformed: " << m_WidthTransformed
                << ", m_HeightTransformed: " << m_HeightTransformed;
    // Otherwise the first pixel of a new picture could pass for a repeat of the previous picture's
    // last one.
    m_LastX = NO_PIXEL;
    m_LastY = NO_PIXEL;
    m_Target->init(m_WidthTransformed, m_HeightTransformed, m_Channels);
}

void ImageLoadScaledSimple::reset()
{
    m_Width = m_Height = 0;
    m_Channels = 0;
    m_WidthTransformed = m_HeightTransformed = 0;
    m_TargetRowBytes = 0;
    freeRows();
    if (m_Target != nullptr) {
        m_Target->reset();
    }
}

bool ImageLoadScaledSimple::setData(uint32_t pos, const uint8_t* data, uint32_t size)
{
    if (m_Target == nullptr || m_Width == 0) {
        return false;
    }
    return setData(pos % m_Width, pos / m_Width, data, size);
}

bool ImageLoadScaledSimple::setData(uint32_t x, uint32_t y, const uint8_t* data, uint32_t size)
{
    if (m_Target == nullptr || m_Width == 0 || m_Height == 0) {
        return false;
    }
    if (size % m_Channels != 0) {
        m_Log.at(5) << "ImageLoadScaledSimple::setDataAtIndex(sizeOrigin: " << size
                    << ", m_Channels: " << static_cast<unsigned>(m_Channels)
                    << "): failed size is not multiple of channels. This is not supported yet.\n";
        m_Target->setData(x, y, data, size);
        return false;
    }
    if (x >= m_Width) {
        m_Log.at(5) << "ImageLoadScaledSimple::setDataAtIndex(): failed x(" << x << ") >= width(" << m_Width << ")";
        return false;
    }
    if (y >= m_Height) {
        m_Log.at(5) << "ImageLoadScaledSimple::setDataAtIndex(): failed y(" << y << ") >= height(" << m_Height << ")";
        return false;
    }
    if (!(m_ScaleX > 1.0f && m_ScaleY > 1.0f)) {
        return m_Target->setData(x, y, data, size);
    }
    // One run per source row: the part in row y from x, then whole rows.
    uint32_t remaining = size / m_Channels;
    // With a width of 800, 30 pixels from x 790 make a run of 10 and then one of 20 from x 0 in
    // the next row. Pixels below the last source row are dropped without an error.
    while (remaining > 0 && y < m_Height) {
        uint32_t run = std::min(remaining, m_Width - x);
        sampleRun(x, y, data, run, size);
        data += static_cast<size_t>(run) * m_Channels;
        remaining -= run;
        x = 0;
        ++y;
    }
    return true;
}

// Visits one source pixel per target column. At a factor of 4, a run from x 0 reads columns 0, 5,
// 9 and 13 for target columns 0 to 3. It needs at least one pixel, as last would wrap for none at
// x 0.
void ImageLoadScaledSimple::sampleRun(uint32_t x, uint32_t y, const uint8_t* data, uint32_t pixels, uint32_t size)
{
    uint32_t ty = floorDiv(y, m_ScaleY);
    uint32_t t = floorDiv(x, m_ScaleX);
    uint32_t last = x + pixels - 1;
    uint64_t column = x;
    while (column <= last) {
        // The size checks come first because they keep m_RowDone[ty] in range. The last-pixel
        // check keeps a target pixel split between two runs from being counted twice: at a factor
        // of 4, a run ending at x 5 has stored target column 1, so the next run from x 6 skips it.
        // Source rows that map to a finished target row add nothing.
        if (t < m_WidthTransformed && ty < m_HeightTransformed && !(t == m_LastX && ty == m_LastY) &&
            !m_RowDone[ty]) {
            ScaledRowSimple& row = beginRow(ty);
            if (!row.storePixel(t, data + (column - x) * m_Channels)) {
                m_Log.at(4) << "ImageLoadScaledSimple::setDataAtIndex(sizeOrigin: " << size
                            << ", m_Channels: " << static_cast<unsigned>(m_Channels) << "): could not sum pixels.";
            }
            m_LastX = t;
            m_LastY = ty;
            row.countPixel();
            if (row.isComplete()) {
                handOn(ty);
            }
        }
        ++t;
        column = static_cast<uint64_t>(std::floor(static_cast<float>(t) * m_ScaleX)) + 1;
    }
}

// Only a new entry is initialised, so a row already begun keeps its pixels.
ScaledRowSimple& ImageLoadScaledSimple::beginRow(uint32_t targetRow)
{
    auto inserted = m_Rows.try_emplace(targetRow);
    if (inserted.second) {
        inserted.first->second.init(this);
    }
    return inserted.first->second;
}

// The row must be in m_Rows. Its data is passed on before the erase, which frees the buffer and
// ends any reference from beginRow().
void ImageLoadScaledSimple::handOn(uint32_t targetRow)
{
    auto row = m_Rows.find(targetRow);
    m_Target->setData(0u, targetRow, row->second.getData(), m_TargetRowBytes);
    m_RowDone[targetRow] = true;
    ++m_CompletedRows;
    m_Rows.erase(row);
}

bool ImageLoadScaledSimple::setDataAtMultiple(uint32_t x, uint32_t y, const uint8_t* data, uint32_t size,
                                              uint32_t rows, uint32_t rowBytes)
{
    if (static_cast<uint64_t>(rows) * rowBytes != size) {
        m_Log.at(4) << "ImageLoadScaledSimple::setDataAtMultiple() failed, only complete rows supported yet";
        return false;
    }
    for (uint32_t i = 0; i < rows; ++i) {
        if (!setData(x, y + i, data + static_cast<size_t>(i) * rowBytes, rowBytes)) {
            m_Log.at(4) << "ImageLoadScaledSimple::setDataAtMultiple() failed on row " << i;
            return false;
        }
    }
    return true;
}

bool ImageLoadScaledSimple::finish()
{
    if (m_Target == nullptr) {
        return false;
    }
    m_Log.at(1) << "ImageLoadScaledSimple::finish()";
    // m_RowDone is empty when nothing is sampled, so an unscaled load skips this. Missing rows are
    // logged and filled in but do not make the result false.
    if (!m_RowDone.empty() && m_CompletedRows != m_HeightTransformed) {
        m_Log.at(3) << "Rows not completely set: " << m_CompletedRows << "!=" << m_HeightTransformed;
        // Rows begun go on as far as they came, rows never begun zeroed.
        const std::vector<uint8_t> zeroes(m_TargetRowBytes, 0);
        for (uint32_t r = 0; r < m_HeightTransformed; ++r) {
            if (m_RowDone[r]) {
                continue;
            }
            auto row = m_Rows.find(r);
            m_Target->setData(0u, r, row != m_Rows.end() ? row->second.getData() : zeroes.data(), m_TargetRowBytes);
        }
        m_Rows.clear();
    }
    return m_Target->finish();
}

}}}}
