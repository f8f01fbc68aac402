// Parses an MP4/M4A file for the MP4 player and the file-system player's tag
// reading: the iTunes-style metadata list and an embedded ID3v2 tag into the
// tag record, the embedded cover as a cover locator, and the first complete
// sound track with its time scale, decoder configuration (object type and
// AudioSpecificConfig) and the positions of its sample tables.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace media { namespace demux {
class StringDecoder;
namespace mp4 {

class MP4BoxIterator;

class MP4Demuxer {
public:
    static constexpr uint16_t FOUND_STSC = 0x01;
    static constexpr uint16_t FOUND_STSZ = 0x02;
    static constexpr uint16_t FOUND_STCO = 0x04;
    static constexpr uint16_t FOUND_ESDS = 0x08;
    static constexpr uint16_t FOUND_STTS = 0x10;
    static constexpr uint16_t FOUND_MDHD = 0x20;
    static constexpr uint16_t FOUND_ALL = 0x3F;
    static constexpr uint32_t ES_BYTES = 256;

    // A table's place in the file: position of its first entry and count.
    struct Table {
        int64_t m_Position = 0;
        uint32_t m_Count = 0;
    };

    // `decoder` reads an embedded ID3v2 tag; `textBuffer` is scratch memory
    // for text items, which are cut to its size. Neither is owned.
    MP4Demuxer(StringDecoder* decoder, qrn::common::types::BufferDescriptor<char> textBuffer);

    // Parses the whole file; read errors (IOError) pass to the caller.
    void readMetadata(MP4BoxIterator& file);

    bool hasSoundTrack() const;
    bool hasTags() const { return m_Tags.getTagState() != 0; }
    bool isProtected() const { return m_Protected != 0; }

    const TrackMetadata& getMetadata() const { return m_Tags; }
    const Table& getSampleToChunk() const { return m_Stsc; }
    const Table& getSampleSizes() const { return m_Stsz; }
    uint32_t getFixedSampleSize() const { return m_FixedSampleSize; }
    const Table& getChunkOffsets() const { return m_Stco; }
    uint32_t getChunkOffsetSize() const { return m_ChunkOffsetSize; }
    const Table& getTimeToSample() const { return m_Stts; }
    int32_t getTimeScale() const { return m_TimeScale; }
    const uint8_t* getDecoderConfig() const { return m_DecoderConfig; }
    uint32_t getDecoderConfigLength() const { return m_DecoderConfigLength; }
    uint8_t getObjectType() const { return m_ObjectType; }
    uint8_t getStreamType() const { return m_StreamType; }
    uint16_t getFoundFlags() const { return m_Found; }

private:
    void readMovie(MP4BoxIterator& moov);
    void readTrack(MP4BoxIterator& trak);
    void readSampleEntries(MP4BoxIterator& stsd);
    void readEsds(MP4BoxIterator& esds);
    void parseEsDescriptor();
    void readTable(MP4BoxIterator& box, Table& table, uint32_t entryBytes, uint16_t flag);
    void readMetadataBox(MP4BoxIterator& box);
    // The first 'data' child of an item, its payload after `skip` bytes; false
    // when the item has none.
    bool findData(const MP4BoxIterator& item, MP4BoxIterator& data, int64_t skip);
    std::string readTextItem(const MP4BoxIterator& item);
    void readGenre(const MP4BoxIterator& item);
    void readTrackNumber(const MP4BoxIterator& item);
    void readCover(const MP4BoxIterator& item);
    void readId3(MP4BoxIterator& box);

    TrackMetadata m_Tags;
    Table m_Stsc;
    Table m_Stsz;
    uint32_t m_FixedSampleSize = 0;
    Table m_Stco;
    uint32_t m_ChunkOffsetSize = 4;
    int32_t m_EsBytes = 0;
    uint8_t m_Es[ES_BYTES] = {};
    const uint8_t* m_DecoderConfig = nullptr;
    uint32_t m_DecoderConfigLength = 0;
    uint8_t m_ObjectType = 0;
    uint8_t m_StreamType = 0;
    Table m_Stts;
    int32_t m_TimeScale = 0;
    StringDecoder* m_StringDecoder;
    uint16_t m_Found = 0;
    uint8_t m_Protected = 0;
    uint32_t m_HandlerType = 0;
    qrn::common::types::BufferDescriptor<char> m_TextBuffer;
};

}}}}
