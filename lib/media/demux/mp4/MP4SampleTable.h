// Resolves a sample of an MP4 track to its file offset and size from the
// track's sample-size ('stsz'), sample-to-chunk ('stsc') and chunk-offset
// ('stco'/'co64') tables, read through buffered readers with buffers the
// caller lends. A cursor remembers the last sample, so walking the samples
// in order costs one table step each; a jump passes whole chunks and runs
// of chunks, so that it costs the same in any track length. Offsets are
// 32-bit: files beyond 4 GiB are not supported.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/demux/BufferedReader.h"
#include "lib/media/demux/mp4/MP4Demuxer.h"

namespace qrn { namespace media { namespace demux { namespace mp4 {

class MP4SampleTable {
public:
    using Buffer = qrn::common::types::BufferDescriptor<uint8_t>;

    // The tables as the demuxer found them; `fixedSize` 0 means per-sample
    // sizes; `offsetSize` is 4 or 8.
    MP4SampleTable(Reader* file, const MP4Demuxer::Table& sizes, uint32_t fixedSize,
                   const MP4Demuxer::Table& sampleToChunk, const MP4Demuxer::Table& chunkOffsets,
                   uint32_t offsetSize, Buffer sizeBuffer, Buffer chunkBuffer, Buffer offsetBuffer);

    uint32_t getSampleCount() const { return m_SampleCount; }
    // 0 when the size cannot be read.
    uint32_t getSampleSize(uint32_t n);
    uint32_t getSampleOffset(uint32_t n);
    // Reads min(size, maxSize) bytes of sample n; the bytes read.
    uint32_t readSample(uint32_t n, uint8_t* destination, uint32_t maxSize);

private:
    struct Entry {
        uint32_t m_FirstChunk = 0; // 0-based
        uint32_t m_SamplesPerChunk = 0;
        uint32_t m_ChunkCount = 0;
    };

    void readEntry(uint32_t index);
    uint32_t chunkOffset(uint32_t chunk);
    void restart();
    // Moves the cursor to the next chunk and its offset.
    void nextChunk();
    // Moves the cursor to the start of the chunk that holds sample n (at or
    // after the current chunk), passing whole chunks and runs.
    void skipChunks(uint32_t n);

    Reader* m_File;
    BufferedReader m_Sizes;
    BufferedReader m_SampleToChunk;
    BufferedReader m_ChunkOffsets;
    uint32_t m_SampleCount;
    uint32_t m_EntryCount;
    uint32_t m_ChunkCount;
    uint32_t m_OffsetSize;
    uint32_t m_FixedSize;
    Entry m_Entry;
    uint32_t m_EntryIndex = 0;
    uint32_t m_Chunk = 0;
    uint32_t m_ChunkFirstSample = 0;
    uint32_t m_Offset = 0;
    uint32_t m_Sample = 0;
};

}}}}
