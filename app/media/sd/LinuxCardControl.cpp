/*
 * Answers questions about a mounted card by finding the mount's device in the kernel's mount
 * table, then reading sysfs by device number or probing the device with libblkid. Opening keeps a
 * folder descriptor and the canonical path; the label and identity answers need that open state
 * and fail without it. The volume key works from the path it is given and needs no open.
 */
#include "app/media/sd/LinuxCardControl.h"

#include <blkid/blkid.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/system/FileHandle.h"

namespace qrn { namespace halden2 { namespace media { namespace sd {

namespace {

// mountinfo lists resolved paths, so a path with symbolic links must be resolved before it is
// compared. One that cannot be resolved is used as it stands.
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// mountinfo escapes blanks, tabs, new lines and backslashes as octal.
std::string unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // "\040" is octal 32, a blank. The three digits are skipped here and the backslash by the
        // loop's own step.
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// A file that cannot be read gives an empty line, which readCid takes as the sign to try the
// parent device.
std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}

LinuxCardControl::LinuxCardControl() : m_Fd(-1) {}

LinuxCardControl::~LinuxCardControl() { close(); }

bool LinuxCardControl::open(const std::string& mountPath)
{
    // Drops the descriptor of an earlier open, which would leak when m_Fd is overwritten.
    close();
    // A mount path is a folder; anything else (a FIFO that would hold the
    // open until a writer came, a device) is refused without waiting.
    int error = 0;
    m_Fd = qrn::common::system::FileHandle::openFolder(mountPath, error);
    m_Path = canonical(mountPath);
    return m_Fd >= 0;
}

void LinuxCardControl::close()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
    // Resetting to -1 lets the destructor call this again after an explicit close without closing
    // a reused descriptor number.
    m_Fd = -1;
}

std::string LinuxCardControl::mountSource(const std::string& canonicalPath, std::string* majorMinor)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    std::string source;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, field;
        fields >> id >> parent >> numbers >> root >> point;
        if (unescape(point) != canonicalPath) {
            continue;
        }
        // The number of optional fields varies from line to line, so the file system type and the
        // source are found by their place after the lone "-".
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type >> field;
        // The last mount on a point hides the earlier ones.
        source = unescape(field);
        if (majorMinor != nullptr) {
            *majorMinor = numbers;
        }
    }
    return source;
}

bool LinuxCardControl::probeTag(const std::string& device, const char* tag, std::string& value)
{
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (probe == nullptr) {
        return false;
    }
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    const char* data = nullptr;
    size_t length = 0;
    // Any probe result but 0 counts as no tag, including conflicting signatures, and leaves
    // `value` untouched. The data found belongs to the probe, so it is copied before the probe is
    // freed.
    const bool found = blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, tag, &data, &length) == 0;
    if (found) {
        // The length counts the terminating zero.
        value.assign(data, length > 0 && data[length - 1] == '\0' ? length - 1 : length);
    }
    blkid_free_probe(probe);
    return found;
}

bool LinuxCardControl::readCid(uint32_t words[4]) const
{
    std::string numbers;
    if (m_Fd < 0 || mountSource(m_Path, &numbers).empty() || numbers.empty()) {
        return false;
    }
    const std::string base = "/sys/dev/block/" + numbers;
    std::string cid = firstLine(base + "/device/cid");
    if (cid.empty()) {
        // /sys/dev/block/179:1 is a symbolic link, so ".." is taken from its target: for a
        // partition that is the whole disk's folder, whose device holds the CID.
        cid = firstLine(base + "/../device/cid");
    }
    if (cid.size() != 32 || cid.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    // Eight hex digits make one word, first digits first: "0000001f" gives 31. Printing the words
    // with %08X restores the same 32 digits in upper case.
    for (int i = 0; i < 4; ++i) {
        words[i] = static_cast<uint32_t>(std::strtoul(cid.substr(8 * i, 8).c_str(), nullptr, 16));
    }
    return true;
}

bool LinuxCardControl::identityA(uint32_t words[4]) { return readCid(words); }

bool LinuxCardControl::identityB(uint32_t words[4], uint8_t& kind)
{
    kind = 3;
    return readCid(words);
}

bool LinuxCardControl::label(std::string& text)
{
    if (m_Fd < 0) {
        return false;
    }
    const std::string device = mountSource(m_Path);
    // The path is no mount root, so its last part serves as the label: "/media/card" gives "card".
    if (device.empty()) {
        const size_t slash = m_Path.find_last_of('/');
        text = slash == std::string::npos ? m_Path : m_Path.substr(slash + 1);
        return true;
    }
    if (probeTag(device, "LABEL", text)) {
        return true;
    }
    // A file system without a label has an empty one; a device that cannot
    // be probed fails.
    std::string type;
    text.clear();
    // Finding a type shows that the device holds a known file system, so the empty label is a true
    // answer and not a failed read.
    return probeTag(device, "TYPE", type);
}

std::string LinuxCardControl::volumeKey(const std::string& mountPath)
{
    const std::string path = canonical(mountPath);
    const std::string device = mountSource(path);
    std::string uuid;
    if (!device.empty() && probeTag(device, "UUID", uuid) && !uuid.empty()) {
        return uuid;
    }
    return path;
}

}}}}
