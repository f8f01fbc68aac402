// picencode: reads a binary PGM, PPM or PAM (grey, grey and alpha, RGB or
// RGBA, maxval 255) and writes it through the picture library's encoders:
// JPEG for an output name ending in .jpg or .jpeg (--quality Q, default 90),
// PNG for .png. Exit status 1 when the input or the encoder fails, 2 for bad
// arguments.
//
//   picencode IN OUT.jpg|OUT.png [--quality Q]
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/codec/JPGEncoder.h"
#include "lib/hmi/picserver/codec/PNGEncoder.h"
#include "tools/common/Help.h"

using namespace qrn::hmi::picserver;

namespace {

int usage(std::ostream& out = std::cerr)
{
    out << "usage: picencode IN OUT.jpg|OUT.png [--quality Q]\n";
    return 2;
}

bool endsWith(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    if (s.size() < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) {
            return false;
        }
    }
    return true;
}

// The next token of a netpbm header: whitespace and comments (from '#' to
// the end of the line) before it are skipped; the byte that ends it stays in
// the stream. Empty at the end of the input.
std::string headerToken(std::istream& in)
{
    std::string token;
    for (int c = in.peek(); c != EOF; c = in.peek()) {
        if (c == '#' || std::isspace(c)) {
            if (!token.empty()) {
                break;
            }
            in.get();
            if (c == '#') {
                std::string comment;
                std::getline(in, comment);
            }
        } else {
            token += static_cast<char>(in.get());
        }
    }
    return token;
}

// A header number (a size, the depth or maxval): decimal digits only. A
// minus sign, other text or a value past 32 bits is named in error.
bool headerNumber(std::istream& in, const std::string& path, const char* what, unsigned& value, std::string& error)
{
    std::string token = headerToken(in);
    if (!token.empty() && token[0] == '-') {
        error = path + ": negative " + what + " " + token;
        return false;
    }
    bool digits = !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || token.size() > 10 || std::strtoull(token.c_str(), nullptr, 10) > 0xFFFFFFFFull) {
        error = path + ": " + what + " '" + token + "' is no number up to 4294967295";
        return false;
    }
    value = static_cast<unsigned>(std::strtoul(token.c_str(), nullptr, 10));
    return true;
}

// Reads P5, P6 or P7 of maxval 255 into image; false with a message in error.
bool readNetpbm(const std::string& path, Image& image, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    unsigned width = 0, height = 0, depth = 0, maxval = 0;
    std::string magic = headerToken(in);
    if (magic == "P5" || magic == "P6") {
        if (!headerNumber(in, path, "width", width, error) || !headerNumber(in, path, "height", height, error) ||
            !headerNumber(in, path, "maxval", maxval, error)) {
            return false;
        }
        depth = magic == "P5" ? 1 : 3;
    } else if (magic == "P7") {
        std::string key;
        while (!(key = headerToken(in)).empty() && key != "ENDHDR") {
            bool read = true;
            if (key == "WIDTH") {
                read = headerNumber(in, path, "width", width, error);
            } else if (key == "HEIGHT") {
                read = headerNumber(in, path, "height", height, error);
            } else if (key == "DEPTH") {
                read = headerNumber(in, path, "depth", depth, error);
            } else if (key == "MAXVAL") {
                read = headerNumber(in, path, "maxval", maxval, error);
            } else {
                std::getline(in, key);
            }
            if (!read) {
                return false;
            }
        }
        if (key != "ENDHDR") {
            error = path + " ends in its header";
            return false;
        }
    } else {
        error = path + " is no binary PGM, PPM or PAM";
        return false;
    }
    if (maxval != 255 || depth < 1 || depth > 4 || width == 0 || height == 0) {
        error = path + ": only pictures of 1 to 4 channels with maxval 255 are read";
        return false;
    }
    // One whitespace byte ends the header; the raster follows.
    in.get();
    image.init(width, height, static_cast<uint8_t>(depth));
    if (image.getSize() == 0) {
        error = path + ": picture too large";
        return false;
    }
    std::string data(image.getSize(), '\0');
    if (!in.read(&data[0], static_cast<std::streamsize>(data.size()))) {
        error = path + " ends before its last row";
        return false;
    }
    return image.setData(0u, reinterpret_cast<const uint8_t*>(data.data()), image.getSize());
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        usage(std::cout);
        return 0;
    }
    if (argc != 3 && argc != 5) {
        return usage();
    }
    std::string inPath = argv[1];
    std::string outPath = argv[2];
    unsigned quality = codec::JPGEncoder::DEFAULT_QUALITY;
    if (argc == 5) {
        char* end = nullptr;
        unsigned long q = std::strtoul(argv[4], &end, 10);
        if (std::strcmp(argv[3], "--quality") != 0 || end == argv[4] || *end != '\0' || q > 100) {
            return usage();
        }
        quality = static_cast<unsigned>(q);
    }
    bool jpeg = endsWith(outPath, ".jpg") || endsWith(outPath, ".jpeg");
    if (!jpeg && !endsWith(outPath, ".png")) {
        return usage();
    }
    Image image;
    std::string error;
    if (!readNetpbm(inPath, image, error)) {
        std::cerr << "picencode: " << error << "\n";
        return 1;
    }
    if (!jpeg) {
        codec::PNGEncoder encoder;
        if (!encoder.store(&image, outPath.c_str())) {
            std::cerr << "picencode: cannot write " << outPath << "\n";
            return 1;
        }
        return 0;
    }
    codec::JPGEncoder encoder;
    encoder.setQuality(quality);
    unsigned length = 0;
    unsigned char* bytes = encoder.encode(&image, &length);
    if (bytes == nullptr) {
        std::cerr << "picencode: cannot encode " << inPath << "\n";
        return 1;
    }
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), length);
    std::free(bytes);
    out.close();
    if (!out) {
        std::cerr << "picencode: cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}
