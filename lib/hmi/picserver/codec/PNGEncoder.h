// Writes a decoded Image as a PNG file with libpng: 8 bits per sample, grey,
// grey and alpha, RGB or RGBA by the image's channel count, no interlacing,
// the library's default compression and filters. The picture store's import
// builds one on its stack for each picture it stores. libpng's errors come
// back by a long jump and end the request with false.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <png.h>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace hmi { namespace picserver {

class Image;

namespace codec {

class PNGEncoder : private common::props::Uncopyable {
public:
    PNGEncoder();
    ~PNGEncoder();

    // Writes image to outputImagePath (created or truncated). A refused or
    // failed store leaves what was written so far at the path.
    bool store(Image* image, const char* outputImagePath);
    // (Re)creates the write and info structures.
    bool pngInit();

    // The per-row status callback; does nothing.
    static void pngCallbackWriteRow(png_structp png, png_uint_32 row, int pass);

private:
    void destroy();
    bool write(Image& image, std::FILE* file);
    bool writeRows(Image& image, int colorType, png_bytepp rows);


    png_structp m_Png;
    png_infop m_Info;
    common::logging::Logger m_Log;
};

}}}}
