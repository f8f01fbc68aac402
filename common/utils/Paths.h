// The one place where the unit's fixed paths are made. When the environment
// variable QRN_ROOT is set, every fixed path is put below that directory, so
// tests and desktop runs need no root rights and never touch the real paths.
#pragma once

#include <string>

namespace qrn { namespace common { namespace utils {

class Paths {
public:
    static constexpr const char* VAR = "/qrn/var";
    static constexpr const char* MEDIA = "/qrn/var/media/";
    static constexpr const char* MIX_STATE = "/qrn/var/media/mix";
    static constexpr const char* PICTURE_STORE = "/qrn/var/picturestore";
    static constexpr const char* I18N = "/qrn/etc/i18n";
    // Where named IPC objects of this and other processes meet (sockets).
    static constexpr const char* IPC = "/qrn/run/ipc";

    // The fixed path `unitPath` as it lies on this machine.
    static std::string resolve(const std::string& unitPath);
    // The QRN_ROOT prefix in force ("" when unset).
    static std::string root();
    // Makes the directory and its parents (mode 0755); true when it exists.
    static bool makeDirectories(const std::string& path);
    // An absolute path with no ".." component: one a peer may name without
    // leaving the place it names.
    static bool isAbsoluteWithoutParent(const std::string& path);
};

}}}
