// Decodes PNG pictures with libpng's progressive reader: the picture is read
// in 16 KB chunks from a picture reader and pushed into libpng, which calls
// back with the header, every decoded row and the end. Rows reach the sink
// as 8-bit samples: 1 channel for grey, 2 for grey and alpha, 3 for RGB and
// palettes, 4 for RGBA and palettes with transparency (every 16-bit type is
// reduced to 8 bits). The PNG handler fills a request record and calls
// decode; a request without sink and without buffer stops after the header.
// libpng's errors come back by a long jump to the recovery point of decode.
// One process-wide mutex lets one PNG decode at a time.
#pragma once

#include <cstdint>
#include <vector>

#include <png.h>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace hmi { namespace picserver {

class IImageLoad;
class IPictureReader;

namespace codec {

// A decode request.
struct png_decode_in_t {
    const char* imgUrl = nullptr;       // handed to the reader's open
    IPictureReader* pReader = nullptr;  // byte source
    void* pBuffer = nullptr;            // only its presence counts: the whole picture is read
    IImageLoad* pImgLoad = nullptr;     // sink of the rows; null with pBuffer: header only
};

// Its answer.
struct png_decode_out_t {
    uint32_t width = 0;     // IHDR
    uint32_t height = 0;
    uint8_t channels = 0;   // of the delivered rows
    uint8_t colorType = 0;  // IHDR colour type
    uint8_t passes = 0;     // 7 interlaced, 1 otherwise
    uint32_t rowBytes = 0;  // of one delivered row

    void clear() { *this = png_decode_out_t(); }
};

class PNGDecoder : private common::props::Uncopyable {
public:
    static constexpr unsigned CHUNK_SIZE = 16384;
    // Interlaced pictures are assembled in one buffer of at most this size.
    static constexpr uint64_t INTERLACE_MAX_BYTES = 4194304;

    PNGDecoder();
    virtual ~PNGDecoder();

    bool decode(const png_decode_in_t* pIn, png_decode_out_t* pOut);

    // The 8-byte PNG signature; fewer than 8 bytes pass.
    static bool isPNG(const unsigned char* data, unsigned length);

protected:
    // Installs the three callbacks with the progressive state.
    virtual void pngSetCallbacks();
    // Destroys the libpng structures and frees the interlace buffer.
    virtual void pngCleanup();

private:
    // What the callbacks reach through libpng's progressive pointer.
    struct Progress {
        const png_decode_in_t* in = nullptr;
        png_decode_out_t* out = nullptr;
        common::logging::Logger* log = nullptr;
        std::vector<png_byte> interlaceBuffer;
        bool interlaced = false;
        bool headerSeen = false;
        // The end callback ran: the whole picture was decoded.
        bool complete = false;
    };

    bool pngInit();
    bool decodeLocked(const png_decode_in_t* pIn);
    bool pushChunks(const png_decode_in_t* pIn, png_bytep chunk);

    static void pngCallbackHeaderAvailable(png_structp png, png_infop info);
    static void pngCallbackRowAvailable(png_structp png, png_bytep newRow, png_uint_32 rowNum, int pass);
    static void pngCallbackComplete(png_structp png, png_infop info);

    Progress m_Progress;
    png_structp m_Png;
    png_infop m_Info;
    common::logging::Logger m_Log;
};

}}}}
