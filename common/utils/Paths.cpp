/*
 * Maps the unit's fixed paths below an optional root directory, and offers helpers to create
 * directories and to vet a path's text. resolve asks root on each call, so a change of the
 * environment variable takes effect at once.
 */
#include "common/utils/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace qrn { namespace common { namespace utils {

std::string Paths::root()
{
    const char* r = std::getenv("QRN_ROOT");
    if (!r || !*r) {
        return std::string();
    }
    std::string s(r);
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

std::string Paths::resolve(const std::string& unitPath)
{
    std::string r = root();
    // Relative and empty paths come back unchanged; with the root "/tmp/t", "/qrn/var" becomes
    // "/tmp/t/qrn/var".
    if (r.empty() || unitPath.empty() || unitPath[0] != '/') {
        return unitPath;
    }
    return r + unitPath;
}

bool Paths::makeDirectories(const std::string& path)
{
    if (path.empty()) {
        return false;
    }
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            // EEXIST is also reported when a plain file has that name, so the stat at the end
            // decides.
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Paths::isAbsoluteWithoutParent(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        // Only a whole ".." component is refused; a name such as "a..b" passes.
        if (end - start == 2 && path.compare(start, 2, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}}}
