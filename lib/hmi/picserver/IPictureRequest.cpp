/*
 * Decodes pictures to fit a box and handles the header text a picture name may carry. loadImageFit
 * takes the size from that text or, failing that, from getImageHeader, refuses oversized pictures,
 * and then passes the full name on to loadImage or loadImageScaled. pictureName cuts the header
 * text off again for whoever opens the picture.
 */
#include "lib/hmi/picserver/IPictureRequest.h"

#include <cstring>
#include <sstream>

#include "common/system/Mutex.h"
#include "lib/hmi/picserver/ImageHeader.h"

namespace qrn { namespace hmi { namespace picserver {

namespace {

// Serialises the fitted loads of every request of the process; taken before
// the request mutex, never after it.
common::system::Mutex s_FitMutex;

// The text read as an unsigned decimal number; 0 when it is none.
uint32_t readNumber(const std::string& text)
{
    // Empty, non-numeric or overflowing text fails the extraction and gives 0. Reading stops at
    // the first character that is no digit, so "12x" gives 12.
    std::istringstream in(text);
    uint32_t value = 0;
    if (!(in >> value)) {
        value = 0;
    }
    return value;
}

uint32_t readDigit(char c) { return readNumber(std::string(1, c)); }

}

bool IPictureRequest::parseHeaderText(const char* name, ImageHeader& header)
{
    if (name == nullptr || std::strncmp(name, "H#", 2) != 0) {
        return false;
    }
    const std::string text(name + 2);
    // Example: "H#640:480:3:2:1:0#a" gives width 640, height 480, channels 3, type 2 and hasExif
    // 1. The text after the fifth colon is not read, and reserved is set to 0.
    const size_t c1 = text.find(':');
    if (c1 == std::string::npos) {
        return false;
    }
    header.width = readNumber(text.substr(0, c1));
    const size_t c2 = text.find(':', c1 + 1);
    if (c2 == std::string::npos) {
        return false;
    }
    header.height = readNumber(text.substr(c1 + 1, c2 - c1 - 1));
    // Channels, type and EXIF flag are one character each, each followed
    // somewhere by the next ":".
    const size_t c3 = text.find(':', c2 + 2);
    if (c2 + 1 >= text.size() || c3 == std::string::npos) {
        return false;
    }
    header.channels = static_cast<uint8_t>(readDigit(text[c2 + 1]));
    const size_t c4 = text.find(':', c3 + 2);
    if (c3 + 1 >= text.size() || c4 == std::string::npos) {
        return false;
    }
    const uint32_t type = readDigit(text[c3 + 1]);
    // Codes 6 to 9 are stored as 0, the value that a character other than a digit also gives.
    header.imageType = type >= 6 ? 0 : type;
    const size_t c5 = text.find(':', c4 + 2);
    if (c4 + 1 >= text.size() || c5 == std::string::npos) {
        return false;
    }
    header.hasExif = readDigit(text[c4 + 1]) != 0 ? 1 : 0;
    header.reserved = 0;
    return true;
}

std::string IPictureRequest::pictureName(const char* name)
{
    if (name == nullptr) {
        return std::string();
    }
    if (std::strncmp(name, "H#", 2) == 0) {
        // Without a closing "#" the name is not cut and comes back whole, "H#" included.
        const char* end = std::strchr(name + 2, '#');
        if (end != nullptr) {
            return std::string(end + 1);
        }
    }
    return name;
}

bool IPictureRequest::loadImageFit(const char* name, uint32_t maxWidth, uint32_t maxHeight, IImageLoad* target)
{
    common::system::MutexGuard guard(s_FitMutex);
    ImageHeader header;
    if (!parseHeaderText(name, header) && !getImageHeader(name, &header)) {
        return false;
    }
    // The product is formed in 64 bits; in 32 bits 65536 x 65536 would wrap to 0 and pass the
    // limit.
    if (static_cast<uint64_t>(header.width) * header.height > MAX_PIXELS) {
        header.clear();
        return false;
    }
    if (header.width > maxWidth || header.height > maxHeight) {
        const float widthRatio = static_cast<float>(header.width) / static_cast<float>(maxWidth);
        const float heightRatio = static_cast<float>(header.height) / static_cast<float>(maxHeight);
        // The side that overshoots more sets the scale, so the other side fits too. A 4000 x 3000
        // picture in an 800 x 800 box has ratios 5 and 3.75, which asks for 800/4000 and thus 800
        // x 600.
        if (widthRatio > heightRatio) {
            return loadImageScaled(name, maxWidth, header.width, target);
        }
        return loadImageScaled(name, maxHeight, header.height, target);
    }
    return loadImage(name, target);
}

}}}
