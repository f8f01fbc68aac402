/*
 * Decodes a JPEG through libjpeg into a sink, or reads only its header and EXIF data, with one
 * decompression object that is reused from picture to picture. decode resets the state in m_Source
 * under a process-wide mutex, then decodeLocked runs header, scale choice, start, rows and finish
 * in the order libjpeg needs. libjpeg fetches bytes and reports errors through the static
 * callbacks, which find the request through cinfo->src. A libjpeg error jumps to the recovery
 * point set last, so each of those steps sets its own before calling into the library.
 */
#include "lib/hmi/picserver/codec/JPGDecoder.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include <jerror.h>

#include "common/system/Mutex.h"
#include "lib/hmi/picserver/ExifData.h"
#include "lib/hmi/picserver/ExifDecoder.h"
#include "lib/hmi/picserver/IImageLoad.h"
#include "lib/hmi/picserver/IPictureReader.h"
#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageType.h"
#include "lib/hmi/picserver/transform/ImageLoadScaledSimple.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

using transform::ImageLoadScaledSimple;

namespace {

// One JPEG decode at a time in the whole process.
common::system::Mutex g_DecodeMutex;

const JOCTET END_OF_IMAGE[2] = {0xFF, JPEG_EOI};

}

// cinfo->src holds the address of m_Source.pub, so this cast needs pub to stay the first member of
// SourceManager.
JPGDecoder::SourceManager* JPGDecoder::source(j_decompress_ptr cinfo)
{
    return reinterpret_cast<SourceManager*>(cinfo->src);
}

JPGDecoder::JPGDecoder() : m_Log("qrn.hmi.picserver"), m_Created(false)
{
    std::memset(&m_Info, 0, sizeof m_Info);
    std::memset(&m_Source, 0, sizeof m_Source);
    // The error manager has to be in place before jpeg_create_decompress, which can already report
    // an error through it.
    m_Info.err = jpeg_std_error(&m_Error.pub);
    m_Error.pub.error_exit = jpegCallbackError;
    m_Error.pub.output_message = jpegCallbackOutputMessage;
    m_Error.log = &m_Log;
    m_Source.buffer = new JOCTET[INPUT_BUFFER_SIZE];
    m_Source.log = &m_Log;
    m_RowBuffer.resize(ROW_BATCH_BYTES);
    // An error during creation lands here and leaves m_Created false; decode then refuses each
    // request and the destructor skips the libjpeg teardown.
    if (sigsetjmp(m_Error.recovery, 1) != 0) {
        m_Log.at(5) << "JPGDecoder() libjpeg error ^^";
        return;
    }
    jpeg_create_decompress(&m_Info);
    m_Created = true;
    m_Source.pub.init_source = jpegCallbackInitSource;
    m_Source.pub.fill_input_buffer = jpegCallbackFillInputBuffer;
    m_Source.pub.skip_input_data = jpegCallbackSkipInputData;
    m_Source.pub.resync_to_restart = jpegCallbackResyncToRestart;
    m_Source.pub.term_source = jpegCallbackTermSource;
    // Assigned after creation, because jpeg_create_decompress clears the structure except for a
    // few fields such as err; a source set earlier would be lost.
    m_Info.src = &m_Source.pub;
    // Replaces libjpeg's own handling of APP1 segments. The callback runs inside jpeg_read_header,
    // with the input standing at the two length bytes of the segment.
    jpeg_set_marker_processor(&m_Info, JPEG_APP0 + 1, jpegCallbackExifProcessor);
}

JPGDecoder::~JPGDecoder()
{
    if (m_Created) {
        // A new recovery point is needed here: the one set last belongs to a function that has
        // returned, and jumping to it would be undefined.
        if (sigsetjmp(m_Error.recovery, 1) == 0) {
            jpeg_destroy_decompress(&m_Info);
        } else {
            m_Log.at(5) << "~JPGDecoder() libjpeg error ^^";
        }
    }
    delete[] m_Source.buffer;
}

bool JPGDecoder::isJPG(const unsigned char* data, unsigned length)
{
    if (length < 4) {
        return true;
    }
    // The fourth byte must name an APP0 or APP1 segment, so a stream that begins FF D8 FF DB gives
    // false.
    return data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF && (data[3] == 0xE0 || data[3] == 0xE1);
}

uint32_t JPGDecoder::divRound(uint64_t a, uint64_t b)
{
    if (a == 0 || b == 0) {
        return 0;
    }
    // Adding half the divisor rounds to the nearest whole number, halves upwards: 5 / 2 becomes (5
    // + 1) / 2 = 3, and 1 / 3 becomes (1 + 1) / 3 = 0.
    return static_cast<uint32_t>((a + b / 2) / b);
}

bool JPGDecoder::decode(const jpg_decode_in_t* pIn, jpg_decode_out_t* pOut)
{
    if (pIn == nullptr || pOut == nullptr) {
        m_Log.at(5) << "JPGDecoder::decode() illegal arguments: pIn, pOut cannot be null.";
        return false;
    }
    if (pIn->pReader == nullptr) {
        m_Log.at(5) << "JPGDecoder::decode() pIn->pReader is null.";
        return false;
    }
    // Answer, sink and EXIF data are emptied before anything further can fail, so a failed decode
    // does not leave results of an earlier picture in them.
    pOut->clear();
    if (pIn->pImgLoad != nullptr) {
        pIn->pImgLoad->reset();
    }
    if (pIn->pExif != nullptr) {
        pIn->pExif->clear();
    }
    if (!m_Created) {
        m_Log.at(5) << "JPGDecoder::decode() no decompression object";
        return false;
    }
    common::system::MutexGuard lock(g_DecodeMutex);
    // The callbacks receive nothing but cinfo, so the request and the answer are reachable for
    // them only through m_Source while this decode runs.
    m_Source.in = pIn;
    m_Source.out = pOut;
    m_Source.exifStopped = false;
    std::memset(m_Source.buffer, 0, INPUT_BUFFER_SIZE);
    m_Source.pub.next_input_byte = nullptr;
    m_Source.pub.bytes_in_buffer = 0;
    bool ok = decodeLocked(pIn, pOut);
    if (!ok) {
        // Has to come before m_Source.in is reset, because the reader is closed through that
        // pointer.
        abortPicture();
    }
    m_Source.in = nullptr;
    m_Source.out = nullptr;
    return ok;
}

void JPGDecoder::abortPicture()
{
    // jpeg_abort does not call the source's term callback, which closes the reader after a
    // complete decode, so the reader is closed here.
    if (m_Source.in != nullptr && m_Source.in->pReader != nullptr) {
        m_Source.in->pReader->close();
    }
    // Drops the work on this picture but keeps the object, which is then ready for the next
    // jpeg_read_header.
    jpeg_abort(reinterpret_cast<j_common_ptr>(&m_Info));
}

// The frame that called sigsetjmp must still be active when the jump arrives, so the setup cannot
// move into a shared helper that returns. calcOutput, startDecompress, readRows and
// finishDecompress repeat it for the same reason.
bool JPGDecoder::readHeader(int& result)
{
    if (sigsetjmp(m_Error.recovery, 1) != 0) {
        m_Log.at(5) << "JPGDecoder::decode() libjpeg error while jpeg_read_header ^^";
        return false;
    }
    // With FALSE a stream that holds only tables is reported in the result instead of raising an
    // error; decodeLocked turns it down because it is not JPEG_HEADER_OK.
    result = jpeg_read_header(&m_Info, FALSE);
    return true;
}

bool JPGDecoder::calcOutput()
{
    if (sigsetjmp(m_Error.recovery, 1) != 0) {
        m_Log.at(5) << "JPGDecoder::decode() libjpeg error while jpeg_calc_output_dimensions ^^";
        return false;
    }
    // Works out the output size from the chosen scale without starting the decode, so decodeLocked
    // can check it before libjpeg sets up its working buffers.
    jpeg_calc_output_dimensions(&m_Info);
    return true;
}

bool JPGDecoder::startDecompress()
{
    if (sigsetjmp(m_Error.recovery, 1) != 0) {
        m_Log.at(5) << "JPGDecoder::decode() libjpeg error while jpeg_start_decompress ^^";
        return false;
    }
    // A false result without a jump means that the source suspended, as it does when the fill
    // callback has no reader.
    if (!jpeg_start_decompress(&m_Info)) {
        m_Log.at(5) << "JPGDecoder::decode() jpeg_start_decompress failed";
        return false;
    }
    return true;
}

bool JPGDecoder::chooseLibraryScale(uint32_t scaleNum, uint32_t scaleDenom)
{
    // libjpeg reduces by 1/8, 1/4 or 1/2 when the factor asked for is at
    // most that fraction, largest reduction first; the rest is the scaler's.
    if (scaleNum == 0 || scaleDenom == 0 || scaleNum > scaleDenom) {
        m_Log.at(5) << "JPGDecoder::decode() scale " << scaleNum << "/" << scaleDenom
                    << " refused: only reductions are supported";
        return false;
    }
    unsigned denom = 1;
    for (unsigned d : {8u, 4u, 2u}) {
        // For 3/10, 3 * 8 = 24 and 3 * 4 = 12 exceed 10 but 3 * 2 = 6 does not, so libjpeg halves.
        // Its result is thus not smaller than the size asked for, rounding aside, and what remains
        // is a reduction too. The product is widened so that it cannot wrap.
        if (static_cast<uint64_t>(scaleNum) * d <= scaleDenom) {
            denom = d;
            break;
        }
    }
    m_Info.scale_num = 1;
    m_Info.scale_denom = denom;
    return true;
}

bool JPGDecoder::decodeLocked(const jpg_decode_in_t* pIn, jpg_decode_out_t* pOut)
{
    int header = JPEG_SUSPENDED;
    if (!readHeader(header)) {
        return false;
    }
    if (header != JPEG_HEADER_OK) {
        // An EXIF request that the EXIF step ended keeps what was read;
        // anything else without a frame header is no picture.
        if (header == JPEG_SUSPENDED && m_Source.exifStopped && pIn->pExif != nullptr && pIn->pImgLoad == nullptr) {
            // The header read was cut short inside a marker, so the object has to be aborted
            // before it can be reused. The size in the answer stays 0, as no frame header was
            // accepted.
            m_Source.in->pReader->close();
            jpeg_abort(reinterpret_cast<j_common_ptr>(&m_Info));
            return true;
        }
        m_Log.at(5) << "JPGDecoder::decode() no frame header in '" << (pIn->imgUrl != nullptr ? pIn->imgUrl : "")
                    << "'";
        return false;
    }
    // The size as stored in the file, before any scaling; the wanted size further down is derived
    // from it.
    pOut->width = m_Info.image_width;
    pOut->height = m_Info.image_height;
    // Counts the components in the file, while the sink is set up with output_components, the
    // count after libjpeg's colour conversion.
    pOut->channels = static_cast<uint8_t>(m_Info.num_components);
    uint64_t pixels = static_cast<uint64_t>(m_Info.image_width) * m_Info.image_height;
    // libjpeg keeps the coefficients of a whole progressive picture in memory, whatever the output
    // scale, so the stored size is what counts. The check precedes the sink test: a header request
    // for such a picture fails as well, with the size already filled in.
    if (m_Info.progressive_mode && pixels > PROGRESSIVE_MAX_PIXELS) {
        m_Log.at(4) << "JPGDecoder::decode() Maximum size for progressive jpegs exceeded (width=" << pOut->width
                    << ", height=" << pOut->height << ", max=" << PROGRESSIVE_MAX_PIXELS << ") aborting decode.";
        return false;
    }
    IImageLoad* sink = pIn->pImgLoad;
    if (sink == nullptr) {
        pIn->pReader->close();
        jpeg_abort(reinterpret_cast<j_common_ptr>(&m_Info));
        return true;
    }
    // The scale can only be set between the header read and the start, and the output size is
    // valid only after calcOutput has applied it.
    if (!chooseLibraryScale(pIn->scaleNum, pIn->scaleDenom) || !calcOutput()) {
        return false;
    }
    uint64_t outPixels = static_cast<uint64_t>(m_Info.output_width) * m_Info.output_height;
    if (outPixels > MAX_PICTURE_PIXELS) {
        m_Log.at(5) << "JPGDecoder::decode() output of " << m_Info.output_width << "x" << m_Info.output_height
                    << " exceeds " << MAX_PICTURE_PIXELS << " pixels";
        return false;
    }
    if (!startDecompress()) {
        return false;
    }
    // The residual factor: from libjpeg's reduced size to the size asked for.
    uint32_t wantedWidth = divRound(static_cast<uint64_t>(pOut->width) * pIn->scaleNum, pIn->scaleDenom);
    uint32_t wantedHeight = divRound(static_cast<uint64_t>(pOut->height) * pIn->scaleNum, pIn->scaleDenom);
    // For 3/10 of a 1000x500 picture libjpeg delivers 500x250 and the wanted size is 300x150, so
    // the residual factor is 300/500. The width decides; the height is compared only when the
    // width already fits. At full size both match and the factor stays 1/1.
    uint32_t num = 1;
    uint32_t den = 1;
    if (wantedWidth != m_Info.output_width) {
        num = wantedWidth;
        den = m_Info.output_width;
    } else if (wantedHeight != m_Info.output_height) {
        num = wantedHeight;
        den = m_Info.output_height;
    }
    ImageLoadScaledSimple scaler(sink, num, den);
    IImageLoad* target = (num != 1 && den != 1) ? static_cast<IImageLoad*>(&scaler) : sink;
    // libjpeg writes every row, a cut picture included (it completes it
    // itself), so a plain Image is not zero-filled first; rows not written
    // when the decode fails are cleared then.
    Image* image = target == sink ? sink->getImage() : nullptr;
    const uint8_t components = static_cast<uint8_t>(m_Info.output_components);
    if (image != nullptr && image == sink) {
        image->initForOverwrite(m_Info.output_width, m_Info.output_height, components);
    } else {
        // From here on a null image means that there are no rows to clear after a failure.
        image = nullptr;
        target->init(m_Info.output_width, m_Info.output_height, components);
    }
    // A member rather than a local of the row loop: a jump out of libjpeg discards that loop's
    // frame, and this count must survive to tell which rows, from the top, are complete.
    m_RowsDelivered = 0;
    if (!readRows(target)) {
        if (image != nullptr) {
            image->clearRows(m_RowsDelivered, 1);
        }
        return false;
    }
    return finishDecompress(target);
}

bool JPGDecoder::readRows(IImageLoad* sink)
{
    // The row loop lives in a function of its own, so this frame has no local that changes after
    // sigsetjmp and would be indeterminate after a jump.
    if (sigsetjmp(m_Error.recovery, 1) != 0) {
        m_Log.at(5) << "JPGDecoder::decode() libjpeg error while jpeg_read_scanlines ^^";
        return false;
    }
    return deliverRows(sink);
}

// Runs under the recovery point of readRows: it owns nothing that a long
// jump out of libjpeg would leak.
bool JPGDecoder::deliverRows(IImageLoad* sink)
{
    const uint32_t rowBytes = m_Info.output_width * static_cast<uint32_t>(m_Info.output_components);
    // A batch holds at least one row, however wide.
    const uint32_t batchRows = std::max<uint32_t>(1, ROW_BATCH_BYTES / std::max<uint32_t>(rowBytes, 1));
    // Grows only for a row wider than ROW_BATCH_BYTES, since any other batch fits the size set in
    // the constructor. The larger buffer is kept for later pictures.
    if (m_RowBuffer.size() < static_cast<size_t>(batchRows) * rowBytes) {
        m_RowBuffer.resize(static_cast<size_t>(batchRows) * rowBytes);
    }
    // Compares the exact type: a class derived from Image could override setData, so it has to
    // receive its rows through that call.
    if (typeid(*sink) == typeid(Image)) {
        return decodeIntoImage(static_cast<Image*>(sink), rowBytes);
    }
    ImageLoadScaledSimple* scaled = dynamic_cast<ImageLoadScaledSimple*>(sink);
    uint32_t inBatch = 0;
    while (m_Info.output_scanline < m_Info.output_height) {
        JSAMPROW row = m_RowBuffer.data() + static_cast<size_t>(inBatch) * rowBytes;
        if (jpeg_read_scanlines(&m_Info, &row, 1) == 0) {
            m_Log.at(5) << "jpeg_read_scanlines failed to read a line";
            return false;
        }
        ++inBatch;
        // A batch goes out when it is full or the picture ends. With 10 rows and 4 to a batch, the
        // sink gets rows 0 to 3, 4 to 7 and 8 to 9.
        if (inBatch < batchRows && m_Info.output_scanline < m_Info.output_height) {
            continue;
        }
        // output_scanline has already moved past the rows just read, so going back by inBatch
        // gives the first row of the batch.
        uint32_t y = m_Info.output_scanline - inBatch;
        uint32_t bytes = inBatch * rowBytes;
        if (scaled != nullptr) {
            if (!scaled->setDataAtMultiple(0, y, m_RowBuffer.data(), bytes, inBatch, rowBytes)) {
                m_Log.at(5) << "pImgLoad(ScaledMultipleRows)->set dataAtXY() failed";
                return false;
            }
        } else if (!sink->setData(0u, y, m_RowBuffer.data(), bytes)) {
            m_Log.at(5) << "pImgLoad->set dataAtXY() failed";
            return false;
        }
        inBatch = 0;
        // Moved on only after the sink has accepted the batch, so rows of a refused batch do not
        // count as delivered.
        m_RowsDelivered = m_Info.output_scanline;
    }
    return true;
}

// A plain Image stores the rows as they are handed over: libjpeg writes
// them into its buffer, which saves copying every row once more.
bool JPGDecoder::decodeIntoImage(Image* image, uint32_t rowBytes)
{
    // libjpeg writes straight into the image's memory here, so its row size and height must match
    // the output exactly; otherwise rows would land in the wrong place or beyond the buffer.
    if (image->getRowSize() != rowBytes || image->getHeight() != m_Info.output_height) {
        m_Log.at(5) << "pImgLoad->set dataAtXY() failed";
        return false;
    }
    while (m_Info.output_scanline < m_Info.output_height) {
        JSAMPROW row = image->getData(m_Info.output_scanline * rowBytes);
        if (jpeg_read_scanlines(&m_Info, &row, 1) == 0) {
            m_Log.at(5) << "jpeg_read_scanlines failed to read a line";
            return false;
        }
        // Updated row by row, so after an error only the rows from the interrupted one downwards
        // are cleared.
        m_RowsDelivered = m_Info.output_scanline;
    }
    return true;
}

bool JPGDecoder::finishDecompress(IImageLoad* sink)
{
    if (sigsetjmp(m_Error.recovery, 1) != 0) {
        m_Log.at(4) << "JPGDecoder::decode() libjpeg error while jpeg_finish_decompress ^^";
        return false;
    }
    sink->finish();
    // Reads on to the end of the image and then calls the term callback, which closes the reader.
    // An error here makes the decode fail although the sink already has all rows and has been
    // finished.
    jpeg_finish_decompress(&m_Info);
    return true;
}

// libjpeg calls this at the start of jpeg_read_header. The callback has no return value, so a
// failed open is only logged and can show no earlier than when bytes are asked for.
void JPGDecoder::jpegCallbackInitSource(j_decompress_ptr cinfo)
{
    SourceManager* src = source(cinfo);
    const jpg_decode_in_t* in = src->in;
    if (in == nullptr || in->imgUrl == nullptr || in->pReader == nullptr) {
        src->log->at(5) << "JPGDecoder::jpegCallbackInitSource() Handler not initialized! Use init() first!";
    } else if (!in->pReader->open(std::string(in->imgUrl))) {
        src->log->at(5) << "JPGDecoder::jpegCallbackInitSource() cannot open image '" << in->imgUrl << "'";
    }
    src->pub.next_input_byte = nullptr;
    // A count of 0 makes libjpeg call the fill callback before it takes the first byte.
    src->pub.bytes_in_buffer = 0;
}

boolean JPGDecoder::jpegCallbackFillInputBuffer(j_decompress_ptr cinfo)
{
    SourceManager* src = source(cinfo);
    if (src->in == nullptr || src->in->pReader == nullptr) {
        src->log->at(5) << "JPGDecoder::jpegCallbackFillInputBuffer() Reader not initialized! Use init() first!";
        return FALSE;
    }
    unsigned got = src->in->pReader->read(src->buffer, INPUT_BUFFER_SIZE);
    // A read of 0 bytes is tried once more before it is taken for the end of the picture.
    if (got == 0) {
        got = src->in->pReader->read(src->buffer, INPUT_BUFFER_SIZE);
    }
    if (got == 0) {
        // The picture ended early: an end-of-image marker lets libjpeg give
        // its verdict (a warning and a completed picture, or an error).
        std::memcpy(src->buffer, END_OF_IMAGE, sizeof END_OF_IMAGE);
        got = sizeof END_OF_IMAGE;
    }
    src->pub.next_input_byte = src->buffer;
    // libjpeg trusts this count, so it is capped at the size of the buffer whatever the reader
    // reports.
    src->pub.bytes_in_buffer = std::min<unsigned>(got, INPUT_BUFFER_SIZE);
    return TRUE;
}

void JPGDecoder::jpegCallbackSkipInputData(j_decompress_ptr cinfo, long num_bytes)
{
    SourceManager* src = source(cinfo);
    if (num_bytes < 0) {
        src->log->at(5) << "JPGDecoder::jpegCallbackSkipInputData(num_bytes: " << num_bytes
                        << ") seek backward is not supported!";
        return;
    }
    if (num_bytes == 0) {
        return;
    }
    size_t wanted = static_cast<size_t>(num_bytes);
    // With 100 bytes buffered, skipping 40 just moves the pointer, while skipping 300 empties the
    // buffer and has the reader pass over the other 200. Skipping exactly 100 leaves nothing for
    // the reader, and the next access refills.
    if (wanted < src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += wanted;
        src->pub.bytes_in_buffer -= wanted;
        return;
    }
    size_t rest = wanted - src->pub.bytes_in_buffer;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
    if (rest == 0 || src->in == nullptr || src->in->pReader == nullptr) {
        return;
    }
    unsigned toSkip = static_cast<unsigned>(std::min<size_t>(rest, 0xFFFFFFFFu));
    unsigned skipped = src->in->pReader->skip(toSkip);
    // The callback cannot report failure to libjpeg, so a short skip is logged and decoding goes
    // on from wherever the reader stands.
    if (skipped != toSkip) {
        src->log->at(5) << "JPGDecoder::jpegCallbackSkipInputData() skip request failed: sizeSkipped (" << skipped
                        << ") != sizeToSkip (" << toSkip << ")";
    }
}

boolean JPGDecoder::jpegCallbackResyncToRestart(j_decompress_ptr cinfo, int desired)
{
    return jpeg_resync_to_restart(cinfo, desired);
}

void JPGDecoder::jpegCallbackTermSource(j_decompress_ptr cinfo)
{
    SourceManager* src = source(cinfo);
    if (src->in != nullptr && src->in->pReader != nullptr) {
        src->in->pReader->close();
    }
}

// libjpeg's messages (its errors and corrupt-data warnings) go to our log
// rather than to standard error.
void JPGDecoder::jpegCallbackOutputMessage(j_common_ptr cinfo)
{
    // format_message expects a buffer of at least JMSG_LENGTH_MAX characters.
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    reinterpret_cast<ErrorManager*>(cinfo->err)->log->at(4) << "JPGDecoder libjpeg: " << text;
}

void JPGDecoder::jpegCallbackError(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // error_exit must not return to libjpeg, so control goes to the recovery point set last, where
    // sigsetjmp now yields 1. Destructors of the frames in between do not run, so those frames
    // must not own anything at a call that can raise an error.
    siglongjmp(err->recovery, 1);
}

bool JPGDecoder::jpegNextInputBuffer(j_decompress_ptr cinfo, unsigned char* dst, size_t size)
{
    SourceManager* src = source(cinfo);
    // Gathers the bytes across refills: with 10 wanted and 4 buffered it copies 4, refills and
    // copies 6. It advances the same pointer and count that libjpeg uses, so parsing resumes right
    // behind the copied bytes.
    while (size > 0) {
        if (src->pub.bytes_in_buffer == 0 && !(*src->pub.fill_input_buffer)(cinfo)) {
            src->log->at(5) << "JPGDecoder::jpegNextInputBuffer() Failed reading next input buffer";
            return false;
        }
        size_t n = std::min(size, src->pub.bytes_in_buffer);
        std::memcpy(dst, src->pub.next_input_byte, n);
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        dst += n;
        size -= n;
    }
    return true;
}

// TRUE tells libjpeg that the segment is fully consumed. FALSE suspends the header read, and
// jpeg_read_header then returns JPEG_SUSPENDED to decodeLocked.
boolean JPGDecoder::jpegCallbackExifProcessor(j_decompress_ptr cinfo)
{
    SourceManager* src = source(cinfo);
    unsigned char lengthBytes[2];
    if (!jpegNextInputBuffer(cinfo, lengthBytes, sizeof lengthBytes)) {
        src->log->at(4) << "JPGDecoder::jpegCallbackExifProcessor() Warn: could not read size of exif data";
        return FALSE;
    }
    // The length is stored high byte first: 01 0A gives 266, hence a payload of 264 bytes.
    unsigned length = static_cast<unsigned>(lengthBytes[0]) << 8 | lengthBytes[1];
    if (length < 2) {
        // The length counts its own two bytes: a smaller one is a corrupt
        // segment, and libjpeg's error path ends the request.
        ERREXIT(cinfo, JERR_BAD_LENGTH);
    }
    unsigned payload = length - 2;
    if (payload == 0) {
        // An empty segment carries nothing: the header read goes on, as
        // libjpeg's own reader does.
        return TRUE;
    }
    src->out->hasExif = 1;
    if (src->in->pExif == nullptr) {
        // The payload must be passed over even when nobody wants it, because libjpeg looks for the
        // next marker right behind it.
        jpegCallbackSkipInputData(cinfo, static_cast<long>(payload));
        return TRUE;
    }
    std::vector<unsigned char> data(payload);
    if (!jpegNextInputBuffer(cinfo, data.data(), payload)) {
        src->log->at(4) << "JPGDecoder::jpegCallbackExifProcessor() Warn: could not read exif data";
        return FALSE;
    }
    ExifDecoder decoder;
    if (!ExifDecoder::isExif(data.data(), payload)) {
        // Another APP1 (XMP, for one) before the EXIF: skipped, the header
        // read goes on to the segments after it.
        return TRUE;
    }
    if (decoder.decode(data.data(), payload, *src->in->pExif, src->in->pExifFilter)) {
        return TRUE;
    }
    // Lets decodeLocked tell this stop from a failed read. A request for EXIF data without a sink
    // then succeeds with what was decoded, while a load request fails for want of a frame header.
    src->exifStopped = true;
    return FALSE;
}

}}}}
