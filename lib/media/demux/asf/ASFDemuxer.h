// Reads the header of an ASF (Windows Media) file: the tags into a track
// record with the best embedded picture as a cover locator, the audio
// stream's format, the play duration and preroll, the packet geometry and
// where the data packets lie, and flags that tell whether the file can be
// played at all. The WMA player reads a file's header with it before it
// reads the packets; the file-system player's tag reading uses it alone.
// Texts are read into the caller's text buffer, so the demuxer allocates
// nothing for them; pictures are never read, only located.
#pragma once

#include <cstdint>
#include <string>

#include "common/types/BufferDescriptor.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace media { namespace demux { namespace asf {

class ASFObjectIterator;

// The audio stream's format (WAVEFORMATEX and the WMA codec data).
struct ASFStreamInfo {
    uint8_t m_StreamNumber = 0;
    uint16_t m_FormatTag = 0;
    uint16_t m_Channels = 0;
    uint32_t m_SampleRate = 0;
    uint32_t m_AvgBytesPerSecond = 0;
    uint16_t m_BlockAlign = 0;
    uint16_t m_BitsPerSample = 0;
    uint32_t m_SamplesPerBlock = 0;
    uint16_t m_EncodeOptions = 0;
    uint16_t m_AdvancedEncodeOptions = 0;
    uint32_t m_SuperBlockAlign = 0;
    uint32_t m_AdvancedEncodeOptions2 = 0;
    uint32_t m_ChannelMask = 0;
};

// Where the data packets lie and how large they are; the packet reader is
// built from it.
struct ASFDataDescription {
    int64_t m_DataStart = 0;
    int64_t m_DataLength = 0;
    bool m_Broadcast = false;
    uint32_t m_MinPacketSize = 0;
    uint32_t m_MaxPacketSize = 0;
};

class ASFDemuxer {
public:
    enum Flags : uint16_t {
        f_FileProperties = 0x01,
        f_AudioStream = 0x02,
        f_DataObject = 0x04,
        f_ContentEncryption = 0x08,
        f_EncryptedStream = 0x10,
        f_VideoStream = 0x20,
    };

    explicit ASFDemuxer(qrn::common::types::BufferDescriptor<char> textBuffer);

    // Walks the whole file; throws only what the reads throw (FormatError
    // when the file is shorter than its objects say, IOError).
    void readMetadata(ASFObjectIterator& file);

    const TrackMetadata& getMetadata() const { return m_Metadata; }
    const ASFDataDescription& getDataDescription() const { return m_Data; }
    const ASFStreamInfo& getStream() const { return m_Stream; }
    // Play duration less the preroll, ms.
    uint32_t getDuration() const { return m_Duration; }
    uint32_t getPreroll() const { return m_Preroll; }
    uint16_t getFlags() const { return m_Flags; }

private:
    void dispatch(ASFObjectIterator& object);
    void readFileProperties(ASFObjectIterator& object);
    void readStreamProperties(ASFObjectIterator& object);
    void readContentDescription(ASFObjectIterator& object);
    void readExtendedContentDescription(ASFObjectIterator& object);
    void readMetadataObject(ASFObjectIterator& object);
    void applyAttribute(ASFObjectIterator& object, uint16_t type, uint32_t length, const std::string& name);
    void readPicture(ASFObjectIterator& object, uint32_t length);
    // A UTF-16LE text of `length` bytes as UTF-8, at most half the text
    // buffer's size in code units; empty when the payload ends first.
    std::string readText(ASFObjectIterator& object, uint32_t length);

    TrackMetadata m_Metadata;
    ASFDataDescription m_Data;
    ASFStreamInfo m_Stream;
    uint32_t m_Duration = 0;
    uint32_t m_Preroll = 0;
    uint16_t m_Flags = 0;
    qrn::common::types::BufferDescriptor<char> m_TextBuffer;
};

}}}}
