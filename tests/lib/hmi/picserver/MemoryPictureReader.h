// A picture reader over bytes in memory, for tests and fuzz targets: any id
// opens the bytes (unless opening is set to fail); it counts the reads and
// can cut every read to a maximum chunk.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/hmi/picserver/IPictureReader.h"

namespace qrn { namespace test {

class MemoryPictureReader : public hmi::picserver::IPictureReader {
public:
    explicit MemoryPictureReader(std::string bytes = std::string(), int type = 0)
        : m_Bytes(std::move(bytes)), m_Type(type)
    {
    }

    // Neither the position nor the open state changes; call reset() or open() to read the new
    // bytes from the start.
    void setBytes(std::string bytes) { m_Bytes = std::move(bytes); }
    void setChunk(unsigned chunk) { m_Chunk = chunk; }
    void setOpenFails(bool fails) { m_OpenFails = fails; }

    using IPictureReader::open;
    bool available() override { return true; }
    bool open(std::string id) override
    {
        // A failing open still rewinds, records the id and counts, and it closes a reader that was
        // open.
        m_Open = !m_OpenFails;
        m_Position = 0;
        m_LastId = id;
        ++opens;
        return m_Open;
    }
    bool close() override
    {
        // The result tells whether the reader was open, so a second close returns false but is
        // counted too.
        bool was = m_Open;
        m_Open = false;
        ++closes;
        return was;
    }
    int getImageType() override { return m_Type; }
    unsigned read(void* dst, unsigned n) override
    {
        ++reads;
        // Recorded before the checks, so reads that return nothing are listed as well.
        requested.push_back(n);
        if (!m_Open || m_Position >= m_Bytes.size()) {
            return 0;
        }
        // The smallest of request, rest and chunk wins: at position 443 of 1000 bytes, a request
        // for 1000 gives 557, or 50 with a chunk of 50.
        size_t count = std::min<size_t>({n, m_Bytes.size() - m_Position, m_Chunk});
        std::memcpy(dst, m_Bytes.data() + m_Position, count);
        m_Position += count;
        return static_cast<unsigned>(count);
    }
    unsigned skip(unsigned n) override
    {
        if (!m_Open) {
            return 0;
        }
        // The inner min keeps the subtraction from wrapping when setBytes() left the position
        // beyond shorter bytes. The chunk does not limit a skip.
        size_t count = std::min<size_t>(n, m_Bytes.size() - std::min(m_Position, m_Bytes.size()));
        m_Position += count;
        return static_cast<unsigned>(count);
    }
    bool reset() override
    {
        m_Position = 0;
        return m_Open;
    }
    bool isOpen() const { return m_Open; }
    const std::string& lastId() const { return m_LastId; }

    int opens = 0;
    int closes = 0;
    int reads = 0;
    std::vector<unsigned> requested;

private:
    std::string m_Bytes;
    int m_Type;
    size_t m_Position = 0;
    // The largest size_t, so reads are not cut until setChunk() is called.
    size_t m_Chunk = static_cast<size_t>(-1);
    bool m_Open = false;
    bool m_OpenFails = false;
    std::string m_LastId;
};

}}
