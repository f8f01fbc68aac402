/*
 * Walks the chunks of a RIFF WAVE file and keeps the format, fact and INFO values and the place of
 * the audio data. read() resets the results, checks the RIFF id and the WAVE form, descends into
 * the form and picks a helper by chunk id. The format and fact helpers set their flag only after
 * their fixed part was read, so the flags tell which fields count.
 */
#include "lib/media/demux/WAVDemuxer.h"

#include <algorithm>
#include <cstring>

#include "common/charset/Charset.h"
#include "lib/media/demux/RIFFChunkIterator.h"

namespace qrn { namespace media { namespace demux {

namespace {
const uint32_t ID_RIFF = RIFFChunkIterator::fourCC("RIFF");
const uint32_t ID_WAVE = RIFFChunkIterator::fourCC("WAVE");
const uint32_t ID_FMT = RIFFChunkIterator::fourCC("fmt ");
const uint32_t ID_LIST = RIFFChunkIterator::fourCC("LIST");
const uint32_t ID_INFO = RIFFChunkIterator::fourCC("INFO");
const uint32_t ID_DATA = RIFFChunkIterator::fourCC("data");
const uint32_t ID_FACT = RIFFChunkIterator::fourCC("fact");
const uint32_t ID_INAM = RIFFChunkIterator::fourCC("INAM");
const uint32_t ID_IART = RIFFChunkIterator::fourCC("IART");

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
}

WAVDemuxer::WAVDemuxer(qrn::common::types::BufferDescriptor<char> textBuffer) : m_TextBuffer(textBuffer) {}

void WAVDemuxer::read(RIFFChunkIterator& file)
{
    m_DataOffset = 0;
    m_DataSize = 0;
    m_Flags = 0;
    // Of the format only the extension length is reset; the other fields keep an earlier file's
    // values until a new format chunk is read, so they count only with FLAG_FORMAT.
    m_Format.m_ExtensionLength = 0;
    m_Fact = Fact();
    m_Tags.clear();
    uint8_t form[4];
    if (!file.next() || file.getChunkId() != ID_RIFF || file.read(form, 4) != 4 || le32(form) != ID_WAVE)
        return;
    file.descend();
    while (file.next()) {
        const uint32_t id = file.getChunkId();
        if (id == ID_FMT) {
            readFormat(file);
        } else if (id == ID_LIST) {
            readInfoList(file);
        } else if (id == ID_DATA) {
            m_DataOffset = file.getPayloadOffset();
            m_DataSize = file.getPayloadSize();
            m_Flags |= FLAG_DATA;
        } else if (id == ID_FACT) {
            readFact(file);
        }
    }
    // A state still 0 becomes 255, so after a complete walk hasTags() is true even if no title or
    // artist was found.
    if (m_Tags.getTagState() == 0)
        m_Tags.setTagState(255);
}

void WAVDemuxer::readFormat(RIFFChunkIterator& chunk)
{
    uint8_t b[18];
    const uint32_t n = chunk.read(b, sizeof b);
    if (n < 14)
        return;
    m_Format.m_FormatTag = le16(b);
    m_Format.m_Channels = le16(b + 2);
    m_Format.m_SampleRate = le32(b + 4);
    m_Format.m_AvgBytesPerSecond = le32(b + 8);
    m_Format.m_BlockAlign = le16(b + 12);
    // A 14-byte chunk has no bit depth and gets 0; a 16-byte one has it but no extension size.
    m_Format.m_BitsPerSample = n >= 16 ? le16(b + 14) : 0;
    const uint32_t extension = chunk.read(m_Format.m_Extension, EXTENSION_BYTES);
    // Bytes 16 and 17 are filled only when all 18 were read. A declared size of 22 with 40 bytes
    // following gives 22; with 10 following it gives 10.
    m_Format.m_ExtensionLength = n == 18 ? std::min<uint32_t>(extension, le16(b + 16)) : 0;
    m_Flags |= FLAG_FORMAT;
}

void WAVDemuxer::readFact(RIFFChunkIterator& chunk)
{
    uint8_t b[4];
    if (chunk.read(b, 4) != 4)
        return;
    m_Fact.m_SampleCount = le32(b);
    m_Fact.m_ExtraLength = chunk.read(m_Fact.m_Extra, FACT_EXTRA_BYTES);
    m_Flags |= FLAG_FACT;
}

void WAVDemuxer::readInfoList(RIFFChunkIterator& chunk)
{
    uint8_t type[4];
    if (chunk.read(type, 4) != 4 || le32(type) != ID_INFO)
        return;
    RIFFChunkIterator items(chunk, true);
    while (items.next()) {
        if (items.getChunkId() == ID_INAM)
            m_Tags.setTitle(readText(items));
        else if (items.getChunkId() == ID_IART)
            m_Tags.setArtist(readText(items));
    }
}

std::string WAVDemuxer::readText(RIFFChunkIterator& chunk)
{
    char* text = m_TextBuffer.getData();
    if (m_TextBuffer.isEmpty())
        return std::string();
    const uint32_t n = chunk.read(text, m_TextBuffer.getSize());
    // Cuts at the first zero: a text of 4 characters padded to 6 bytes gives 4. Without a zero all
    // n bytes count, so the text needs no terminator.
    const char* nul = static_cast<const char*>(std::memchr(text, 0, n));
    return qrn::common::charset::latin1ToUtf8(text, nul != nullptr ? static_cast<size_t>(nul - text) : n);
}

}}}
