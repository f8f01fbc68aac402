// The card questions of the SD task answered on Linux: the identity requests
// read an MMC card's CID from sysfs (the block device's "device/cid", or its
// parent's for a partition) and fail for any other device; the label is the
// mounted file system's as libblkid reads it from the device, or the
// folder's name when the path is no mount root; the volume key is the file
// system's UUID as blkid prints it, else the canonical mount path.
#pragma once

#include <string>

#include "app/media/sd/CardControl.h"

namespace qrn { namespace halden2 { namespace media { namespace sd {

class LinuxCardControl : public CardControl {
public:
    LinuxCardControl();
    ~LinuxCardControl() override;

    bool open(const std::string& mountPath) override;
    bool identityA(uint32_t words[4]) override;
    bool identityB(uint32_t words[4], uint8_t& kind) override;
    bool label(std::string& text) override;
    void close() override;
    std::string volumeKey(const std::string& mountPath) override;

    // The device mounted exactly at `canonicalPath` ("/dev/loop3"), with
    // its "major:minor"; empty when the path is no mount root.
    static std::string mountSource(const std::string& canonicalPath, std::string* majorMinor = nullptr);
    // A tag (LABEL, UUID) of the file system on `device`; false when the
    // device cannot be probed or has no such tag.
    static bool probeTag(const std::string& device, const char* tag, std::string& value);

private:
    bool readCid(uint32_t words[4]) const;

    int m_Fd;
    std::string m_Path;
};

}}}}
