// Parses the data packets of an ASF file and hands out the payload bytes of
// every stream in fragments (a payload, a sub-payload of a compressed
// payload, or a piece of one at most the maximum fragment size), with the
// payload's stream, media-object offset and presentation time and the
// packet's position and duration. Positions by file offset, or near a
// presentation time on files of fixed-size packets. The WMA player's
// read-ahead calls it on the decoder's worker; the player moves it only
// while the read-ahead is idle. The reader reads packet and payload headers
// itself; the consumer reads a fragment's bytes through its sequence.
#pragma once

#include <cstdint>

#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/asf/ASFDemuxer.h"

namespace qrn { namespace media { namespace demux {

class Reader;

namespace asf {

class ASFPacketReader {
public:
    enum Result : int32_t { r_Fragment = 0, r_End = 1, r_Malformed = 2 };

    // Presentation times run from the preroll to preroll + duration.
    ASFPacketReader(Reader* file, const ASFDataDescription& data, uint32_t durationMs, uint32_t prerollMs = 0);

    // Fragments are at most n bytes (0: no limit).
    void setMaxChunk(uint32_t n) { m_MaxFragment = n; }
    // Fixed-size packets and a known duration.
    bool isSeekable() const;
    uint32_t getDuration() const { return m_Duration; }

    // A Result: r_Fragment when the next fragment is ready, r_End when the
    // data ends (a short read), r_Malformed for a broken packet. IOError of
    // the file passes through.
    int32_t nextFragment();

    // After r_Fragment: the fragment (its remaining bytes are its size) and
    // what it belongs to.
    SequentialReader& getFragment() { return m_Fragment; }
    bool isFirstFragment() const { return m_FirstFragment; }
    uint8_t getStreamNumber() const { return m_StreamNumber; }
    uint32_t getOffsetIntoMediaObject() const { return m_ObjectOffset; }
    uint32_t getPresentationTime() const { return m_PresentationTime; }
    int64_t getPacketStart() const { return m_PacketStart; }
    uint16_t getPacketDuration() const { return m_PacketDuration; }

    // The next packet starts at the file position (kept inside the data).
    void seekToOffset(int64_t position);
    // Positions near the packet that holds the presentation time (ms, the
    // preroll included); only for seekable files.
    void seekByTime(uint32_t timeMs);

    ASFPacketReader(const ASFPacketReader&) = delete;
    ASFPacketReader& operator=(const ASFPacketReader&) = delete;

private:
    int32_t readPacketHeader();
    int32_t readPayloadHeader();

    Reader* m_File;
    SequentialReader m_Source;
    ASFDataDescription m_Data;
    uint32_t m_Duration;
    uint32_t m_Preroll;
    uint32_t m_MaxFragment = 0;

    int64_t m_PacketStart;
    uint8_t m_LengthTypeFlags = 0;
    uint8_t m_PropertyFlags = 0;
    uint32_t m_PacketLength = 0;
    uint32_t m_PaddingLength = 0;
    uint32_t m_SendTime = 0;
    uint16_t m_PacketDuration = 0;
    uint8_t m_PayloadFlags = 0;
    uint32_t m_PayloadsLeft = 0;
    SequentialReader m_PayloadArea;

    uint8_t m_StreamNumber = 0;
    uint32_t m_ObjectOffset = 0;
    uint32_t m_PresentationTime = 0;
    bool m_Compressed = false;
    uint8_t m_TimeDelta = 0;
    bool m_PayloadPending = false;
    SequentialReader m_PayloadData;

    SequentialReader m_FragmentSource;
    SequentialReader m_Fragment;
    bool m_FirstFragment = false;
};

}}}}
