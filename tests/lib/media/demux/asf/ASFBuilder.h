// Builds ASF files byte by byte for the reader tests: objects with their
// GUID and size, the header objects the demuxer reads, and data packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/media/demux/asf/ASFGuids.h"

namespace qrn { namespace media { namespace demux { namespace asf { namespace test {

// A byte vector whose methods append and return the object, so that a structure is written as one
// chain in file order. It adds no members to the vector, so it can be passed or copied as a plain
// vector without loss.
struct Bytes : std::vector<uint8_t> {
    Bytes& u8(uint32_t v) { push_back(static_cast<uint8_t>(v)); return *this; }
    // Wider values are built from the narrower ones with the low part first, which makes them
    // little-endian: u16(0x1234) appends 34 12. Bits above the width are cut off.
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Bytes& guid(const ASFGuid& g) { insert(end(), g.m_Bytes, g.m_Bytes + 16); return *this; }
    Bytes& add(const std::vector<uint8_t>& b) { insert(end(), b.begin(), b.end()); return *this; }
    Bytes& zeros(size_t n) { insert(end(), n, 0); return *this; }
    // ASCII as UTF-16LE, with a terminating 0 unit when asked.
    Bytes& utf16(const std::string& s, bool terminated = true)
    {
        for (unsigned char c : s)
            u16(c);
        return terminated ? u16(0) : *this;
    }
};

inline Bytes utf16(const std::string& s, bool terminated = true) { return Bytes().utf16(s, terminated); }

// An object; `size` replaces the true size when not ~0.
inline Bytes object(const ASFGuid& g, const Bytes& payload, uint64_t size = ~0ull)
{
    // The size field counts the whole object, including the 16 bytes of GUID and the 8 of the size
    // itself; 6 bytes of payload give 30.
    return Bytes().guid(g).u64(size != ~0ull ? size : payload.size() + 24).add(payload);
}

inline Bytes header(const std::vector<Bytes>& children)
{
    Bytes p;
    // The number of child objects, then two reserved bytes with the fixed values 1 and 2.
    p.u32(static_cast<uint32_t>(children.size())).u8(1).u8(2);
    for (const Bytes& c : children)
        p.add(c);
    return object(ASF_Header_Object, p);
}

// The durations are in units of 100 ns but the preroll is in milliseconds. The one value serves as
// both play and send duration. The fields have fixed widths, so the object has the same length for
// any arguments, which the reader tests use to work out offsets.
inline Bytes fileProperties(uint64_t playDuration100ns, uint32_t prerollMs, uint32_t minPacket, uint32_t maxPacket,
                            uint32_t flags = 2)
{
    Bytes p;
    p.zeros(16).u64(0).u64(0).u64(0).u64(playDuration100ns).u64(playDuration100ns).u64(prerollMs).u32(flags)
        .u32(minPacket).u32(maxPacket).u32(128000);
    return object(ASF_File_Properties_Object, p);
}

// An audio stream: WAVEFORMATEX with `extra` as its codec data;
// `declaredExtra` replaces the extra size field when not ~0.
inline Bytes audioStream(uint8_t number, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign,
                         const Bytes& extra, uint16_t streamFlags = 0, uint32_t declaredExtra = ~0u,
                         const ASFGuid& type = ASF_Audio_Media)
{
    Bytes w;
    // The fixed part is 18 bytes, ending in the size of the codec data. The average byte rate is
    // simply an eighth of the sample rate, 5512 for 44100.
    w.u16(tag).u16(channels).u32(rate).u32(rate / 8).u16(blockAlign).u16(16)
        .u16(declaredExtra != ~0u ? declaredExtra : static_cast<uint32_t>(extra.size())).add(extra);
    Bytes p;
    // The stream number sits in the low 7 bits of a 16-bit field, and streamFlags is combined with
    // it; 0x8000 marks the stream as encrypted. The type data length is the true one even when
    // declaredExtra is not.
    p.guid(type).zeros(16).u64(0).u32(static_cast<uint32_t>(w.size())).u32(0).u16(number | streamFlags).u32(0)
        .add(w);
    return object(ASF_Stream_Properties_Object, p);
}

// The 10 bytes of WMA standard codec data: samples per block, encode options and a last field of
// 0.
inline Bytes wmaStandardExtra(uint16_t encodeOptions = 0x1F)
{
    return Bytes().u32(2048).u16(encodeOptions).u32(0);
}

inline Bytes contentDescription(const Bytes& title, const Bytes& author, const Bytes& copyright,
                                const Bytes& description)
{
    Bytes p;
    // Five byte lengths come first, then the texts in the same order. The fifth length, for the
    // rating, is 0 and so has no text.
    p.u16(static_cast<uint32_t>(title.size())).u16(static_cast<uint32_t>(author.size()))
        .u16(static_cast<uint32_t>(copyright.size())).u16(static_cast<uint32_t>(description.size())).u16(0)
        .add(title).add(author).add(copyright).add(description);
    return object(ASF_Content_Description_Object, p);
}

// One tag for either kind of attribute list. The tests use type 0 for text, 1 for bytes and 3 for
// a 32-bit number; the value must already be encoded to suit, as its bytes are copied unchanged.
struct Attribute {
    std::string name;
    uint16_t type;
    Bytes value;
    uint16_t stream; // metadata objects only
};

inline Bytes extendedContent(const std::vector<Attribute>& attributes)
{
    Bytes p;
    p.u16(static_cast<uint32_t>(attributes.size()));
    for (const Attribute& a : attributes) {
        const Bytes name = utf16(a.name);
        // The name length is in bytes and includes the terminating 0 unit: "WM/Year" counts as 16.
        // The value length has only 16 bits here.
        p.u16(static_cast<uint32_t>(name.size())).add(name).u16(a.type).u16(static_cast<uint32_t>(a.value.size()))
            .add(a.value);
    }
    return object(ASF_Extended_Content_Description_Object, p);
}

inline Bytes metadataObject(const std::vector<Attribute>& attributes)
{
    Bytes p;
    p.u16(static_cast<uint32_t>(attributes.size()));
    for (const Attribute& a : attributes) {
        const Bytes name = utf16(a.name);
        // Unlike the extended content record, all fixed fields come first, the value length has 32
        // bits, and name and value follow together at the end.
        p.u16(0).u16(a.stream).u16(static_cast<uint32_t>(name.size())).u16(a.type)
            .u32(static_cast<uint32_t>(a.value.size())).add(name).add(a.value);
    }
    return object(ASF_Metadata_Object, p);
}

inline Bytes dataObject(const Bytes& packets, uint64_t size = ~0ull)
{
    Bytes p;
    // 26 bytes stand before the first packet: a file id of 16, a packet count of 8, left at 0, and
    // 2 reserved ones.
    p.zeros(16).u64(0).u16(0x0101).add(packets);
    return object(ASF_Data_Object, p, size);
}

}}}}}
