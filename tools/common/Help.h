// The tools' common option: "--help" (or "-h") anywhere on the command line
// asks for the usage, which goes to standard output with exit status 0; a
// command line a tool cannot use prints the same text to standard error.
#pragma once

#include <cstring>

namespace qrn { namespace tools {

inline bool asksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

}}
