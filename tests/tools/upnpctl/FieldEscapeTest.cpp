// What upnpctl prints of a server's values: fields stay on their line and
// column, and no control sequence from the network reaches the terminal.
#include <gtest/gtest.h>

#include <string>

#include "tools/upnpctl/FieldEscape.h"

using qrn::tools::upnpctl::escapeField;

TEST(FieldEscape, ControlsAreEscapedAndTextIsKept)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Plain title", "Plain title"},
        {"a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {std::string("nul\0bell\x07", 9), "nul\\x00bell\\x07"},
        {"del\x7f", "del\\x7f"},
        // CSI as a C1 control in UTF-8; other two-byte letters stay.
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xc2\xa9", "Gr\xc3\xbc\xc3\x9f" "e \xc2\xa9"},
        {"ends in \xc2", "ends in \xc2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, escapeField(c.in)) << c.in;
    }
}
