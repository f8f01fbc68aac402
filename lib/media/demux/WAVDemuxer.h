// Reads a RIFF WAVE file: the format chunk that the simple PCM player needs,
// the position and size of the audio data, the fact chunk, and the INFO
// title and artist as tags. Only chunk headers and the small chunks are
// read; the audio data is never touched. Used by the simple player and the
// file-system player's tag reading.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace media { namespace demux {

class RIFFChunkIterator;

class WAVDemuxer {
public:
    static constexpr uint16_t FLAG_FORMAT = 0x1;
    static constexpr uint16_t FLAG_FACT = 0x2;
    static constexpr uint16_t FLAG_DATA = 0x4;
    static constexpr uint32_t EXTENSION_BYTES = 128;
    static constexpr uint32_t FACT_EXTRA_BYTES = 32;

    // The "fmt " chunk as kept.
    struct Format {
        uint16_t m_FormatTag = 0;
        uint16_t m_Channels = 0;
        uint32_t m_SampleRate = 0;
        uint32_t m_AvgBytesPerSecond = 0;
        uint16_t m_BlockAlign = 0;
        uint16_t m_BitsPerSample = 0; // 0 when the chunk has fewer than 16 bytes
        uint32_t m_ExtensionLength = 0;
        uint8_t m_Extension[EXTENSION_BYTES] = {};
    };

    struct Fact {
        uint32_t m_SampleCount = 0;
        uint32_t m_ExtraLength = 0;
        uint8_t m_Extra[FACT_EXTRA_BYTES] = {};
    };

    // `textBuffer` is scratch memory for the INFO texts (not owned); a text
    // is cut to its size.
    explicit WAVDemuxer(qrn::common::types::BufferDescriptor<char> textBuffer);

    // Parses the file the iterator walks (the whole file). FormatError of a
    // chunk header past the end of the file passes to the caller; what was
    // read before stays.
    void read(RIFFChunkIterator& file);

    // Format and data found.
    bool isValid() const { return (m_Flags & (FLAG_FORMAT | FLAG_DATA)) == (FLAG_FORMAT | FLAG_DATA); }
    bool hasTags() const { return m_Tags.getTagState() != 0; }
    uint16_t getFlags() const { return m_Flags; }
    const Format& getFormat() const { return m_Format; }
    const Fact& getFact() const { return m_Fact; }
    const TrackMetadata& getMetadata() const { return m_Tags; }
    uint64_t getDataOffset() const { return m_DataOffset; }
    uint64_t getDataSize() const { return m_DataSize; }

private:
    void readFormat(RIFFChunkIterator& chunk);
    void readFact(RIFFChunkIterator& chunk);
    void readInfoList(RIFFChunkIterator& chunk);
    std::string readText(RIFFChunkIterator& chunk);

    uint16_t m_Flags = 0;
    Format m_Format;
    Fact m_Fact;
    TrackMetadata m_Tags;
    uint64_t m_DataOffset = 0;
    uint64_t m_DataSize = 0;
    qrn::common::types::BufferDescriptor<char> m_TextBuffer;
};

}}}
