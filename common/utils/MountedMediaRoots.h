// The process-wide list of mounted media roots: the folders where the device
// tasks have a medium mounted right now. The device tasks (and the tools that
// stand in for them) set a device's roots when its medium is mounted and clear
// them when it is removed (with mount paths that normaliseMountPath checked
// and resolved); everything that takes a path from outside the process (the
// file browser, "F#" picture ids, picture-store imports) confines it with
// confine() first, so "..", symbolic links out of a root and paths outside
// every mounted medium are refused.
//
// A medium may change while it is mounted (a file or folder swapped for a
// link out of it after the tree was read, the mount folder or a folder above
// it swapped for a link elsewhere): every open of a file or folder of a
// medium (the players, the decoder, the tag, cover and picture readers, the
// tree reader, the file browser) goes through openFile/openFolder or their
// Within forms, which check where the opened node really is, at the moment
// of the open, against the real path noted when the root was registered:
// the root's path is never resolved again.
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

    // Opens a file of a medium for reading as FileHandle::openRegular does
    // (without waiting; a regular file only) and keeps it only when the file
    // opened lies within the root that `path` names (the registered root it
    // lies below by its text, as registered or as its real path). A file, or
    // a folder on the way, that leads out of that root (a symbolic link, a
    // ".."), and a path under no root (its medium removed meanwhile) are
    // refused with EACCES and a log line, without opening anything outside.
    // The descriptor (close it with ::close), or -1 with the error.
    static int openFile(const std::string& path, int& error);
    // The same for a folder (FileHandle::openFolder), whose entries are then
    // read through the descriptor (fdopendir).
    static int openFolder(const std::string& path, int& error);
    // Both against one folder (a partition's mount path) instead of the
    // registered root that `path` names: the folder must name a registered
    // root (realRootOf), else nothing opens.
    static int openFileWithin(const std::string& path, const std::string& root, int& error);
    static int openFolderWithin(const std::string& path, const std::string& root, int& error);
    // The real folder that what opens within `root` is kept to: for a
    // registered root named by its text (as registered or as its real path)
    // the real path noted when it was registered; for a folder below one, the
    // folder's real path, which must lie within that noted one. False when
    // `root` names no registered root or its folder now leads out of it.
    static bool realRootOf(const std::string& root, std::string& real);
    // confine() against realRootOf(`root`) instead of every registered root.
    static bool confineWithin(const std::string& path, const std::string& root, std::string& resolved);

    // True when `path` is `root` or below it by whole components; both are
    // canonical paths.
    static bool isWithin(const std::string& path, const std::string& root);
    // realpath(3) into a string; false when the path does not resolve.
    static bool realPath(const std::string& path, std::string& real);

private:
    struct Root {
        std::string named;  // as registered, without a trailing "/"
        std::string real;
    };
    // The real path of the registered root that `path` names by its text
    // (a relative path from the working folder; the longest root when roots
    // nest); false when none. `exact` tells whether `path` is that root
    // itself rather than a path below it.
    static bool rootNamedBy(const std::string& path, std::string& real, bool& exact);
    // openFile (folder false) and openFolder (true).
    static int openOnMedium(const std::string& path, bool folder, int& error);
    // openFileWithin (folder false) and openFolderWithin (true).
    static int openWithin(const std::string& path, const std::string& root, bool folder, int& error);

    static std::mutex s_Mutex;
    static std::map<int, std::vector<Root>> s_Roots;
};

}}}
