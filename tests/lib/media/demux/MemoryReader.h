// A Reader over bytes in memory for the reader and tag tests: counts its
// reads, can cut every read to a chunk size (short reads), and describes
// itself as the start of a file.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux { namespace test {

class MemoryReader : public Reader {
public:
    explicit MemoryReader(std::vector<uint8_t> data, uint32_t chunk = 0xFFFFFFFFu)
        : m_Data(std::move(data)), m_Chunk(chunk)
    {
    }

    uint32_t read(int64_t position, void* buffer, uint32_t length) override
    {
        ++m_Reads;
        if (position < 0 || static_cast<uint64_t>(position) >= m_Data.size())
            return 0;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(
            std::min(length, m_Chunk), m_Data.size() - static_cast<uint64_t>(position)));
        std::memcpy(buffer, m_Data.data() + position, n);
        return n;
    }
    int64_t getSize() override { return static_cast<int64_t>(m_Data.size()); }
    bool describe(LocatorBuilder& builder) override
    {
        builder.reset("");
        return true;
    }

    std::vector<uint8_t> m_Data;
    uint32_t m_Chunk;
    int m_Reads = 0;
};

}}}}
