// Writes 16-bit PCM into a RIFF WAVE file. The header is written when the
// file is opened (sizes 0) and brought up to date once when it is closed,
// which the audio service does at its end and on SIGTERM; a program killed
// outright leaves a valid file of what its last header says. Each append is
// one positioned write, no seeks or buffer flushes: the audio service
// appends a block about every 24 ms of audio, and many times faster when
// it is not paced.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace tools { namespace audiosvc {

class WavFileWriter {
public:
    WavFileWriter(uint32_t sampleRate, uint16_t channels);
    ~WavFileWriter();

    // Creates (or truncates) the file and writes an empty header.
    bool open(const std::string& path);
    // Appends interleaved little-endian samples; whole frames only.
    bool append(const void* data, uint32_t bytes);
    // Writes the header with the sizes of all samples appended, then closes
    // the file; false when that header could not be written.
    bool close();

    uint64_t getDataBytes() const { return m_DataBytes; }

    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

private:
    bool writeHeader();
    bool writeAt(const void* data, size_t bytes, uint64_t offset);

    int m_Fd;
    uint32_t m_SampleRate;
    uint16_t m_Channels;
    uint64_t m_DataBytes;
};

}}}
