// The escaping of the values upnpctl prints: a field keeps to its line and
// column, and nothing a server sends can reach the terminal as a control
// sequence. Used by the tool's browse and invoke output.
#pragma once

#include <string>

namespace qrn { namespace tools { namespace upnpctl {

// Backslash, tab, line feed and carriage return as two-character escapes;
// every other control character (C0, DEL, and C1 written as UTF-8) as \xNN.
std::string escapeField(const std::string& text);

}}}
