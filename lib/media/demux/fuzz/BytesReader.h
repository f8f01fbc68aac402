// A Reader over the fuzzer's input that delivers short counts (at most 61
// bytes a read), so that the readers' refill paths run on every input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux {

class BytesReader : public Reader {
public:
    BytesReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    uint32_t read(int64_t position, void* buffer, uint32_t length) override
    {
        if (position < 0 || static_cast<size_t>(position) >= m_Size)
            return 0;
        size_t n = std::min<size_t>({length, m_Size - static_cast<size_t>(position), 61});
        std::memcpy(buffer, m_Data + position, n);
        return static_cast<uint32_t>(n);
    }
    int64_t getSize() override { return static_cast<int64_t>(m_Size); }
    bool describe(LocatorBuilder& builder) override
    {
        builder.reset("");
        return true;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
};

}}}
