#include "tools/audiosvc/WavFileWriter.h"

#include <cstring>

namespace qrn { namespace tools { namespace audiosvc {

namespace {

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// The RIFF sizes are 32-bit; a longer recording keeps the largest valid size.
const uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - 36;

}

WavFileWriter::WavFileWriter(uint32_t sampleRate, uint16_t channels)
    : m_File(nullptr), m_SampleRate(sampleRate), m_Channels(channels), m_DataBytes(0)
{
}

WavFileWriter::~WavFileWriter()
{
    close();
}

bool WavFileWriter::open(const std::string& path)
{
    close();
    m_File = std::fopen(path.c_str(), "wb");
    m_DataBytes = 0;
    return m_File != nullptr && writeHeader();
}

bool WavFileWriter::append(const void* data, uint32_t bytes)
{
    if (m_File == nullptr) {
        return false;
    }
    if (std::fseek(m_File, 0, SEEK_END) != 0 || std::fwrite(data, 1, bytes, m_File) != bytes) {
        return false;
    }
    m_DataBytes += bytes;
    return writeHeader();
}

void WavFileWriter::close()
{
    if (m_File != nullptr) {
        std::fclose(m_File);
        m_File = nullptr;
    }
}

bool WavFileWriter::writeHeader()
{
    uint32_t data = static_cast<uint32_t>(m_DataBytes < MAX_DATA_BYTES ? m_DataBytes : MAX_DATA_BYTES);
    uint16_t blockAlign = static_cast<uint16_t>(m_Channels * 2);
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, m_Channels);
    put32(h + 24, m_SampleRate);
    put32(h + 28, m_SampleRate * blockAlign);
    put16(h + 32, blockAlign);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    return std::fseek(m_File, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, m_File) == sizeof h &&
           std::fflush(m_File) == 0;
}

}}}
