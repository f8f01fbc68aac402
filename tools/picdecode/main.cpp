// picdecode: decodes a picture through the image handler and writes it as
// binary netpbm (PGM for grey, PPM for colour, PAM for grey or colour with
// alpha and for four-component JPEGs); --scale N D loads it reduced by N/D,
// --exif prints its EXIF values. Exit status 1 for a picture it refuses.
//
//   picdecode FILE OUT [--scale N D] [--exif]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "lib/hmi/picserver/ExifData.h"
#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageHandler.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/ImageType.h"
#include "lib/hmi/picserver/io/PictureFILEReader.h"
#include "tools/picdecode/ExifPrinter.h"
#include "tools/common/Help.h"

using namespace qrn::hmi::picserver;

namespace {

// Returns the exit status for bad arguments, so that main can end with "return usage()"; the help
// path ignores it and returns 0.
int usage(std::ostream& out = std::cerr)
{
    out << "usage: picdecode FILE OUT [--scale N D] [--exif]\n";
    return 2;
}

// Takes the text only if all of it is a number: end == text catches text without digits, *end a
// tail as in "3x". On false, value is left as it was.
bool parseUnsigned(const char* text, uint32_t& value)
{
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v > 0xFFFFFFFFul) {
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

bool writeNetpbm(const Image& image, bool cmyk, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        return false;
    }
    unsigned w = image.getWidth();
    unsigned h = image.getHeight();
    // PGM and PPM have no place for alpha, so two and four channels go out as PAM, whose TUPLTYPE
    // tells them apart. cmyk matters for four channels alone.
    switch (image.getChannels()) {
    case 1: out << "P5\n" << w << " " << h << "\n255\n"; break;
    case 3: out << "P6\n" << w << " " << h << "\n255\n"; break;
    case 2:
    case 4:
        out << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH " << static_cast<unsigned>(image.getChannels())
            << "\nMAXVAL 255\nTUPLTYPE "
            << (image.getChannels() == 2 ? "GRAYSCALE_ALPHA" : (cmyk ? "CMYK" : "RGB_ALPHA")) << "\nENDHDR\n";
        break;
    default: return false;
    }
    out.write(reinterpret_cast<const char*>(image.getData()), image.getSize());
    // A stream that has failed stays failed, so this one check covers the writes of the header as
    // well as the raster.
    return static_cast<bool>(out);
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        usage(std::cout);
        return 0;
    }
    if (argc < 3) {
        return usage();
    }
    std::string file = argv[1];
    std::string outPath = argv[2];
    bool scaled = false;
    bool exif = false;
    uint32_t num = 1;
    uint32_t den = 1;
    for (int i = 3; i < argc; ++i) {
        // Both numbers must follow; with fewer, no branch matches and the usage is shown.
        if (std::strcmp(argv[i], "--scale") == 0 && i + 2 < argc) {
            if (!parseUnsigned(argv[i + 1], num) || !parseUnsigned(argv[i + 2], den)) {
                return usage();
            }
            scaled = true;
            // Steps over the two numbers, and the loop's own increment over the option: from
            // --scale at 3 the next argument looked at is 6.
            i += 2;
        } else if (std::strcmp(argv[i], "--exif") == 0) {
            exif = true;
        } else {
            return usage();
        }
    }

    io::PictureFILEReader reader;
    ImageHandler handler;
    ImageHeader header;
    if (!handler.init(file.c_str(), &reader) || !handler.getImageHeader(&header)) {
        std::cerr << "picdecode: cannot read the picture " << file << "\n";
        return 1;
    }
    // The values are printed before the picture is decoded, so they appear even if decoding then
    // fails. If the EXIF data cannot be read, the program ends here and OUT is not written.
    if (exif) {
        ExifData data;
        if (!handler.getExif(&data, nullptr)) {
            std::cerr << "picdecode: cannot read the EXIF data of " << file << "\n";
            return 1;
        }
        qrn::tools::printExif(data, std::cout);
    }
    Image image;
    bool loaded = scaled ? handler.loadImageScaled(num, den, &image) : handler.loadImage(&image);
    // A load that reports success but leaves an empty image counts as a failure too.
    if (!loaded || image.getSize() == 0) {
        std::cerr << "picdecode: cannot decode the picture " << file << "\n";
        return 1;
    }
    // JPEG has no alpha channel, so four channels from one are labelled CMYK; from other picture
    // types the fourth is taken as alpha.
    bool cmyk = header.imageType == ImageType::JPEG && image.getChannels() == 4;
    if (!writeNetpbm(image, cmyk, outPath)) {
        std::cerr << "picdecode: cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}
