// The page header of the Ogg page being read and the record of one Ogg packet
// (or the part of a long packet read so far). The depacketizer fills both;
// the Vorbis tag reader and packet provider consume the packet's bytes and
// use its page list to tell where in the file a byte lies.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"

namespace qrn { namespace media { namespace demux { namespace ogg {

struct OggPage {
    enum State { Searching = 0, SegmentTablePending = 1, InBody = 2 };

    int32_t m_State = Searching;
    int64_t m_GranulePosition = 0;
    uint64_t m_PagePosition = 0;
    uint32_t m_BodyConsumed = 0;
    uint32_t m_Serial = 0;
    bool m_SerialKnown = false;
    uint8_t m_Flags = 0;
    uint8_t m_Lacing[255] = {};
    uint8_t m_SegmentCount = 0;
    uint8_t m_NextSegment = 0;
};

// One page that bytes of a packet come from.
struct OggPacketPage {
    int64_t m_GranulePosition;
    uint64_t m_PagePosition;
    uint32_t m_BodyOffset;   // page body bytes before the packet's first byte on it
    uint32_t m_PacketOffset; // packet bytes (from m_Data's start) before this page
};

struct OggPacket {
    static constexpr uint8_t FlagContinued = 0x01;
    static constexpr uint8_t FlagFirstPage = 0x02;
    static constexpr uint8_t FlagLastPage = 0x04;
    static constexpr uint32_t MaxPages = 3;

    qrn::common::types::BufferDescriptor<uint8_t> m_Data;
    uint32_t m_HeldBytes = 0;
    OggPacketPage m_Pages[MaxPages] = {};
    uint32_t m_PageCount = 0;
    uint32_t m_PacketNumber = 0;
    uint8_t m_Flags = 0;
    bool m_IsComplete = false;

    void clear()
    {
        m_Data = qrn::common::types::BufferDescriptor<uint8_t>();
        m_HeldBytes = 0;
        m_PageCount = 0;
        m_Flags = 0;
        m_IsComplete = false;
    }

    // Bytes of m_Data consumed since the depacketizer returned.
    uint32_t consumedBytes() const { return m_HeldBytes - m_Data.getSize(); }

    // Where the first unconsumed byte lies: the position of its page and its
    // offset within that page's body. False when the packet has no pages.
    bool locateFirstUnconsumed(uint64_t& pagePosition, uint32_t& bodyOffset) const;
};

}}}}
