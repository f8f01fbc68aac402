/*
 * Unpacks ASF data packets as nested byte ranges: a payload area is cut from the source, a payload
 * from that area and a fragment from the payload. nextFragment works on demand: it uses up the
 * current fragment source, then the pending payload, then calls readPayloadHeader, which calls
 * readPacketHeader once the packet's payloads are used up. Each cut moves its parent past the
 * range at once, so a caller may leave a fragment partly read without disturbing the parse.
 * seekToOffset drops the pending state so that parsing restarts at a packet header, and seekByTime
 * uses it to probe packets by their presentation time.
 */
#include "lib/media/demux/asf/ASFPacketReader.h"

#include <algorithm>

namespace qrn { namespace media { namespace demux { namespace asf {

namespace {

// Bytes of a field by its 2-bit size code.
uint32_t fieldSize(uint32_t code)
{
    // Code 3 stands for four bytes, not three.
    static const uint32_t sizes[4] = {0, 1, 2, 4};
    return sizes[code & 3];
}

// Reads a little-endian field and moves p behind it; code 0 reads nothing and gives 0. The caller
// must have loaded the field's bytes before. Bytes 34 12 with code 2 give 0x1234.
uint32_t readField(const uint8_t*& p, uint32_t code)
{
    uint32_t v = 0;
    const uint32_t n = fieldSize(code);
    for (uint32_t i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    p += n;
    return v;
}

// Reads n bytes, reading again after short counts; false when the sequence
// ends first.
bool readFull(SequentialReader& in, void* destination, uint32_t n)
{
    uint8_t* d = static_cast<uint8_t*>(destination);
    uint32_t got = 0;
    while (got < n) {
        const uint32_t r = in.read(d + got, n - got);
        if (r == 0)
            return false;
        got += r;
    }
    return true;
}

// Cuts the next min(n, left) bytes of `in` off as a sequence of their own.
SequentialReader cut(Reader* file, SequentialReader& in, int64_t n)
{
    const int64_t length = std::max<int64_t>(0, std::min(n, in.getRemaining()));
    SequentialReader part(file, in.getPosition(), length);
    in.skip(length);
    return part;
}

const uint32_t MIDDLE_ROUNDS = 3;
const uint32_t CLOSE_ENOUGH_MS = 100;

} // namespace

ASFPacketReader::ASFPacketReader(Reader* file, const ASFDataDescription& data, uint32_t durationMs,
                                 uint32_t prerollMs)
    : m_File(file),
      m_Source(file, data.m_DataStart, data.m_DataLength),
      m_Data(data),
      m_Duration(durationMs),
      m_Preroll(prerollMs),
      m_PacketStart(data.m_DataStart),
      m_PayloadArea(nullptr, 0, 0),
      m_PayloadData(nullptr, 0, 0),
      m_FragmentSource(nullptr, 0, 0),
      m_Fragment(nullptr, 0, 0)
{
}

bool ASFPacketReader::isSeekable() const
{
    // Equal packet sizes let seekByTime turn a packet index into a file offset by multiplication
    // alone.
    return m_Data.m_MinPacketSize == m_Data.m_MaxPacketSize && m_Data.m_MinPacketSize != 0 && m_Duration != 0;
}

int32_t ASFPacketReader::readPacketHeader()
{
    m_PacketStart = m_Source.getPosition();
    uint8_t b[2];
    if (!readFull(m_Source, b, 2))
        return r_End;
    while ((b[0] & 0x80) != 0) {
        // An error-correction byte: its low bits count the bytes of
        // error-correction data that follow it.
        if ((b[0] & 0x70) != 0)
            return r_Malformed;
        // Two bytes were read but the second already belongs to the error-correction data, so step
        // back before skipping the counted bytes.
        m_Source.stepBack(1);
        m_Source.skip(b[0] & 0x0F);
        if (!readFull(m_Source, b, 2))
            return r_End;
    }
    m_LengthTypeFlags = b[0];
    m_PropertyFlags = b[1];
    const bool multiple = (m_LengthTypeFlags & 1) != 0;
    const uint32_t sequenceCode = (m_LengthTypeFlags >> 1) & 3;
    const uint32_t paddingCode = (m_LengthTypeFlags >> 3) & 3;
    const uint32_t lengthCode = (m_LengthTypeFlags >> 5) & 3;
    // The fixed 6 bytes are the send time (4) and the duration (2). With the payload flags and
    // three 4-byte fields the sum is at most 19, the size of h.
    const uint32_t rest =
        6 + (multiple ? 1 : 0) + fieldSize(sequenceCode) + fieldSize(paddingCode) + fieldSize(lengthCode);
    uint8_t h[19];
    if (!readFull(m_Source, h, rest))
        return r_End;
    const uint8_t* p = h;
    // Without a length field the packet has the maximum size given for the data.
    m_PacketLength = lengthCode != 0 ? readField(p, lengthCode) : m_Data.m_MaxPacketSize;
    // The sequence value isn't used, but reading it moves p on to the padding length.
    readField(p, sequenceCode);
    m_PaddingLength = readField(p, paddingCode);
    m_SendTime = readField(p, 3);
    m_PacketDuration = static_cast<uint16_t>(readField(p, 2));
    if (multiple) {
        m_PayloadFlags = *p;
        // The low six bits count the payloads; the top two are the size code that
        // readPayloadHeader uses for payload lengths. Flags of 0x83 mean 3 payloads with 2-byte
        // lengths.
        m_PayloadsLeft = m_PayloadFlags & 0x3F;
    } else {
        m_PayloadFlags = 0;
        m_PayloadsLeft = 1;
    }
    const int64_t headerBytes = m_Source.getPosition() - m_PacketStart;
    // Keeps the payload area from getting a negative length. A packet of 3200 bytes with 15 header
    // bytes and 100 of padding leaves 3085 for payloads.
    if (static_cast<int64_t>(m_PacketLength) < headerBytes + m_PaddingLength)
        return r_Malformed;
    m_PayloadArea = cut(m_File, m_Source, m_PacketLength - headerBytes - m_PaddingLength);
    // Skipping the padding now puts m_Source at the next packet while the payloads are still read
    // from m_PayloadArea.
    m_Source.skip(m_PaddingLength);
    return r_Fragment;
}

int32_t ASFPacketReader::readPayloadHeader()
{
    if (m_PayloadsLeft == 0) {
        const int32_t r = readPacketHeader();
        if (r != r_Fragment)
            return r;
        // A packet may announce zero payloads; going on would wrap the unsigned counter below.
        if (m_PayloadsLeft == 0)
            return r_Malformed;
    }
    --m_PayloadsLeft;
    const uint32_t replicatedCode = m_PropertyFlags & 3;
    const uint32_t offsetCode = (m_PropertyFlags >> 2) & 3;
    const uint32_t objectCode = (m_PropertyFlags >> 4) & 3;
    uint8_t h[13];
    // The stream byte and three fields of at most 4 bytes fill h exactly at 13. Reading from the
    // payload area keeps a damaged header from running into the padding or the next packet.
    if (!readFull(m_PayloadArea, h, 1 + fieldSize(objectCode) + fieldSize(offsetCode) + fieldSize(replicatedCode)))
        return r_End;
    const uint8_t* p = h + 1;
    m_StreamNumber = h[0];
    // The object number is dropped, but it has to be read to reach the offset field.
    readField(p, objectCode);
    m_ObjectOffset = readField(p, offsetCode);
    const uint32_t replicated = readField(p, replicatedCode);
    m_Compressed = replicated == 1;
    if (m_Compressed) {
        // The offset field holds the presentation time; each sub-payload
        // adds the delta, so it is taken off once here.
        if (!readFull(m_PayloadArea, &m_TimeDelta, 1))
            return r_End;
        // With a time field of 5000 and a delta of 40 this stores 4960, and nextFragment then
        // gives 5000, 5040 and so on. If the subtraction wraps, the first addition undoes it.
        m_PresentationTime = m_ObjectOffset - m_TimeDelta;
        m_ObjectOffset = 0;
    } else {
        // The packet's send time stands in when the replicated data is too short to hold a
        // presentation time.
        m_PresentationTime = m_SendTime;
        if (replicated >= 8) {
            uint8_t r[8];
            if (!readFull(m_PayloadArea, r, sizeof r))
                return r_End;
            // The time is in bytes 4 to 7, little-endian; the first four bytes are not used.
            m_PresentationTime = static_cast<uint32_t>(r[4]) | (static_cast<uint32_t>(r[5]) << 8) |
                                 (static_cast<uint32_t>(r[6]) << 16) | (static_cast<uint32_t>(r[7]) << 24);
            m_PayloadArea.skip(replicated - 8);
        } else if (replicated > 0) {
            m_PayloadArea.skip(replicated);
        }
    }
    const bool multiple = (m_LengthTypeFlags & 1) != 0;
    const uint32_t lengthCode = (m_PayloadFlags >> 6) & 3;
    if (multiple && lengthCode != 0) {
        uint8_t l[4];
        if (!readFull(m_PayloadArea, l, fieldSize(lengthCode)))
            return r_End;
        const uint8_t* q = l;
        // The length is limited to what the payload area still holds.
        m_PayloadData = cut(m_File, m_PayloadArea, readField(q, lengthCode));
    } else {
        m_PayloadData = cut(m_File, m_PayloadArea, m_PayloadArea.getRemaining());
    }
    m_PayloadPending = true;
    return r_Fragment;
}

int32_t ASFPacketReader::nextFragment()
{
    // Bytes left in the fragment source mean that the last payload or sub-payload was larger than
    // the fragment limit, so its next piece follows.
    if (m_FragmentSource.getRemaining() == 0) {
        for (;;) {
            while (!m_PayloadPending) {
                const int32_t r = readPayloadHeader();
                if (r != r_Fragment)
                    return r;
            }
            if (!m_Compressed) {
                m_FragmentSource = m_PayloadData;
                m_PayloadData = SequentialReader(nullptr, 0, 0);
                m_PayloadPending = false;
                break;
            }
            uint8_t length = 0;
            // Each sub-payload starts with its own length byte. When none is left the payload is
            // done, and the loop goes on to the next payload header.
            if (readFull(m_PayloadData, &length, 1)) {
                m_PresentationTime += m_TimeDelta;
                m_FragmentSource = cut(m_File, m_PayloadData, length);
                break;
            }
            m_PayloadPending = false;
        }
        m_FirstFragment = true;
    } else {
        m_FirstFragment = false;
    }
    int64_t size = m_FragmentSource.getRemaining();
    // With a limit of 400, a payload of 1000 bytes comes out as 400, 400 and 200. Only the first
    // has m_FirstFragment set, and m_ObjectOffset stays that of the whole payload for all three.
    if (m_MaxFragment != 0)
        size = std::min<int64_t>(size, m_MaxFragment);
    m_Fragment = cut(m_File, m_FragmentSource, size);
    return r_Fragment;
}

void ASFPacketReader::seekToOffset(int64_t position)
{
    const int64_t end = m_Data.m_DataStart + m_Data.m_DataLength;
    position = std::max(m_Data.m_DataStart, std::min(position, end));
    // No payloads left makes the next call parse a packet header, so position has to be the start
    // of a packet. Bytes left in m_FragmentSource would otherwise be handed out first.
    m_PayloadsLeft = 0;
    m_PayloadPending = false;
    m_TimeDelta = 0;
    m_FragmentSource = SequentialReader(nullptr, 0, 0);
    m_Fragment = SequentialReader(nullptr, 0, 0);
    const int64_t current = m_Source.getPosition();
    if (position < current)
        m_Source.stepBack(current - position);
    else
        m_Source.skip(position - current);
    m_PacketStart = position;
}

// Searches by interpolation between two anchors, using the current packet as the first middle one,
// and probes at most MIDDLE_ROUNDS packets. The result is near the target, not exactly on it.
void ASFPacketReader::seekByTime(uint32_t t)
{
    struct Anchor {
        uint64_t m_Index;
        uint64_t m_Time;
    };
    const uint64_t packetSize = m_Data.m_MinPacketSize;
    if (packetSize == 0)
        return;
    const uint64_t packets = static_cast<uint64_t>(std::max<int64_t>(m_Data.m_DataLength, 0)) / packetSize;
    // The anchors' times are presentation times like the target's: the
    // data runs from the preroll to the preroll plus the duration.
    const uint64_t end = static_cast<uint64_t>(m_Preroll) + m_Duration;
    Anchor low = {0, m_Preroll};
    // Index and time are both limited to the range between the outer anchors, so the three start
    // in order.
    Anchor middle = {std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(m_PacketStart - m_Data.m_DataStart, 0)) /
                                            packetSize,
                                        packets),
                     std::min<uint64_t>(end, std::max<uint64_t>(m_Preroll, m_PresentationTime))};
    Anchor high = {packets, end};
    for (uint32_t round = 0; round < MIDDLE_ROUNDS; ++round) {
        // Anchors out of order would make the unsigned differences below wrap. The reader then
        // stays where the last probe left it.
        if (high.m_Time < middle.m_Time || low.m_Index > middle.m_Index || middle.m_Index > high.m_Index)
            return;
        const bool below = t < middle.m_Time;
        const Anchor lo = below ? low : middle;
        const Anchor hi = below ? middle : high;
        // Equal times must stop here, since their difference is the divisor below.
        if (t < lo.m_Time || t - lo.m_Time < CLOSE_ENOUGH_MS || lo.m_Time == hi.m_Time) {
            seekToOffset(m_Data.m_DataStart + static_cast<int64_t>(lo.m_Index * packetSize));
            return;
        }
        // For t = 53000 between {0, 3000} and {1000, 103000} the estimate is 50000 * 1000 / 100000
        // = packet 500. If that packet's time is 60000, the next round gives 50000 * 500 / 57000 =
        // 438.
        const uint64_t estimate = lo.m_Index + (t - lo.m_Time) * (hi.m_Index - lo.m_Index) / (hi.m_Time - lo.m_Time);
        if (estimate == middle.m_Index)
            return;
        seekToOffset(m_Data.m_DataStart + static_cast<int64_t>(estimate * packetSize));
        // The probe reads one payload header to learn the packet's time. That payload stays
        // pending, so nextFragment starts with it if no further seek follows.
        if (readPayloadHeader() != r_Fragment)
            return;
        low = lo;
        high = hi;
        middle = {estimate, m_PresentationTime};
        if (middle.m_Time < lo.m_Time)
            return;
    }
}

}}}}
