// The process-wide list of mounted media roots: the folders where the device
// tasks have a medium mounted right now. The device tasks (and the tools that
// stand in for them) set a device's roots when its medium is mounted and clear
// them when it is removed (with mount paths that normaliseMountPath checked
// and resolved); everything that opens a path that came from
// outside the process (the file browser, "F#" picture ids, picture-store
// imports) confines it with confine() first, so "..", symbolic links out of a
// root and paths outside every mounted medium are refused.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qrn { namespace common { namespace utils {

class MountedMediaRoots {
public:
    // Replaces the roots of one device (a task's device id, 1 to 7; a tool
    // picks one). Each path is kept as its real path; a path that does not
    // resolve is kept as given so that it can never match a real one below it;
    // one whose real path is "/" is dropped.
    static void set(int device, const std::vector<std::string>& paths);
    static void clear(int device);
    // A copy of every device's roots.
    static std::vector<std::string> roots();
    // True only when the real path of `path` is a root or lies below one by
    // whole components ("/m/usb10" is not below "/m/usb1"); `resolved` is
    // then that real path, which the caller opens instead of `path`.
    static bool confine(const std::string& path, std::string& resolved);

    // The one check of a mount path that another process reports (the
    // volume manager's, a Zune's) before it may become a root: absolute, no
    // ".." component, an existing folder, and not the whole file system,
    // neither by its text nor by its real path (a link to "/",
    // /proc/self/root). `normalised` is then the real path, which the tasks
    // mount and open instead of the reported one; false refuses it.
    static bool normaliseMountPath(const std::string& path, std::string& normalised);

    // True when `path` is `root` or below it by whole components; both are
    // canonical paths.
    static bool isWithin(const std::string& path, const std::string& root);

private:
    static std::mutex s_Mutex;
    static std::map<int, std::vector<std::string>> s_Roots;
};

}}}
