/*
 * Moves a cursor (sample, chunk, first sample of the chunk, file offset and current run of equal
 * chunks) to the sample asked for. getSampleOffset starts over when the sample lies before the
 * current chunk, lets skipChunks pass whole chunks by arithmetic, then adds or subtracts sample
 * sizes inside the chunk. The tables hold big-endian numbers and are read on demand, so an offset
 * query may read the file and changes the cursor that later queries start from.
 */
#include "lib/media/demux/mp4/MP4SampleTable.h"

#include <algorithm>
#include <exception>

namespace qrn { namespace media { namespace demux { namespace mp4 {

namespace {
// Reads exactly n bytes at `position`; false when they are not all there.
bool readAll(Reader& r, int64_t position, uint8_t* out, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        // The reader may deliver fewer bytes than asked, so the loop goes on until all are there;
        // 0 ends it.
        const uint32_t got = r.read(position + done, out + done, n - done);
        if (got == 0)
            return false;
        done += got;
    }
    return true;
}

uint32_t be32(const uint8_t* b)
{
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}
}

MP4SampleTable::MP4SampleTable(Reader* file, const MP4Demuxer::Table& sizes, uint32_t fixedSize,
                               const MP4Demuxer::Table& sampleToChunk, const MP4Demuxer::Table& chunkOffsets,
                               uint32_t offsetSize, Buffer sizeBuffer, Buffer chunkBuffer, Buffer offsetBuffer)
    : m_File(file),
      m_Sizes(file, sizeBuffer, sizes.m_Position, fixedSize != 0 ? 0 : static_cast<int64_t>(sizes.m_Count) * 4),
      m_SampleToChunk(file, chunkBuffer, sampleToChunk.m_Position, static_cast<int64_t>(sampleToChunk.m_Count) * 12),
      m_ChunkOffsets(file, offsetBuffer, chunkOffsets.m_Position,
                     static_cast<int64_t>(chunkOffsets.m_Count) * offsetSize),
      m_SampleCount(sizes.m_Count),
      m_EntryCount(sampleToChunk.m_Count),
      m_ChunkCount(chunkOffsets.m_Count),
      m_OffsetSize(offsetSize == 8 ? 8 : 4),
      m_FixedSize(fixedSize)
{
    // Reads the first run and the first chunk offset, so the readers and counts above must be set
    // by now.
    restart();
}

// An entry names only the 1-based first chunk of its run, so the run's length comes from the next
// entry: first chunks 1 and 4 give m_FirstChunk 0, end 3 and three chunks. The last run ends with
// the chunk table. When the entry cannot be read, m_Entry keeps its former values.
void MP4SampleTable::readEntry(uint32_t index)
{
    uint8_t b[16];
    const int64_t position = static_cast<int64_t>(index) * 12;
    if (!readAll(m_SampleToChunk, position, b, 12))
        return;
    const bool haveNext = index + 1 < m_EntryCount && readAll(m_SampleToChunk, position + 12, b + 12, 4);
    m_Entry.m_FirstChunk = be32(b) - 1;
    m_Entry.m_SamplesPerChunk = be32(b + 4);
    const uint32_t end = haveNext ? be32(b + 12) - 1 : m_ChunkCount;
    m_Entry.m_ChunkCount = end > m_Entry.m_FirstChunk ? end - m_Entry.m_FirstChunk : 0;
}

uint32_t MP4SampleTable::chunkOffset(uint32_t chunk)
{
    uint8_t b[8];
    if (chunk >= m_ChunkCount ||
        !readAll(m_ChunkOffsets, static_cast<int64_t>(chunk) * m_OffsetSize, b, m_OffsetSize))
        return 0;
    // Of an 8-byte offset this takes bytes 4 to 7, the low half; of a 4-byte one, all of it.
    return be32(b + m_OffsetSize - 4);
}

uint32_t MP4SampleTable::getSampleSize(uint32_t n)
{
    if (m_FixedSize != 0)
        return m_FixedSize;
    uint8_t b[4];
    if (n >= m_SampleCount || !readAll(m_Sizes, static_cast<int64_t>(n) * 4, b, 4))
        return 0;
    return be32(b);
}

void MP4SampleTable::restart()
{
    // Cleared first, because readEntry leaves m_Entry alone when it fails.
    m_Entry = Entry();
    m_EntryIndex = 0;
    if (m_EntryCount > 0)
        readEntry(0);
    m_Chunk = 0;
    m_ChunkFirstSample = 0;
    m_Sample = 0;
    m_Offset = chunkOffset(0);
}

void MP4SampleTable::nextChunk()
{
    ++m_Chunk;
    if (m_Chunk >= m_Entry.m_FirstChunk + m_Entry.m_ChunkCount && m_EntryIndex + 1 < m_EntryCount) {
        ++m_EntryIndex;
        readEntry(m_EntryIndex);
    }
    m_ChunkFirstSample = m_Sample;
    m_Offset = chunkOffset(m_Chunk);
}

void MP4SampleTable::skipChunks(uint32_t n)
{
    // A chunk holds at least one sample: the sample walk steps to the next
    // chunk after each sample when the run gives none.
    uint32_t chunkSamples = std::max<uint32_t>(m_Entry.m_SamplesPerChunk, 1);
    // n must not lie before the current chunk, or the unsigned difference wraps. Inside the chunk
    // m_Sample and m_Offset stay as they are, which keeps the next sample one step away.
    if (n - m_ChunkFirstSample < chunkSamples)
        return;
    for (;;) {
        chunkSamples = std::max<uint32_t>(m_Entry.m_SamplesPerChunk, 1);
        const uint64_t wanted = n - m_ChunkFirstSample;
        // The chunks left in this run; the last run goes on without end.
        const bool lastRun = m_EntryIndex + 1 >= m_EntryCount;
        const uint64_t runEnd = static_cast<uint64_t>(m_Entry.m_FirstChunk) + m_Entry.m_ChunkCount;
        // At least 1, so that a run with no chunks still moves the loop on.
        const uint64_t runChunks = runEnd > m_Chunk ? runEnd - m_Chunk : 1;
        // With three chunks of 10 samples and then a last run of 5 per chunk, sample 42 first
        // passes 3 chunks (30 samples); the 12 left give 12 / 5 = 2 more chunks, so the cursor
        // lands on chunk 5, whose first sample is 40.
        if (lastRun || wanted < runChunks * chunkSamples) {
            const uint64_t chunks = wanted / chunkSamples;
            m_Chunk += static_cast<uint32_t>(chunks);
            m_ChunkFirstSample += static_cast<uint32_t>(chunks * chunkSamples);
            break;
        }
        m_Chunk += static_cast<uint32_t>(runChunks);
        m_ChunkFirstSample += static_cast<uint32_t>(runChunks * chunkSamples);
        ++m_EntryIndex;
        readEntry(m_EntryIndex);
    }
    m_Sample = m_ChunkFirstSample;
    m_Offset = chunkOffset(m_Chunk);
}

uint32_t MP4SampleTable::getSampleOffset(uint32_t n)
{
    // Backwards within the current chunk the sizes are subtracted; further
    // back the cursor starts again from the first sample.
    if (n < m_ChunkFirstSample)
        restart();
    skipChunks(n);
    // Equal sizes need one multiplication instead of the walk forward.
    if (m_FixedSize != 0 && m_Sample < n) {
        m_Offset += (n - m_Sample) * m_FixedSize;
        m_Sample = n;
    }
    while (m_Sample > n) {
        --m_Sample;
        m_Offset -= getSampleSize(m_Sample);
    }
    while (m_Sample < n) {
        m_Offset += getSampleSize(m_Sample);
        ++m_Sample;
        if (m_Sample - m_ChunkFirstSample >= m_Entry.m_SamplesPerChunk)
            nextChunk();
    }
    return m_Offset;
}

uint32_t MP4SampleTable::readSample(uint32_t n, uint8_t* destination, uint32_t maxSize)
{
    const uint32_t offset = getSampleOffset(n);
    const uint32_t size = std::min(getSampleSize(n), maxSize);
    uint32_t done = 0;
    while (done < size) {
        // Widened to 64 bits before the addition, so that the position cannot wrap.
        const uint32_t got = m_File->read(static_cast<int64_t>(offset) + done, destination + done, size - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

}}}}
