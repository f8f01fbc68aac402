/*
 * Walks elements through the derived reader's next(): readText calls skip for nested content, and
 * skip counts depth so that it ends on the token after the element.
 */
#include "lib/media/upnp/xml/BaseReader.h"

#include "lib/media/upnp/TextUtils.h"

namespace qrn { namespace media { namespace upnp { namespace xml {

void BaseReader::skip()
{
    if (m_Type != OpeningTag) {
        next();
        return;
    }
    unsigned depth = 1;
    while (depth > 0) {
        switch (next()) {
        case OpeningTag:
            ++depth;
            break;
        case ClosingTag:
            --depth;
            break;
        // Ends the loop when the document stops inside an element.
        case EndOfDocument:
            depth = 0;
            break;
        default:
            break;
        }
    }
    next();
}

std::string BaseReader::readText()
{
    std::string text;
    for (;;) {
        if (m_Type == Text) {
            text += m_Value;
            next();
        } else if (m_Type == ClosingTag || m_Type == EndOfDocument) {
            break;
        } else {
            // Text a, a nested element holding x, then c gives "ac".
            skip();
        }
    }
    return trim(text);
}

}}}}
