// Builds Ogg pages byte by byte for the Ogg reader tests: lacing values,
// flags, granule and serial as given, checksum left 0 (the reader ignores
// it), so that the cases can place pages exactly where the test needs them.
#pragma once

#include <cstdint>
#include <vector>

namespace qrn { namespace media { namespace demux { namespace ogg { namespace test {

struct PageSpec {
    std::vector<uint8_t> lacing;
    uint8_t flags = 0;
    int64_t granule = 0;
    uint32_t serial = 1;
    uint8_t fill = 0; // body byte i is fill + i (mod 256) when fill is not 0
};

inline void appendPage(std::vector<uint8_t>& out, const PageSpec& spec)
{
    const uint8_t header[6] = {'O', 'g', 'g', 'S', 0, spec.flags};
    out.insert(out.end(), header, header + 6);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(spec.granule) >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(spec.serial >> (8 * i)));
    for (int i = 0; i < 8; ++i)
        out.push_back(0); // sequence number and checksum
    out.push_back(static_cast<uint8_t>(spec.lacing.size()));
    out.insert(out.end(), spec.lacing.begin(), spec.lacing.end());
    uint32_t body = 0;
    for (uint8_t l : spec.lacing)
        body += l;
    for (uint32_t i = 0; i < body; ++i)
        out.push_back(static_cast<uint8_t>(spec.fill + i));
}

// Lacing of one packet of n bytes (ending with a value below 255).
inline std::vector<uint8_t> lacingFor(uint32_t n)
{
    std::vector<uint8_t> lacing(n / 255, 255);
    lacing.push_back(static_cast<uint8_t>(n % 255));
    return lacing;
}

}}}}}
