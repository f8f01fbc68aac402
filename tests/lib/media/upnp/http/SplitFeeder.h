// Feeds a text to a push parser in pieces of a given size, so that a test can
// check that a parser's result does not depend on how the bytes are split.
// Returns the bytes the parser left in the view after it reported done.
#pragma once

#include <string>

#include "lib/media/upnp/DataConsumer.h"

namespace qrn { namespace media { namespace upnp { namespace test {

template <class Parser>
std::string feedInPieces(Parser& parser, const std::string& text, size_t pieceSize, bool& done)
{
    done = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t n = std::min(pieceSize, text.size() - pos);
        ConstCharView view(text.data() + pos, static_cast<uint32_t>(n));
        done = parser.consume(view);
        pos += n - view.getSize();
        if (done) {
            return text.substr(pos);
        }
        EXPECT_EQ(0u, view.getSize()) << "a parser that is not done consumes the whole view";
    }
    return std::string();
}

}}}}
