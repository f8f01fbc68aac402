/*
 * Splits locator texts by scanning for their separators, without converting the numbers. The chain
 * walk takes one ':'-terminated field at a time through a shared position, so each token must
 * consume its own numbers before the next token is read.
 */
#include "lib/media/demux/LocatorText.h"

namespace qrn { namespace media { namespace demux {

namespace {

// Reads the text up to the next ':' at `pos` and moves past the ':'. False
// when no ':' follows.
bool takeField(const std::string& text, size_t& pos, std::string* field)
{
    size_t colon = text.find(':', pos);
    if (colon == std::string::npos) {
        return false;
    }
    if (field != nullptr) {
        *field = text.substr(pos, colon - pos);
    }
    pos = colon + 1;
    return true;
}

}

void splitLocatorPrefix(const std::string& locator, std::string& prefix, std::string& rest)
{
    if (locator.compare(0, 2, "H#") == 0) {
        // Starts at index 3, so "H#12#F/" splits into "H#12#" and "F/".
        size_t end = locator.find('#', 3);
        if (end != std::string::npos) {
            prefix = locator.substr(0, end + 1);
            rest = locator.substr(end + 1);
            return;
        }
    }
    rest = locator;
}

bool getPlainRange(const std::string& chain, std::string& range)
{
    int ranges = 0;
    std::string found;
    size_t pos = 0;
    while (pos < chain.size()) {
        std::string token;
        if (!takeField(chain, pos, &token)) {
            return false;
        }
        if (token == "r") {
            std::string offset;
            std::string length;
            if (!takeField(chain, pos, &offset) || !takeField(chain, pos, &length)) {
                return false;
            }
            // "r:1F:200:T:2:" gives "1F:200".
            found = offset + ":" + length;
            ++ranges;
        } else if (token == "T") {
            if (!takeField(chain, pos, nullptr)) {
                return false;
            }
        } else if (token == "u" || token == "b" || token == "o") {
            // These tokens stand for decoding steps, so the picture's bytes do not lie in the file
            // as a plain range.
            return false;
        }
    }
    if (ranges != 1) {
        return false;
    }
    // Written only on success; on false the caller's text is untouched.
    range = found;
    return true;
}

}}}
