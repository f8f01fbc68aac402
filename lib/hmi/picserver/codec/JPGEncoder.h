// Compresses a decoded Image into a JPEG byte stream in memory with libjpeg
// (the 6b interface of libjpeg-turbo). The cover-art recoding encodes its
// scaled covers with it. Grey and RGB images are compressed from their own
// rows; with an alpha channel (grey and alpha, RGBA) the alpha is dropped and
// the colour samples are written unchanged. libjpeg's errors, and its
// warnings, come back by a long jump and end the request with a null result.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "common/logging/Logger.h"

namespace qrn { namespace hmi { namespace picserver {

class Image;

namespace codec {

class JPGEncoder {
public:
    static constexpr unsigned DEFAULT_QUALITY = 90;
    // The output buffer starts at this size and grows in steps of
    // GROWTH_BYTES.
    static constexpr uint32_t INITIAL_BYTES = 16384;
    static constexpr uint32_t GROWTH_BYTES = 8192;

    JPGEncoder();

    // 0 to 100; false (and the old value kept) above 100.
    bool setQuality(unsigned q);
    // 0 slow integer, 1 fast integer, 2 floating point; values above 2 are
    // refused, negative ones are kept and encode with the slow integer DCT.
    bool setDctMethod(int m);
    unsigned getQuality() const { return m_Quality; }

    // The JPEG bytes of image, which the caller releases with free(), and
    // their count in *length; null and 0 when the image is refused or
    // libjpeg fails.
    unsigned char* encode(Image* image, unsigned* length);

    static void InMemoryDestinationManagerInit(jpeg_compress_struct* cinfo);
    static boolean InMemoryDestinationManagerEmptyBuffer(jpeg_compress_struct* cinfo);
    static void InMemoryDestinationManagerFinish(jpeg_compress_struct* cinfo);
    static void ErrorExit(jpeg_common_struct* cinfo);
    static void CatchWarnings(jpeg_common_struct* cinfo, int level);

private:
    // The growing memory block the compressor writes to; the compressor's
    // client data points at it.
    struct Destination {
        jpeg_destination_mgr pub;
        JOCTET* buffer;
        uint32_t capacity;
        uint32_t length;
        jmp_buf jump;
    };

    bool compress(jpeg_compress_struct& cinfo, Destination& dest, Image& image, JSAMPLE* row);
    static bool grow(Destination& dest, uint32_t bytes);

    common::logging::Logger m_Log;
    unsigned m_Quality;
    int m_DctMethod;
};

}}}}
