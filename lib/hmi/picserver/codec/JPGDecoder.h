// Decodes JPEG pictures with libjpeg (the 6b interface of libjpeg-turbo):
// reads the header (and on the way the APP1 EXIF segment), and for a load
// decodes at full size or reduced by 1/2, 1/4 or 1/8 inside the library,
// with the rest of the reduction done by the down-scaling sink. The JPEG
// handler fills a request record and calls decode. libjpeg's errors come
// back by a long jump to the recovery point of the step that runs and end
// the request with false; the decompression object is then ready for the
// next picture. One process-wide mutex lets one JPEG decode at a time.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace hmi { namespace picserver {

class ExifData;
struct ExifTagFilter;
class IImageLoad;
class Image;
class IPictureReader;

namespace codec {

// A decode request.
struct jpg_decode_in_t {
    const char* imgUrl = nullptr;              // handed to the reader's open
    IPictureReader* pReader = nullptr;         // byte source
    uint32_t scaleNum = 1;
    uint32_t scaleDenom = 1;
    ExifData* pExif = nullptr;                 // null: the APP1 payload is skipped
    const ExifTagFilter* pExifFilter = nullptr;
    IImageLoad* pImgLoad = nullptr;            // null: header (and EXIF) only
};

// Its answer.
struct jpg_decode_out_t {
    uint32_t width = 0;   // of the frame header, not scaled
    uint32_t height = 0;
    uint8_t channels = 0; // components
    uint8_t hasExif = 0;  // an APP1 segment with a payload was met

    void clear() { *this = jpg_decode_out_t(); }
};

class JPGDecoder : private common::props::Uncopyable {
public:
    static constexpr unsigned INPUT_BUFFER_SIZE = 65536;
    // Rows are handed to the sink in batches of about this many bytes.
    static constexpr unsigned ROW_BATCH_BYTES = 16384;
    // Progressive pictures need whole-picture buffers: larger ones are refused.
    static constexpr uint64_t PROGRESSIVE_MAX_PIXELS = 4194304;

    JPGDecoder();
    ~JPGDecoder();

    bool decode(const jpg_decode_in_t* pIn, jpg_decode_out_t* pOut);

    // FF D8 FF followed by E0 or E1; fewer than 4 bytes pass.
    static bool isJPG(const unsigned char* data, unsigned length);
    // (a + b / 2) / b; 0 when a or b is 0.
    static uint32_t divRound(uint64_t a, uint64_t b);

private:
    struct ErrorManager {
        jpeg_error_mgr pub;
        sigjmp_buf recovery;
        common::logging::Logger* log;
    };
    struct SourceManager {
        jpeg_source_mgr pub;
        const jpg_decode_in_t* in;
        jpg_decode_out_t* out;
        JOCTET* buffer;
        // The EXIF step stopped the header read.
        bool exifStopped;
        common::logging::Logger* log;
    };

    // The steps of a decode, each under its own recovery point.
    bool readHeader(int& result);
    bool calcOutput();
    bool startDecompress();
    bool readRows(IImageLoad* sink);
    bool deliverRows(IImageLoad* sink);
    bool decodeIntoImage(Image* image, uint32_t rowBytes);
    bool finishDecompress(IImageLoad* sink);
    void abortPicture();
    bool decodeLocked(const jpg_decode_in_t* pIn, jpg_decode_out_t* pOut);
    bool chooseLibraryScale(uint32_t scaleNum, uint32_t scaleDenom);

    static SourceManager* source(j_decompress_ptr cinfo);
    static void jpegCallbackInitSource(j_decompress_ptr cinfo);
    static boolean jpegCallbackFillInputBuffer(j_decompress_ptr cinfo);
    static void jpegCallbackSkipInputData(j_decompress_ptr cinfo, long num_bytes);
    static boolean jpegCallbackResyncToRestart(j_decompress_ptr cinfo, int desired);
    static void jpegCallbackTermSource(j_decompress_ptr cinfo);
    static void jpegCallbackError(j_common_ptr cinfo);
    static void jpegCallbackOutputMessage(j_common_ptr cinfo);
    static boolean jpegCallbackExifProcessor(j_decompress_ptr cinfo);
    static bool jpegNextInputBuffer(j_decompress_ptr cinfo, unsigned char* dst, size_t size);

    jpeg_decompress_struct m_Info;
    ErrorManager m_Error;
    SourceManager m_Source;
    common::logging::Logger m_Log;
    std::vector<JSAMPLE> m_RowBuffer;
    bool m_Created;
    // Rows of the current picture handed to the sink so far.
    uint32_t m_RowsDelivered = 0;
};

}}}}
