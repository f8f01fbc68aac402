// Media that tests make with the Debian tools (ffmpeg, sox, lame, ...),
// through a cache that every test process shares. ctest runs each test in a
// process of its own, so a suite that made its media once per process made
// them once per test; now a command runs once per source tree and its files
// are copied after. The plain, ASan and TSan builds run the same commands,
// so their build folders share the cache: build-test-media beside them. An
// entry is keyed by the command, so a changed command makes its files anew;
// removing build-test-media makes all of them anew.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/CacheKey.h"

namespace qrn { namespace test {

// The cache's folder, which the build folders of the source tree share.
inline std::string mediaCacheFolder()
{
    return QRN_SOURCE_DIR "/build-test-media";
}

// The cache entry of `command`, made when missing: the command ran in its
// folder "medium" (and may have written next to it, in ".."). Empty when the
// command failed. Two processes that make the same entry at once both
// succeed; one of them keeps its copy.
inline std::string cachedMediaEntry(const std::string& command)
{
    const std::string cache = mediaCacheFolder();
    const std::string entry = cache + "/" + cacheKey(command);
    struct stat info{};
    if (::stat((entry + "/medium").c_str(), &info) == 0) {
        return entry;
    }
    ::mkdir(cache.c_str(), 0755);
    std::string made = cache + "/making-XXXXXX";
    if (::mkdtemp(&made[0]) == nullptr) {
        return std::string();
    }
    const std::string make = "mkdir '" + made + "/medium' && cd '" + made + "/medium' && " + command;
    const bool ok = std::system(make.c_str()) == 0;
    if (!ok || ::rename(made.c_str(), entry.c_str()) != 0) {
        std::system(("rm -rf '" + made + "'").c_str());
    }
    return ok ? entry : std::string();
}

// Runs `command` in `folder` through the cache: the files it makes there are
// copies of the cached ones, the test's own to change.
inline bool makeCachedMedia(const std::string& folder, const std::string& command)
{
    const std::string entry = cachedMediaEntry(command);
    return !entry.empty() && std::system(("cp -a '" + entry + "/medium/.' '" + folder + "/'").c_str()) == 0;
}

}}
