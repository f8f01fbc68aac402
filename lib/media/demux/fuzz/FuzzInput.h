// What the reader fuzz targets share: a Reader over the fuzz input that
// delivers short counts (at most 61 bytes a read), so that every caller's
// read loop is exercised, and a string decoder that passes bytes through.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/StringDecoder.h"

namespace qrn { namespace media { namespace demux { namespace fuzz {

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

// True unless the cover locator is a range ("F/r:offset:length:...") that
// reaches beyond an input of `size` bytes.
inline bool coverInside(const std::string& cover, size_t size)
{
    if (cover.compare(0, 4, "F/r:") != 0)
        return true;
    char* end = nullptr;
    const unsigned long long offset = std::strtoull(cover.c_str() + 4, &end, 16);
    const unsigned long long length = std::strtoull(end + 1, nullptr, 16);
    return offset + length <= size;
}

class PassThroughDecoder : public StringDecoder {
public:
    std::string decode(const char* bytes, uint32_t length) override { return std::string(bytes, length); }
    void setLanguage(const std::string&) override {}
    void onLanguageChanged() override {}
};

}}}}
