// Test pictures made at test time by make_pictures.py, and the helpers that
// decode them through the image handler and read netpbm output of the
// reference tools.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageHandler.h"
#include "lib/hmi/picserver/io/PictureFILEReader.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/MediaCache.h"
#include "tests/support/TempDirs.h"

namespace qrn { namespace test {

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Makes `what` pictures (see make_pictures.py) into a fresh directory: a
// copy of the test media cache's entry, so that a set is made once and not
// in every test process (the sets take python, ImageMagick and exiftool
// seconds of processor time). The script's text is part of the entry's key
// (a comment at the command's end), so that a changed script makes them anew.
inline std::string makePictures(const std::string& what, const std::string& args = std::string())
{
    const std::string dir = makeProcessTempDir("qrn-pictures-");
    if (dir.empty()) {
        return std::string();
    }
    const std::string script = QRN_SOURCE_DIR "/tests/lib/hmi/picserver/make_pictures.py";
    const std::string cmd =
        "/usr/bin/python3 " + script + " " + what + " . " + args + " # script " + cacheKey(fileBytes(script));
    return makeCachedMedia(dir, cmd) ? dir : std::string();
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    std::vector<uint8_t> data;

    const uint8_t* at(uint32_t x, uint32_t y) const { return data.data() + (static_cast<size_t>(y) * width + x) * channels; }
};

// A binary PGM, PPM or PAM of maxval 255 as djpeg and netpbm write them;
// empty Pixels when it is not one.
inline Pixels parsePnm(const std::string& bytes)
{
    Pixels p;
    std::istringstream in(bytes);
    std::string magic;
    unsigned maxval = 0;
    in >> magic;
    if (magic == "P7") {
        std::string key;
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH") {
                in >> p.width;
            } else if (key == "HEIGHT") {
                in >> p.height;
            } else if (key == "DEPTH") {
                in >> p.channels;
            } else if (key == "MAXVAL") {
                in >> maxval;
            } else {
                std::getline(in, key);
            }
        }
        if (!in || maxval != 255 || p.channels < 1 || p.channels > 4) {
            return Pixels();
        }
    } else {
        in >> p.width >> p.height >> maxval;
        if (!in || (magic != "P5" && magic != "P6") || maxval != 255) {
            return Pixels();
        }
        p.channels = magic == "P5" ? 1 : 3;
    }
    in.get();
    size_t size = static_cast<size_t>(p.width) * p.height * p.channels;
    size_t start = static_cast<size_t>(in.tellg());
    if (bytes.size() < start + size) {
        return Pixels();
    }
    p.data.assign(bytes.begin() + start, bytes.begin() + start + size);
    return p;
}

inline Pixels djpeg(const std::string& path, unsigned denom = 1)
{
    return parsePnm(captureCommand("djpeg -pnm -scale 1/" + std::to_string(denom) + " '" + path + "' 2>/dev/null"));
}

// Every pixel as red, green, blue, alpha: grey is repeated, a missing
// alpha is 255. Compares pictures whatever channels each side has.
inline std::vector<uint8_t> toRgba(const Pixels& p)
{
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(p.width) * p.height * 4);
    for (size_t i = 0; i + p.channels <= p.data.size(); i += p.channels) {
        const uint8_t* s = p.data.data() + i;
        bool grey = p.channels < 3;
        out.insert(out.end(), {s[0], grey ? s[0] : s[1], grey ? s[0] : s[2]});
        out.push_back(p.channels == 2 ? s[1] : p.channels == 4 ? s[3] : uint8_t(255));
    }
    return out;
}

// The netpbm output of a shell command, through pamdepth 255.
inline Pixels netpbm(const std::string& command)
{
    return parsePnm(captureCommand("(" + command + ") 2>/dev/null | pamdepth 255 2>/dev/null"));
}

inline Pixels toPixels(const hmi::picserver::Image& image)
{
    Pixels p;
    p.width = image.getWidth();
    p.height = image.getHeight();
    p.channels = image.getChannels();
    p.data.assign(image.getData(), image.getData() + image.getSize());
    return p;
}

// Loads a picture file through the image handler, scaled when num/den is
// not 1/1; false when the handler refuses it.
inline bool loadPicture(const std::string& path, Pixels& out, uint32_t num = 1, uint32_t den = 1)
{
    hmi::picserver::io::PictureFILEReader reader;
    hmi::picserver::ImageHandler handler;
    hmi::picserver::Image image;
    if (!handler.init(path.c_str(), &reader)) {
        return false;
    }
    bool ok = (num == 1 && den == 1) ? handler.loadImage(&image) : handler.loadImageScaled(num, den, &image);
    out = toPixels(image);
    return ok;
}

}}
