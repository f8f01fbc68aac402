// The WAV parser on files built byte by byte: format chunks of 16, 18 and 40
// bytes, odd chunk sizes with their pad byte, INFO texts before and after the
// data, cut chunks, and files that are not WAV or have no format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/RIFFChunkIterator.h"
#include "lib/media/demux/WAVDemuxer.h"
#include "tests/lib/media/demux/MemoryReader.h"

using namespace qrn::media::demux;
using qrn::media::demux::test::MemoryReader;
using Bytes = std::vector<uint8_t>;

namespace {

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A chunk with its pad byte after an odd size.
Bytes chunk(const char* id, const Bytes& payload, bool pad = true)
{
    Bytes b(id, id + 4);
    put32(b, static_cast<uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    if (pad && payload.size() % 2 != 0)
        b.push_back(0);
    return b;
}

Bytes fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16, uint16_t cbSize = 0)
{
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * ((bits + 7) / 8));
    put16(b, static_cast<uint16_t>(channels * ((bits + 7) / 8)));
    put16(b, bits);
    if (size >= 18)
        put16(b, cbSize);
    for (uint8_t i = 0; b.size() < size; ++i)
        b.push_back(static_cast<uint8_t>(0xA0 + i));
    b.resize(size);
    return b;
}

Bytes info(const Bytes& title, const Bytes& artist)
{
    Bytes list = {'I', 'N', 'F', 'O'};
    Bytes t = chunk("INAM", title), a = chunk("IART", artist);
    list.insert(list.end(), t.begin(), t.end());
    list.insert(list.end(), a.begin(), a.end());
    return chunk("LIST", list);
}

Bytes riff(const std::vector<Bytes>& chunks)
{
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body);
}

struct Parsed {
    explicit Parsed(const Bytes& file, uint32_t textSize = 580)
        : reader(file), text(textSize), demuxer({text.data(), textSize})
    {
        RIFFChunkIterator it(&reader, 0, file.size());
        demuxer.read(it);
    }
    MemoryReader reader;
    std::vector<char> text;
    WAVDemuxer demuxer;
};

std::string str(const char* s) { return s; }

} // namespace

TEST(WAVDemuxer, FormatChunksOfEveryLength)
{
    struct Case {
        size_t size;
        uint16_t cbSize;
        uint16_t bits;
        uint32_t extension;
    } cases[] = {
        {14, 0, 0, 0},    // no bits field
        {16, 0, 16, 0},   // plain PCM
        {18, 0, 16, 0},   // cbSize 0
        {40, 22, 16, 22}, // WAVE_FORMAT_EXTENSIBLE
        {30, 22, 16, 12}, // cbSize beyond the chunk: what is there
    };
    for (const Case& c : cases) {
        Parsed p(riff({chunk("fmt ", fmt(1, 2, 44100, 16, c.size, c.cbSize)), chunk("data", Bytes(8, 0))}));
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(p.demuxer.isValid());
        const auto& f = p.demuxer.getFormat();
        EXPECT_EQ(2, f.m_Channels);
        EXPECT_EQ(44100u, f.m_SampleRate);
        EXPECT_EQ(4, f.m_BlockAlign);
        EXPECT_EQ(c.bits, f.m_BitsPerSample);
        EXPECT_EQ(c.extension, f.m_ExtensionLength);
        if (c.extension > 0) {
            // The bytes after cbSize are kept.
            EXPECT_EQ(0xA0, f.m_Extension[0]);
            EXPECT_EQ(0xA0 + c.extension - 1, f.m_Extension[c.extension - 1]);
        }
    }
    Parsed tooShort(riff({chunk("fmt ", fmt(1, 2, 44100, 16, 12)), chunk("data", Bytes(8, 0))}));
    EXPECT_FALSE(tooShort.demuxer.isValid());
}

TEST(WAVDemuxer, OddDataSizeThenInfoList)
{
    const Bytes title = {'S', 'o', 'n', 'g', 0xE9};
    Parsed p(riff({chunk("fmt ", fmt(1, 1, 8000, 8)), chunk("data", Bytes(7, 0x80)), info(title, {'M', 'e', 0, 'x'}),
                   chunk("fact", {5, 0, 0, 0, 9})}));
    ASSERT_TRUE(p.demuxer.isValid());
    EXPECT_EQ(12u + 24u + 8u, p.demuxer.getDataOffset()); // RIFF header and form, fmt chunk, data header
    EXPECT_EQ(7u, p.demuxer.getDataSize());
    EXPECT_EQ(str("Song\xC3\xA9"), p.demuxer.getMetadata().getTitle());
    EXPECT_EQ(str("Me"), p.demuxer.getMetadata().getArtist());
    EXPECT_TRUE(p.demuxer.hasTags());
    EXPECT_EQ(WAVDemuxer::FLAG_FORMAT | WAVDemuxer::FLAG_FACT | WAVDemuxer::FLAG_DATA, p.demuxer.getFlags());
    EXPECT_EQ(5u, p.demuxer.getFact().m_SampleCount);
    EXPECT_EQ(1u, p.demuxer.getFact().m_ExtraLength);
}

TEST(WAVDemuxer, LongTextIsCutToTheBuffer)
{
    Bytes title(2000, 'a');
    title[1000] = 0;
    Parsed p(riff({chunk("fmt ", fmt(1, 2, 44100, 16)), info(title, {'x'}), chunk("data", Bytes(4, 0))}));
    EXPECT_EQ(std::string(580, 'a'), p.demuxer.getMetadata().getTitle());
    Parsed nul(riff({chunk("fmt ", fmt(1, 2, 44100, 16)), info(title, {'x'}), chunk("data", Bytes(4, 0))}), 1500);
    EXPECT_EQ(std::string(1000, 'a'), nul.demuxer.getMetadata().getTitle());
}

TEST(WAVDemuxer, WhatIsNotFound)
{
    Parsed noFormat(riff({chunk("data", Bytes(4, 0))}));
    EXPECT_FALSE(noFormat.demuxer.isValid());
    EXPECT_EQ(255, noFormat.demuxer.getMetadata().getTagState());

    Bytes notWave = riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", Bytes(4, 0))});
    notWave[8] = 'A';
    Parsed other(notWave);
    EXPECT_FALSE(other.demuxer.isValid());
    EXPECT_EQ(0, other.demuxer.getMetadata().getTagState());

    Parsed empty(Bytes{});
    EXPECT_FALSE(empty.demuxer.isValid());
}

TEST(WAVDemuxer, CutAndTruncatedChunks)
{
    // A data chunk claiming more than the file holds is cut to the file.
    Bytes file = riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", Bytes(100, 1))});
    file.resize(file.size() - 60);
    Parsed cut(file);
    ASSERT_TRUE(cut.demuxer.isValid());
    EXPECT_EQ(40u, cut.demuxer.getDataSize());

    // A RIFF size beyond the file: the walk asks for a header that is not
    // there, which the parser reports; what was read stays.
    Bytes longer = riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", Bytes(4, 0))});
    longer[4] = 0xFF;
    MemoryReader reader(longer);
    std::vector<char> text(580);
    WAVDemuxer d({text.data(), 580});
    RIFFChunkIterator it(&reader, 0, longer.size() + 100);
    EXPECT_THROW(d.read(it), FormatError);
    EXPECT_TRUE(d.isValid());
}
