/*
 * Copies a text byte by byte, replacing control characters with visible escapes and looking one
 * byte ahead for those that take two bytes in UTF-8.
 */
#include "tools/upnpctl/FieldEscape.h"

namespace qrn { namespace tools { namespace upnpctl {

namespace {

// The high digit comes first: 0x1b gives \x1b.
void appendHex(std::string& out, unsigned char c)
{
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
}

}

std::string escapeField(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for values
        // below 0x20.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                appendHex(out, c);
            } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
                // A C1 control in UTF-8 (CSI is U+009B): both bytes escaped.
                appendHex(out, c);
                appendHex(out, next);
                // The second byte is already written, so the loop must not see it again.
                ++i;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

}}}
