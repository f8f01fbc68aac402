// Decoding a 12-megapixel JPEG down to 300 pixels wide: through the image
// handler (libjpeg at 1/8, then the residual sampling 500 -> 300), beside
// djpeg -scale 1/8 as a process followed by the same residual sampling of
// its output, and the residual sampling alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageHandler.h"
#include "lib/hmi/picserver/io/PictureFILEReader.h"
#include "lib/hmi/picserver/transform/ImageLoadScaledSimple.h"

using namespace qrn::hmi::picserver;

namespace {

// Times the way from one 4000x3000 JPEG to an image 300 pixels wide. picture() makes the JPEG on
// its first call and hands out the same path afterwards. The djpeg route reads the tool's output
// through a pipe, cuts off the header in djpegEighth() and passes the bare RGB rows to residual();
// the last case repeats only residual() on rows decoded once before its loop.
const uint32_t WIDTH = 4000;
const uint32_t HEIGHT = 3000;
const uint32_t TARGET = 300;

const std::string& picture()
{
    // The lambda runs once, on the first call. The file name built at its end, big_4000x3000.jpg,
    // has to match what the script writes.
    static std::string path = [] {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/qrn-bench-jpeg-XXXXXX";
        std::string dir = ::mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
        std::string cmd = std::string("QRN_LOG=6 /usr/bin/python3 ") + QRN_SOURCE_DIR +
                          "/tests/lib/hmi/picserver/make_pictures.py big " + dir + " " + std::to_string(WIDTH) + " " +
                          std::to_string(HEIGHT);
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "cannot make the picture\n");
            std::exit(1);
        }
        return dir + "/big_" + std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + ".jpg";
    }();
    return path;
}

// djpeg's PPM at 1/8 of the picture.
std::vector<uint8_t> djpegEighth(uint32_t& w, uint32_t& h)
{
    std::string out;
    if (FILE* p = ::popen(("djpeg -pnm -scale 1/8 " + picture()).c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    std::istringstream in(out);
    std::string magic;
    unsigned maxval;
    in >> magic >> w >> h >> maxval;
    // Exactly one whitespace byte ends the header. For "P6\n500 375\n255\n" the pixels then start
    // at offset 15; skipping more could swallow pixel bytes that look like whitespace.
    in.get();
    size_t start = static_cast<size_t>(in.tellg());
    return std::vector<uint8_t>(out.begin() + start, out.end());
}

void residual(const std::vector<uint8_t>& rows, uint32_t w, uint32_t h, Image& image)
{
    transform::ImageLoadScaledSimple scaler(&image, TARGET, w);
    scaler.init(w, h, 3);
    // All h rows go in with one call. Rows are packed at three bytes per pixel, so a width of 500
    // gives a stride of 1500 bytes.
    scaler.setDataAtMultiple(0, 0, rows.data(), static_cast<uint32_t>(rows.size()), h, w * 3);
    scaler.finish();
}

void BM_ImageHandlerTo300(benchmark::State& state)
{
    ::setenv("QRN_LOG", "6", 0);
    // Declared before the handler that gets its address, so it is destroyed after it.
    io::PictureFILEReader reader;
    ImageHandler handler;
    handler.init(picture().c_str(), &reader);
    Image image;
    for (auto _ : state) {
        if (!handler.loadImageScaled(TARGET, WIDTH, &image) || image.getWidth() != TARGET) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError("load failed");
            break;
        }
    }
}
BENCHMARK(BM_ImageHandlerTo300)->Unit(benchmark::kMillisecond);

void BM_DjpegEighthPlusResidualTo300(benchmark::State& state)
{
    Image image;
    for (auto _ : state) {
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rows = djpegEighth(w, h);
        residual(rows, w, h, image);
        if (image.getWidth() != TARGET) {
            state.SkipWithError("djpeg failed");
            break;
        }
    }
}
BENCHMARK(BM_DjpegEighthPlusResidualTo300)->Unit(benchmark::kMillisecond);

void BM_ResidualOnly500To300(benchmark::State& state)
{
    uint32_t w = 0, h = 0;
    // Decoded outside the loop, so neither the process start nor the pipe is timed.
    std::vector<uint8_t> rows = djpegEighth(w, h);
    Image image;
    for (auto _ : state) {
        residual(rows, w, h, image);
    }
}
BENCHMARK(BM_ResidualOnly500To300)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
