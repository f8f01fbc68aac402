// Feeds the Vorbis player with complete audio packets. During play it runs
// on the decoder's worker: it reads packets through its own Vorbis header
// parser and that parser's depacketizer straight into a ring of packet
// memory and queues them in 128 containers, which the player takes on the
// decoder thread. While the player opens the file it runs synchronously. It
// also reads the setup header into the decoder's vorbis_info, finds the last
// granule position of the file and repositions itself for seeks.
#pragma once

#include <tremor/ivorbiscodec.h>

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/decoder/BackgroundDataProvider.h"
#include "lib/media/decoder/vorbis/AudioPacketAccessor.h"
#include "lib/media/demux/ogg/VorbisMetadataParser.h"

namespace qrn { namespace media { namespace demux {
class Reader;
}}}

namespace qrn { namespace media { namespace decoder { namespace vorbis {

class PacketProvider : public BackgroundDataProvider {
public:
    static constexpr uint32_t QueueSize = 128;

    PacketProvider(qrn::media::demux::Reader* file, uint8_t* ring, uint32_t ringSize,
                   qrn::common::types::BufferDescriptor<char> textBuffer,
                   qrn::media::common::Loggable* owner);
    ~PacketProvider() override;

    // Reads the headers, the setup header and the last granule (synchronous
    // mode only). IOError passes through.
    bool parseMetadata();
    // The next queued container, or null when nothing more comes.
    PacketContainer* getNextPacket();
    void releaseAudioPacket();
    // Moves production to a file offset (a page start or before one).
    bool seekTo(int64_t offset);

    int64_t getFirstPacketNumber();
    vorbis_info* getVorbisInfo() { return &m_VorbisInfo; }
    bool isUsable();
    void markUnusable();
    const qrn::media::demux::ogg::VorbisMetadataParser& getParser() const { return m_Parser; }
    int64_t getLastGranule() const { return m_LastGranule; }
    uint64_t getFileSize() const { return m_Parser.getFileSize(); }
    uint64_t getLogicalPosition();
    uint32_t getUsedRingBytes();
    uint32_t getRingSize() const { return m_RingSize; }
    bool canProduce();

protected:
    bool isFinished() override;
    uint32_t getFillLevel() override;
    bool canProcess() override;
    int32_t process() override { return bufferDataStep(); }

private:
    struct Queue {
        PacketContainer m_Slots[QueueSize];
        uint16_t m_Write = 0;
        uint16_t m_Read = 0;
        bool hasFreeSlots() const { return uint16_t(m_Write - m_Read) < QueueSize; }
        bool hasFilledSlots() const { return m_Write != m_Read; }
        PacketContainer& writeSlot() { return m_Slots[m_Write % QueueSize]; }
        PacketContainer& readSlot() { return m_Slots[m_Read % QueueSize]; }
    };

    int32_t bufferDataStep();
    qrn::common::types::BufferDescriptor<uint8_t> getPacketBuffer();
    bool processAudioPacket(qrn::media::demux::ogg::OggPacket& packet);
    bool readSetupHeader(qrn::media::demux::ogg::OggPacket& packet);
    void storePacket(const qrn::media::demux::ogg::OggPacket& packet);
    void commitWriteContainer();
    bool appendPacket(const qrn::media::demux::ogg::OggPacket& packet);
    void reposition(uint64_t offset);
    uint32_t usedBytes() const;
    bool anyLive();
    bool isUsableLocked() const { return m_Parser.isValid(); }

    qrn::media::demux::Reader* m_FileReader;
    qrn::media::demux::ogg::VorbisMetadataParser m_Parser;
    uint8_t* m_Ring;
    uint32_t m_RingSize;
    uint8_t* m_WritePointer;
    uint8_t* m_LiveStart;
    uint32_t m_AveragePacketSize;
    int64_t m_SeekTarget;
    int64_t m_FirstPacketNumber;
    Queue m_PacketQueue;
    AudioPacketAccessor m_WriteAccessor;
    uint32_t m_CommitThreshold;
    qrn::media::demux::ogg::OggPacket m_PendingPacket;
    vorbis_info m_VorbisInfo;
    bool m_HasPending;
    // The depacketizer's logical position as of the producer's last step:
    // the depacketizer itself is read without the mutex.
    uint64_t m_LogicalPosition = 0;
    int64_t m_LastGranule;
    qrn::media::common::Loggable* m_Owner;
};

}}}}
