// What the SD card task asks of the card driver and the file system about a
// mounted card: the two identity requests, the volume label and a stable
// name for the volume. The unit answers them with devctl on the open mount
// path; LinuxCardControl answers from sysfs and libblkid, and the tests give
// the task a double with answers of their choosing. Called on the task's
// worker thread, one check at a time.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace sd {

class CardControl {
public:
    virtual ~CardControl() {}
    // Opens the mount path; false when it cannot be opened.
    virtual bool open(const std::string& mountPath) = 0;
    // Identity request A: four words of card identity data.
    virtual bool identityA(uint32_t words[4]) = 0;
    // Identity request B: the same four words in the driver's other layout,
    // and the byte the diagnosis record keeps beside them.
    virtual bool identityB(uint32_t words[4], uint8_t& kind) = 0;
    // The volume label of the open path.
    virtual bool label(std::string& text) = 0;
    virtual void close() = 0;
    // A name of the volume that stays the same across insertions: the file
    // system's UUID, or the canonical mount path when it has none.
    virtual std::string volumeKey(const std::string& mountPath) = 0;
};

}}}}
