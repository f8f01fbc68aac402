// The shared rules of cover pictures for every tag reader: which picture kind
// beats which, the picture format that a MIME type names, the kind that an
// ID3 picture type stands for, and the locator of a picture file beside the
// media file. The tag record stores the best kind with its locator.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace demux {

// Picture formats of a locator's "T" token.
enum PictureFormat {
    pf_Unknown = 1,
    pf_Png = 2,
    pf_Jpeg = 3,
    pf_Gif = 4,
    pf_Bmp = 5
};

// The cover kind of an ID3v2 (or ASF) picture type; 1 (other) above 8.
int32_t pictureTypeToCoverKind(uint32_t pictureType);
// True when both kinds are known (below 8) and the candidate ranks better;
// equal kinds never replace each other, so the first one found stays.
bool isBetterCover(int32_t current, int32_t candidate);
// Exact comparison; pf_Unknown for anything not listed.
int32_t mimeTypeToPictureFormat(const char* mimeType);
// "D/" and the name of a picture file in the media file's folder. The name
// comes from file contents, so it may only name a file of that folder: an
// empty name, "." and "..", names with a slash or backslash and names with
// control characters give an empty text (which the tag record ignores).
std::string makeFileLocator(const std::string& fileName);
bool isPlainFileName(const std::string& fileName);

}}}
