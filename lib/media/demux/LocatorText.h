// Taking cover locator texts apart. A locator is an optional header "H#...#"
// that the file-system player fills, then "F/" and a token chain (the picture
// lies inside the media file) or "D/" and a file name beside it. Each token
// and each of its numbers ends with ':'; numbers are upper-case hexadecimal,
// 0 written as no digits. The file-system player uses these functions to hand
// a plainly stored picture to the picture server as a byte range of the file.
#pragma once

#include <string>

namespace qrn { namespace media { namespace demux {

// When the locator starts with "H#" and a '#' follows at or after its fourth
// character: prefix = the text up to and including that '#', rest = the text
// after it. Otherwise rest = the whole locator and prefix is left alone.
void splitLocatorPrefix(const std::string& locator, std::string& prefix, std::string& rest);

// For a token chain (the text after "F/"): true when it holds exactly one
// "r" token and no "u", "b" or "o" token; range then becomes the offset
// text, ':' and the length text as they stand in the chain. A chain that
// ends inside a token gives false.
bool getPlainRange(const std::string& chain, std::string& range);

}}}
