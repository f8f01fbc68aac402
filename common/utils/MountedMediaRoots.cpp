#include "common/utils/MountedMediaRoots.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logging/Logger.h"
#include "common/system/FileHandle.h"

namespace qrn { namespace common { namespace utils {

std::mutex MountedMediaRoots::s_Mutex;
std::map<int, std::vector<MountedMediaRoots::Root>> MountedMediaRoots::s_Roots;

namespace {

const logging::Logger& logger()
{
    static const logging::Logger log("qrn.common.utils.MountedMediaRoots");
    return log;
}

// The path without trailing slashes ("/" stays).
std::string withoutTrailingSlash(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    return path.substr(0, end);
}

// Where the node behind a descriptor is, from the kernel's own record of it
// (/proc/self/fd), so that no link is followed again; false when unknown.
bool descriptorPath(int fd, std::string& path)
{
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) {
        return false;
    }
    path.assign(buffer, static_cast<size_t>(length));
    return path[0] == '/';
}

// Finds `path` without opening it (O_PATH: no device's driver is started, no
// FIFO waited for), checks that the node found lies within `root` (a real
// path), and only then opens that very node for reading through its
// descriptor, which no swap of a link can redirect any more.
int openChecked(const std::string& path, const std::string& root, bool folder, int& error)
{
    int located;
    do {
        located = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    } while (located < 0 && errno == EINTR);
    if (located < 0) {
        error = errno;
        return -1;
    }
    std::string where;
    if (!descriptorPath(located, where)) {
        ::close(located);
        logger().at(logging::LogLevel::WARNING) << "'" << path << "' refused: where it leads is unknown";
        error = EACCES;
        return -1;
    }
    if (!MountedMediaRoots::isWithin(where, root)) {
        ::close(located);
        logger().at(logging::LogLevel::WARNING)
            << "'" << path << "' refused: it leads to '" << where << "', outside its medium '" << root << "'";
        error = EACCES;
        return -1;
    }
    // Nothing but the kind asked for is opened: a device node's driver is
    // never started (the open below checks again on what it opened).
    struct stat st;
    if (::fstat(located, &st) != 0 || (st.st_mode & S_IFMT) != (folder ? S_IFDIR : S_IFREG)) {
        ::close(located);
        error = folder ? ENOTDIR : EINVAL;
        return -1;
    }
    const std::string node = "/proc/self/fd/" + std::to_string(located);
    const int fd = folder ? system::FileHandle::openFolder(node, error) : system::FileHandle::openRegular(node, error);
    ::close(located);
    return fd;
}

}

bool MountedMediaRoots::realPath(const std::string& path, std::string& real)
{
    if (path.empty()) {
        return false;
    }
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        return false;
    }
    real = buffer;
    return true;
}

void MountedMediaRoots::set(int device, const std::vector<std::string>& paths)
{
    // Resolve before taking the lock: no file-system call under it.
    std::vector<Root> canonical;
    for (const std::string& path : paths) {
        std::string real;
        if (realPath(path, real)) {
            // A path that leads to the whole file system (a link to "/")
            // is no medium.
            if (real != "/") {
                canonical.push_back(Root{withoutTrailingSlash(path), real});
            }
        } else if (!path.empty()) {
            canonical.push_back(Root{withoutTrailingSlash(path), path});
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
        for (const Root& root : device.second) {
            all.push_back(root.real);
        }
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

bool MountedMediaRoots::rootNamedBy(const std::string& given, std::string& real, bool& exact)
{
    // A relative path names what it names from the working folder.
    std::string path = given;
    if (!path.empty() && path[0] != '/') {
        char folder[PATH_MAX];
        if (::getcwd(folder, sizeof folder) == nullptr) {
            return false;
        }
        path = std::string(folder) + "/" + path;
    }
    path = withoutTrailingSlash(path);
    std::lock_guard<std::mutex> lock(s_Mutex);
    size_t longest = 0;
    for (const auto& device : s_Roots) {
        for (const Root& root : device.second) {
            for (const std::string* name : {&root.named, &root.real}) {
                if (name->size() > longest && isWithin(path, *name)) {
                    longest = name->size();
                    real = root.real;
                    exact = path.size() == name->size();
                }
            }
        }
    }
    return longest != 0;
}

bool MountedMediaRoots::realRootOf(const std::string& root, std::string& real)
{
    std::string noted;
    bool exact = false;
    if (!rootNamedBy(root, noted, exact)) {
        return false;
    }
    if (exact) {
        real = noted;
        return true;
    }
    // A folder below the root (a partition mounted inside another's folder)
    // keeps to its own real path, and that only while it lies on the medium.
    std::string own;
    if (!realPath(root, own) || !isWithin(own, noted)) {
        return false;
    }
    real = own;
    return true;
}

bool MountedMediaRoots::confineWithin(const std::string& path, const std::string& root, std::string& resolved)
{
    std::string bound;
    std::string real;
    if (!realRootOf(root, bound) || !realPath(path, real) || !isWithin(real, bound)) {
        return false;
    }
    resolved = real;
    return true;
}

int MountedMediaRoots::openOnMedium(const std::string& path, bool folder, int& error)
{
    std::string root;
    bool exact = false;
    if (!rootNamedBy(path, root, exact)) {
        logger().at(logging::LogLevel::WARNING) << "'" << path << "' refused: it lies on no mounted medium";
        error = EACCES;
        return -1;
    }
    return openChecked(path, root, folder, error);
}

int MountedMediaRoots::openWithin(const std::string& path, const std::string& root, bool folder, int& error)
{
    std::string bound;
    if (!realRootOf(root, bound)) {
        logger().at(logging::LogLevel::WARNING)
            << "'" << path << "' refused: its medium '" << root << "' is not mounted there";
        error = EACCES;
        return -1;
    }
    return openChecked(path, bound, folder, error);
}

int MountedMediaRoots::openFile(const std::string& path, int& error) { return openOnMedium(path, false, error); }

int MountedMediaRoots::openFolder(const std::string& path, int& error) { return openOnMedium(path, true, error); }

int MountedMediaRoots::openFileWithin(const std::string& path, const std::string& root, int& error)
{
    return openWithin(path, root, false, error);
}

int MountedMediaRoots::openFolderWithin(const std::string& path, const std::string& root, int& error)
{
    return openWithin(path, root, true, error);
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
