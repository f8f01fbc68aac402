// Makes Ogg Vorbis files for the tests at run time with sox and oggenc, and
// reads files whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TempDirs.h"

namespace qrn { namespace media { namespace demux { namespace ogg { namespace test {

inline void runCommand(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot run: " + command);
}

// A path for a test file of this process, in a folder of its own that goes
// when the process ends.
inline std::string tempPath(const std::string& name)
{
    static const std::string dir = qrn::test::makeProcessTempDir("qrn-ogg-");
    if (dir.empty())
        throw std::runtime_error("cannot make a temporary folder");
    return dir + "/" + name;
}

// A 16-bit sine file of `seconds` encoded with the given oggenc options;
// returns the Ogg file's path.
inline std::string makeVorbis(const std::string& name, const std::string& options,
                              int channels = 2, int seconds = 3, int rate = 44100)
{
    std::string base = tempPath(name);
    runCommand("sox -n -b 16 -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
               " " + base + ".wav synth " + std::to_string(seconds) +
               " sine 440 sine 660 2>/dev/null && oggenc -Q " + options + " -o " + base +
               ".ogg " + base + ".wav");
    return base + ".ogg";
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}}}}}
