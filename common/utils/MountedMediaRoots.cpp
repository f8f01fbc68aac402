#include "common/utils/MountedMediaRoots.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace qrn { namespace common { namespace utils {

std::mutex MountedMediaRoots::s_Mutex;
std::map<int, std::vector<std::string>> MountedMediaRoots::s_Roots;

namespace {

// realpath(3) into a string; false when the path does not resolve.
bool realPath(const std::string& path, std::string& out)
{
    if (path.empty()) {
        return false;
    }
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        return false;
    }
    out = buffer;
    return true;
}

}

void MountedMediaRoots::set(int device, const std::vector<std::string>& paths)
{
    // Resolve before taking the lock: no file-system call under it.
    std::vector<std::string> canonical;
    for (const std::string& path : paths) {
        std::string real;
        if (realPath(path, real)) {
            // A path that leads to the whole file system (a link to "/")
            // is no medium.
            if (real != "/") {
                canonical.push_back(real);
            }
        } else if (!path.empty()) {
            canonical.push_back(path);
        }
    }
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Roots[device] = canonical;
}

void MountedMediaRoots::clear(int device)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Roots.erase(device);
}

std::vector<std::string> MountedMediaRoots::roots()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    std::vector<std::string> all;
    for (const auto& device : s_Roots) {
        all.insert(all.end(), device.second.begin(), device.second.end());
    }
    return all;
}

bool MountedMediaRoots::isWithin(const std::string& path, const std::string& root)
{
    if (root.empty() || path.compare(0, root.size(), root) != 0) {
        return false;
    }
    if (path.size() == root.size()) {
        return true;
    }
    return root.back() == '/' || path[root.size()] == '/';
}

bool MountedMediaRoots::confine(const std::string& path, std::string& resolved)
{
    std::string real;
    if (!realPath(path, real)) {
        return false;
    }
    for (const std::string& root : roots()) {
        if (isWithin(real, root)) {
            resolved = real;
            return true;
        }
    }
    return false;
}

bool MountedMediaRoots::normaliseMountPath(const std::string& path, std::string& normalised)
{
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    std::string out;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string component = path.substr(start, end - start);
        if (component == "..") {
            return false;
        }
        if (!component.empty() && component != ".") {
            out += "/" + component;
        }
        start = end + 1;
    }
    if (out.empty()) {
        return false;
    }
    // What the tasks and their players open is the real path: a link or a
    // path such as /proc/self/root that passes the text check but leads to
    // the whole file system is refused like "/", and so is anything that is
    // no folder (a FIFO, a device) or does not exist.
    std::string real;
    struct stat st;
    if (!realPath(out, real) || real == "/" || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    normalised = real;
    return true;
}

}}}
