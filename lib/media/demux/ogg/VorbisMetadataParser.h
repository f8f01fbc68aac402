// Reads the identification and comment headers of an Ogg Vorbis file: the
// stream values the Vorbis player needs and the tag record, with cover
// locators for pictures in COVERART and METADATA_BLOCK_PICTURE fields. It
// reads in chunks of at most 4096 bytes and never holds a whole comment
// header: long fields are skipped in the file, very long ones jumped over.
// Tag reading builds one per file; the Vorbis packet provider embeds one and
// reads on through its depacketizer.
#pragma once

#include <cstdint>
#include <string>

#include "common/types/BufferDescriptor.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/ogg/OggDepacketizer.h"

namespace qrn { namespace media { namespace demux {

class Reader;

namespace ogg {

class VorbisMetadataParser {
public:
    static constexpr uint32_t ChunkSize = 4096;
    // Fields reaching this far beyond the chunk are jumped over in the file.
    static constexpr uint32_t JumpThreshold = 3670016;

    VorbisMetadataParser(Reader* file, qrn::common::types::BufferDescriptor<char> textBuffer);
    VorbisMetadataParser(const VorbisMetadataParser&) = delete;
    VorbisMetadataParser& operator=(const VorbisMetadataParser&) = delete;

    // Reads from `position` on (the depacketizer starts over there).
    void setPosition(uint64_t position);
    // Reads both headers; returns whether the stream looks like Vorbis.
    // FormatError and IOError pass through.
    bool parse();

    bool isValid() const { return m_Valid; }
    void invalidate() { m_Valid = false; }
    const TrackMetadata& getMetadata() const { return m_Tags; }
    OggDepacketizer& getDepacketizer() { return m_Depacketizer; }
    uint64_t getFileSize() const { return m_FileSize; }

    uint32_t getVersion() const { return m_Version; }
    uint8_t getChannels() const { return m_Channels; }
    uint32_t getSampleRate() const { return m_SampleRate; }
    uint32_t getBitRateMaximum() const { return m_BitRateMaximum; }
    uint32_t getBitRateNominal() const { return m_BitRateNominal; }
    uint32_t getBitRateMinimum() const { return m_BitRateMinimum; }
    uint16_t getBlockSize0() const { return m_BlockSize0; }
    uint16_t getBlockSize1() const { return m_BlockSize1; }

private:
    struct Picture {
        std::string mimeType;
        std::string reference;
        int32_t kind;
        uint32_t base64Length;
        uint64_t pagePosition;
        uint32_t offset;
        uint32_t headerSkip;
    };

    // A picture field is offered once it is known to end inside the
    // comment packet: at once when the chunk holds it, after its skip when
    // that ends inside the packet, and after a jump when the packet ends at
    // or after the field's estimated end on a header page.
    void keepPicture(const Picture& picture);
    void offerPending();
    void checkJumpedPicture();

    bool checkCommonHeader(OggPacket& packet);
    void parseIdentification(qrn::common::types::BufferDescriptor<uint8_t>& data);
    void parseCommentStart(OggPacket& packet);
    void processFields(OggPacket& packet);
    void processTag(OggPacket& packet, uint32_t length);
    bool readPictureBlock(const OggPacket& packet, uint32_t length, Picture& picture);
    void offerPicture(const Picture& picture);

    Reader* m_File;
    SequentialReader m_Sequence;
    OggDepacketizer m_Depacketizer;
    uint64_t m_FileSize;
    TrackMetadata m_Tags;
    bool m_Valid;
    uint32_t m_Version;
    uint8_t m_Channels;
    uint32_t m_SampleRate;
    uint32_t m_BitRateMaximum;
    uint32_t m_BitRateNominal;
    uint32_t m_BitRateMinimum;
    uint16_t m_BlockSize0;
    uint16_t m_BlockSize1;
    uint32_t m_CommentCount;
    uint32_t m_CommentIndex;
    uint32_t m_SkipPending;
    Picture m_PendingPicture;
    bool m_HavePendingPicture = false;
    // After a jump: the earliest file position at which the field can end.
    uint64_t m_JumpedFieldEnd = 0;
    bool m_Jumped = false;
    qrn::common::types::BufferDescriptor<char> m_TextBuffer;
};

} // namespace ogg
}}}
