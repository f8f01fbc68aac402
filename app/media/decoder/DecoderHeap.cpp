/*
 * Gives the codecs a bounded heap of their own: the hook tables lead to malloc-style functions,
 * which take blocks from a band allocator over a master arena in the caller's area. Setup lays out
 * the arena and the bands and then fills the tables, so it has to run before a codec allocates
 * through them. Allocation, release and level lookup share one allocator state and hold one mutex
 * around it.
 */
#include "app/media/decoder/DecoderHeap.h"

#include <cstdio>
#include <cstring>

#include "common/system/Mutex.h"
#include "lib/media/common/arenaallocator.h"

using qrn::common::system::Mutex;
using qrn::common::system::MutexGuard;

namespace qrn { namespace halden2 { namespace media { namespace decoder {

namespace {

// Re-entrant: the exhaustion report takes it again inside an allocation.
Mutex g_HeapMutex;
BA_BandAllocator g_Bands;
AA_Arena* g_Master = nullptr;

void* allocate(uint32_t size)
{
    MutexGuard guard(g_HeapMutex);
    void* block = BA_alloc(&g_Bands, size);
    if (block == nullptr) {
        reportHeapExhausted(size);
    }
    return block;
}

}

void initDecoderHeap(const HeapArea& area)
{
    MutexGuard guard(g_HeapMutex);
    // Rebuilding forgets the earlier bands, so blocks handed out before must no longer be used or
    // freed.
    std::memset(&g_Bands, 0, sizeof g_Bands);
    g_Master = AA_addArena(nullptr, area.getData(), area.getSize(), HEAP_MASTER_MIN_ALLOCATION);
    BA_init(&g_Bands, g_Master);
    for (uint32_t i = 0; i < HEAP_BAND_COUNT; ++i) {
        BA_addBand(&g_Bands, HEAP_BAND_MAX[i], HEAP_BAND_CHUNK[i]);
    }
    qrn_flac_alloc = {decoderMalloc, decoderCalloc, decoderRealloc, decoderFree};
    qrn_vorbis_alloc = {decoderMalloc, decoderCalloc, decoderRealloc, decoderFree};
    qrn_cdk_alloc = {decoderMalloc, decoderCalloc, decoderFree};
    qrn_wma_alloc = {decoderMalloc, decoderFree};
}

void* decoderMalloc(uint32_t size)
{
    return allocate(size);
}

void* decoderCalloc(uint32_t count, uint32_t size)
{
    // Dividing avoids the overflow it tests for: for 65536 times 65536 the limit is 65535, so the
    // call returns null instead of a block for a product wrapped to 0.
    if (size != 0 && count > 0xFFFFFFFFu / size) {
        return nullptr;
    }
    void* block = allocate(count * size);
    if (block != nullptr) {
        std::memset(block, 0, static_cast<size_t>(count) * size);
    }
    return block;
}

void* decoderRealloc(void* old, uint32_t size)
{
    // Old and new block exist side by side until the copy is done, so even shrinking needs room
    // for both.
    void* block = allocate(size);
    if (block != nullptr && old != nullptr) {
        size_t oldSize = AA_getSize(old);
        std::memcpy(block, old, oldSize < size ? oldSize : size);
        decoderFree(old);
    }
    return block;
}

void decoderFree(void* block)
{
    MutexGuard guard(g_HeapMutex);
    BA_free(&g_Bands, block);
}

int32_t getDecoderHeapLevel(void* block)
{
    if (block == nullptr) {
        return -1;
    }
    MutexGuard guard(g_HeapMutex);
    // The level is found by comparing the head of the block's arena list with each band's; no
    // match means the master arena.
    AA_Arena* list = AA_BlockAt(block)->arenaheader->firstarena;
    for (uint32_t i = 0; i < g_Bands.bandCount; ++i) {
        if (g_Bands.bands[i].first == list) {
            return static_cast<int32_t>(i);
        }
    }
    return static_cast<int32_t>(HEAP_BAND_COUNT);
}

void reportHeapExhausted(uint32_t size)
{
    MutexGuard guard(g_HeapMutex);
    std::printf("Ran out of decoder memory for allocation of size %u bytes:\n", size);
    BA_printCounts(&g_Bands);
    std::fflush(stdout);
}

}}}}

extern "C" {
qrn_alloc_table_mcrf qrn_flac_alloc = {nullptr, nullptr, nullptr, nullptr};
qrn_alloc_table_mcrf qrn_vorbis_alloc = {nullptr, nullptr, nullptr, nullptr};
qrn_alloc_table_mcf qrn_cdk_alloc = {nullptr, nullptr, nullptr};
qrn_alloc_table_mf qrn_wma_alloc = {nullptr, nullptr};
}
