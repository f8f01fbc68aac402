// The fixed heap of the decoder's own codecs: one area (768 KB in the
// process) under the band allocator, with four size bands (up to 64, 256,
// 1024 and 4096 bytes) and the master arena for larger blocks, so that a
// job's codec memory is bounded and its many small allocations stay away from
// the process heap. Codecs reach it through the allocation-hook tables below,
// which initDecoderHeap fills. The codec libraries of the distribution keep
// their own allocators; the tables serve codecs built into the process.
//
// The heap state is one per process; every operation holds the heap mutex.
// The decoder thread sets the heap up once, at its construction.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"

extern "C" {

struct qrn_alloc_table_mcrf {
    void* (*m_Malloc)(uint32_t size);
    void* (*m_Calloc)(uint32_t count, uint32_t size);
    void* (*m_Realloc)(void* old, uint32_t size);
    void (*m_Free)(void* block);
};

struct qrn_alloc_table_mcf {
    void* (*m_Malloc)(uint32_t size);
    void* (*m_Calloc)(uint32_t count, uint32_t size);
    void (*m_Free)(void* block);
};

struct qrn_alloc_table_mf {
    void* (*m_Malloc)(uint32_t size);
    void (*m_Free)(void* block);
};

extern qrn_alloc_table_mcrf qrn_flac_alloc;
extern qrn_alloc_table_mcrf qrn_vorbis_alloc;
extern qrn_alloc_table_mcf qrn_cdk_alloc;
extern qrn_alloc_table_mf qrn_wma_alloc;
}

namespace qrn { namespace halden2 { namespace media { namespace decoder {

typedef qrn::common::types::BufferDescriptor<uint8_t> HeapArea;

// Band limits and the chunk each band takes from the next level.
const uint32_t HEAP_BAND_COUNT = 4;
const uint32_t HEAP_BAND_MAX[HEAP_BAND_COUNT] = {64, 256, 1024, 4096};
const uint32_t HEAP_BAND_CHUNK[HEAP_BAND_COUNT] = {1024, 4096, 16384, 32768};
// The master arena serves only requests above the largest band.
const uint32_t HEAP_MASTER_MIN_ALLOCATION = 4097;

// (Re)builds the heap over the area and fills the hook tables. The area
// stays the caller's and must outlive every block handed out.
void initDecoderHeap(const HeapArea& area);
void* decoderMalloc(uint32_t size);
// Null without a report when count * size does not fit 32 bits.
void* decoderCalloc(uint32_t count, uint32_t size);
// Moves the block; a failed allocation leaves `old` untouched.
void* decoderRealloc(void* old, uint32_t size);
void decoderFree(void* block);
// The level that serves a block: 0 to 3 for the size bands, 4 for the
// master arena; -1 for null.
int32_t getDecoderHeapLevel(void* block);
// Prints the failed size and the allocator's counts to standard output.
void reportHeapExhausted(uint32_t size);

// The decoder thread's member that sets the heap up over its area.
class DecoderHeap {
public:
    explicit DecoderHeap(const HeapArea& area) { initDecoderHeap(area); }
};

}}}}
