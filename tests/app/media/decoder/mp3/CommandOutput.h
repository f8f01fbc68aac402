// What a shell command prints on its standard output, for the tests that
// check tools (ffprobe, soxi, mediaplay) by their output.
#pragma once

#include <cstdio>
#include <string>

namespace qrn { namespace test {

inline std::string captureCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}}
