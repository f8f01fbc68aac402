// Builds EXIF APP1 payloads ("Exif\0\0" and the TIFF data) for tests: a list
// of directories, each with entries and an optional chained directory;
// entries can link to another directory of the list by index. Values of
// more than four bytes are laid out after the directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace test {

struct ExifEntry {
    uint16_t tag;
    uint16_t format;
    uint32_t count;
    std::string values;    // raw value bytes, already in the block's order
    int linkTo = -1;       // index of a directory: the value is its offset
    int64_t rawOffset = -1;  // forces the value offset field
};

struct ExifDir {
    std::vector<ExifEntry> entries;
    int next = -1;  // index of the chained directory
};

class ExifPayload {
public:
    explicit ExifPayload(bool motorola) : m_Motorola(motorola) {}

    std::string u16(uint16_t v) const
    {
        return m_Motorola ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
    }
    std::string u32(uint32_t v) const
    {
        return m_Motorola ? std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}
                          : std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    }
    std::string rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> values) const
    {
        std::string out;
        for (auto& v : values) {
            out += u32(v.first) + u32(v.second);
        }
        return out;
    }

    // The payload; firstIfd is the header's IFD0 offset field.
    std::string build(const std::vector<ExifDir>& dirs, uint32_t firstIfd = 8) const
    {
        std::vector<uint32_t> at;
        uint32_t pos = 8;
        for (const ExifDir& d : dirs) {
            at.push_back(pos);
            pos += 2 + 12 * static_cast<uint32_t>(d.entries.size()) + 4;
        }
        std::string tiff = std::string(m_Motorola ? "MM" : "II") + u16(42) + u32(firstIfd);
        std::string extra;
        for (size_t i = 0; i < dirs.size(); ++i) {
            tiff += u16(static_cast<uint16_t>(dirs[i].entries.size()));
            for (const ExifEntry& e : dirs[i].entries) {
                tiff += u16(e.tag) + u16(e.format) + u32(e.count);
                if (e.linkTo >= 0) {
                    tiff += u32(at[e.linkTo]);
                } else if (e.rawOffset >= 0) {
                    tiff += u32(static_cast<uint32_t>(e.rawOffset));
                } else if (e.values.size() <= 4) {
                    tiff += e.values + std::string(4 - e.values.size(), '\0');
                } else {
                    tiff += u32(pos + static_cast<uint32_t>(extra.size()));
                    extra += e.values;
                }
            }
            tiff += u32(dirs[i].next >= 0 ? at[dirs[i].next] : 0);
        }
        return std::string("Exif\0\0", 6) + tiff + extra;
    }

private:
    bool m_Motorola;
};

}}
