// The ID3v1 genre list with its extensions (148 names, "Blues" 0 to
// "Synthpop" 147) and the translation of ID3v2 genre references such as
// "(13)" or "(RX)" into names. The MPEG tag reader uses both; the MP4 reader
// the list and the ASF reader the translation.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace demux {

// The name of genre `index`; null above 147.
const char* genreName(uint32_t index);

// "(13)Pop" gives "Pop", "(RX)" "Remix", "(CR)" "Cover", "((text" "(text";
// a number outside 0 to 255 or without a name stays as its digits, other
// texts stay unchanged.
void translateGenre(std::string& text);

}}}
