// A folder registered as a mounted media root while the object lives, as a
// device task registers its medium: the decoder, the player and the tag,
// cover and picture readers open files only within such a root
// (MountedMediaRoots). Each object registers under a device id of its own,
// above the device tasks' 1 to 7, so that objects of one process never clear
// each other's root.
#pragma once

#include <atomic>
#include <string>

#include "common/utils/MountedMediaRoots.h"

namespace qrn { namespace test {

class ScopedMediaRoot {
public:
    explicit ScopedMediaRoot(const std::string& folder) : m_Device(nextDevice())
    {
        qrn::common::utils::MountedMediaRoots::set(m_Device, {folder});
    }
    ~ScopedMediaRoot() { qrn::common::utils::MountedMediaRoots::clear(m_Device); }
    ScopedMediaRoot(const ScopedMediaRoot&) = delete;
    ScopedMediaRoot& operator=(const ScopedMediaRoot&) = delete;

private:
    static int nextDevice()
    {
        static std::atomic<int> next{100};
        return next++;
    }

    const int m_Device;
};

}}
