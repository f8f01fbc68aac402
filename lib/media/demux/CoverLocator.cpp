/*
 * Ranks pictures, maps codes and checks file names by fixed tables and tests, without state. A tag
 * reader turns a picture type into a kind, asks isBetterCover whether it beats the stored one, and
 * then needs a format or a locator.
 */
#include "lib/media/demux/CoverLocator.h"

#include <cstring>

namespace qrn { namespace media { namespace demux {

namespace {

// Rank of each cover kind 0 to 7; lower is better, 8 means no picture.
const int32_t KIND_RANK[8] = {8, 7, 1, 2, 5, 6, 4, 3};

} // namespace

// Type 3 becomes kind 2 of rank 1, the best; type 0 becomes kind 7, whose rank 3 still beats kind
// 1 with rank 7.
int32_t pictureTypeToCoverKind(uint32_t pictureType)
{
    static const int32_t KINDS[9] = {7, 1, 1, 2, 3, 4, 5, 1, 6};
    return pictureType < 9 ? KINDS[pictureType] : 1;
}

bool isBetterCover(int32_t current, int32_t candidate)
{
    if (current < 0 || current >= 8 || candidate < 0 || candidate >= 8)
        return false;
    return KIND_RANK[candidate] < KIND_RANK[current];
}

int32_t mimeTypeToPictureFormat(const char* mimeType)
{
    static const struct {
        const char* mime;
        int32_t format;
    } TYPES[] = {
        {"image/png", pf_Png},           {"image/jpeg", pf_Jpeg},     {"image/jpg", pf_Jpeg},
        {"image/pjpeg", pf_Jpeg},        {"image/gif", pf_Gif},       {"image/bmp", pf_Bmp},
        {"image/x-bmp", pf_Bmp},         {"image/x-ms-bmp", pf_Bmp},  {"image/x-windows-bmp", pf_Bmp},
    };
    if (mimeType == nullptr)
        return pf_Unknown;
    for (const auto& t : TYPES) {
        if (std::strcmp(mimeType, t.mime) == 0)
            return t.format;
    }
    return pf_Unknown;
}

bool isPlainFileName(const std::string& fileName)
{
    if (fileName.empty() || fileName == "." || fileName == "..")
        return false;
    // Unsigned, so that UTF-8 bytes from 0x80 up pass even where char is signed and they would
    // compare as below 0x20.
    for (unsigned char c : fileName) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

std::string makeFileLocator(const std::string& fileName)
{
    return isPlainFileName(fileName) ? "D/" + fileName : std::string();
}

}}}
