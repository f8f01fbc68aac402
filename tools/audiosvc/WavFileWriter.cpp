/*
 * Writes PCM behind a 44-byte header, at offsets computed from m_DataBytes instead of a file
 * position. open() writes a header for zero bytes, append() places each block after the last, and
 * close(), which the destructor also calls, rewrites the header at offset 0 with the final count.
 */
#include "tools/audiosvc/WavFileWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qrn { namespace tools { namespace audiosvc {

namespace {

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Low byte first on any host, as RIFF needs: 48000 (0xBB80) becomes 80 BB 00 00.
void put32(uint8_t* p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// The RIFF sizes are 32-bit; a longer recording keeps the largest valid size.
const uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - 36;
const uint64_t HEADER_BYTES = 44;

}

WavFileWriter::WavFileWriter(uint32_t sampleRate, uint16_t channels)
    : m_Fd(-1), m_SampleRate(sampleRate), m_Channels(channels), m_DataBytes(0)
{
}

WavFileWriter::~WavFileWriter()
{
    close();
}

bool WavFileWriter::open(const std::string& path)
{
    close();
    m_Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_DataBytes = 0;
    return m_Fd >= 0 && writeHeader();
}

bool WavFileWriter::append(const void* data, uint32_t bytes)
{
    if (m_Fd < 0 || !writeAt(data, bytes, HEADER_BYTES + m_DataBytes)) {
        return false;
    }
    // Counted only after a complete write, so the next append overwrites a block that failed
    // halfway.
    m_DataBytes += bytes;
    return true;
}

bool WavFileWriter::close()
{
    if (m_Fd < 0) {
        return true;
    }
    const bool written = writeHeader();
    ::close(m_Fd);
    m_Fd = -1;
    return written;
}

bool WavFileWriter::writeHeader()
{
    uint32_t data = static_cast<uint32_t>(m_DataBytes < MAX_DATA_BYTES ? m_DataBytes : MAX_DATA_BYTES);
    uint16_t blockAlign = static_cast<uint16_t>(m_Channels * 2);
    uint8_t h[HEADER_BYTES];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes, hence 44 - 8 = 36 plus the samples; the cap on
    // data keeps this sum within 32 bits.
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
    return writeAt(h, sizeof h, 0);
}

bool WavFileWriter::writeAt(const void* data, size_t bytes, uint64_t offset)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        ssize_t n = ::pwrite(m_Fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // pwrite may take only part of the block; the loop goes on with the rest.
        p += n;
        bytes -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}}}
