/*
 * Manages memory inside regions that the caller supplies. An arena is a region cut into adjoining
 * blocks, each headed by its size and owner, so blocks are found by stepping from one to the next.
 * Arenas with the same minimum block size are chained behind a head, and allocation is first-fit
 * from remembered starting points. On top, a band allocator serves ranges of sizes from chunks,
 * each chunk being a block of a higher band or of the master list, and gives emptied chunks back
 * the same way. Nothing here locks, so callers must serialise access.
 */
#include "lib/media/common/arenaallocator.h"

#include <cinttypes>
#include <cstdio>

#include "common/errors/Assert.h"

namespace {

// The largest size that roundUp8 can take without wrapping past 32 bits.
const uint32_t kMaxRequest = UINT32_MAX - 7u;

// 13 becomes (13 + 7) & ~7 = 16; multiples of 8 stay as they are.
uint32_t roundUp8(uint32_t n) { return (n + 7u) & ~7u; }

AA_Block* firstBlock(AA_Arena* arena)
{
    return reinterpret_cast<AA_Block*>(reinterpret_cast<char*>(arena) + AA_ARENA_HEADER_SIZE);
}

// Blocks adjoin without gaps, so the size field is the sole link to the next one. After the last
// block the result is the arena's end, which must be tested with atEnd before it is dereferenced.
AA_Block* nextBlock(AA_Block* block)
{
    return reinterpret_cast<AA_Block*>(reinterpret_cast<char*>(block) + AA_BLOCK_HEADER_SIZE + block->size);
}

void* payloadOf(AA_Block* block) { return reinterpret_cast<char*>(block) + AA_BLOCK_HEADER_SIZE; }

// The same header field names the owning arena while the block is in use.
bool isFree(const AA_Block* block) { return block->arenaheader == AA_NotAllocated; }

bool atEnd(const AA_Arena* arena, const AA_Block* block)
{
    return reinterpret_cast<const char*>(block) >= static_cast<const char*>(arena->end);
}

// unallocatedbytes counts free payloads together with their headers, so this holds even when the
// free space is still split into many blocks.
bool isCompletelyFree(const AA_Arena* arena) { return arena->unallocatedbytes == AA_ArenaSize(arena); }

// Moves the search start to the first free block that could serve a request;
// it never moves past the last block, so it stays inside the region.
void advanceSearchStart(AA_Arena* arena)
{
    // Free blocks below the minimum are passed over too. A later free of a block in front of them
    // moves the start back, so that a search can join them again.
    AA_Block* block = arena->searchstart;
    while (!(isFree(block) && block->size >= arena->minallocationsize)) {
        AA_Block* next = nextBlock(block);
        if (atEnd(arena, next)) {
            break;
        }
        block = next;
    }
    arena->searchstart = block;
}

// Free neighbours are joined lazily, here, while a search passes them.
void absorbFreeSuccessors(AA_Arena* arena, AA_Block* block)
{
    // Turns each swallowed header into payload, hence useablebytes grows while unallocatedbytes,
    // which already counted that header, stays. Searches begin at searchstart and merge forward,
    // so the block searchstart points to is not swallowed.
    for (AA_Block* next = nextBlock(block); !atEnd(arena, next) && isFree(next); next = nextBlock(block)) {
        block->size += next->size + AA_BLOCK_HEADER_SIZE;
        arena->useablebytes += AA_BLOCK_HEADER_SIZE;
    }
}

// Needs a block of exactly need bytes, or one with room for a further header; otherwise the size
// of the rest would wrap below zero. The rest may end up with an empty payload.
void* takeBlock(AA_Arena* arena, AA_Block* block, uint32_t need)
{
    if (block->size == need) {
        arena->useablebytes -= need;
        arena->unallocatedbytes -= need + AA_BLOCK_HEADER_SIZE;
    } else {
        AA_Block* rest = reinterpret_cast<AA_Block*>(static_cast<char*>(payloadOf(block)) + need);
        rest->arenaheader = AA_NotAllocated;
        rest->size = block->size - need - AA_BLOCK_HEADER_SIZE;
        block->size = need;
        // The new header comes out of usable space. With a header of H bytes, taking 32 from a
        // free block of 96 leaves 64 - H usable, a drop of 32 + H.
        arena->useablebytes -= need + AA_BLOCK_HEADER_SIZE;
        arena->unallocatedbytes -= need + AA_BLOCK_HEADER_SIZE;
    }
    block->arenaheader = AA_Allocated(arena);
    return payloadOf(block);
}

// Looks a list up by its head. The master list belongs to no band, so it yields null and leaves
// bandIndex untouched.
AA_Arena* findBandList(BA_BandAllocator* banda, AA_Arena* first, uint32_t* bandIndex)
{
    for (uint32_t i = 0; i < banda->bandCount; ++i) {
        if (banda->bands[i].first == first) {
            *bandIndex = i;
            return first;
        }
    }
    return nullptr;
}

} // namespace

// Formats a region as one free block and appends it to the list, or starts a list when firstarena
// is null. Returns the list head, which the caller must keep; null means the region was refused,
// and it stays with the caller with the list unchanged. Sizes above 32 bits are refused because
// the counters are 32 bits wide.
AA_Arena* AA_addArena(AA_Arena* firstarena, void* address, size_t size, size_t minAllocation)
{
    QRN_ASSERT_FATAL(address != 0);
    if (size < AA_MINARENASIZE || size > UINT32_MAX) {
        return nullptr;
    }
    uintptr_t raw = reinterpret_cast<uintptr_t>(address);
    // Moves the start up to a multiple of 8 and cuts the length to match: address 0x1003 with 100
    // bytes becomes 0x1008 with 95, cut to 88.
    uintptr_t start = (raw + 7u) & ~static_cast<uintptr_t>(7u);
    size = (size - (start - raw)) & ~static_cast<size_t>(7u);
    uint32_t minimum = minAllocation <= 8 ? 8u : roundUp8(static_cast<uint32_t>(minAllocation));
    // A region that cannot hold the headers and one block of the minimum size
    // could never serve a request (possible with 64-bit headers).
    if (size < static_cast<size_t>(AA_ARENA_HEADER_SIZE) + AA_BLOCK_HEADER_SIZE + minimum) {
        return nullptr;
    }

    AA_Arena* newArena = reinterpret_cast<AA_Arena*>(start);
    newArena->next = nullptr;
    newArena->end = reinterpret_cast<char*>(start) + size;
    newArena->searchstart = firstBlock(newArena);
    newArena->useablebytes = static_cast<uint32_t>(size - AA_ARENA_HEADER_SIZE - AA_BLOCK_HEADER_SIZE);
    newArena->unallocatedbytes = static_cast<uint32_t>(size - AA_ARENA_HEADER_SIZE);
    newArena->minallocationsize = minimum;
    // Searching goes by the copy in the list head; in other arenas this field does not steer
    // anything.
    newArena->firstsearcharena = newArena;
    AA_Block* block = firstBlock(newArena);
    block->arenaheader = AA_NotAllocated;
    block->size = newArena->useablebytes;
    QRN_ASSERT_FATAL(AA_ArenaStart(newArena) < newArena->searchstart);
    QRN_ASSERT_FATAL(newArena->searchstart < newArena->end);

    if (firstarena != nullptr) {
        // AA_alloc reads the minimum from the head alone, so it has to hold for the whole list.
        QRN_ASSERT_FATAL(newArena->minallocationsize == firstarena->minallocationsize);
        AA_Arena* last = firstarena;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = newArena;
    } else {
        firstarena = newArena;
    }
    newArena->firstarena = firstarena;
    return firstarena;
}

void* AA_alloc(AA_Arena* firstarena, size_t size)
{
    if (firstarena == nullptr || size > kMaxRequest) {
        return nullptr;
    }
    uint32_t minimum = firstarena->minallocationsize;
    AA_Arena* arena = firstarena->firstsearcharena;
    // Arenas without room for even a minimum block are skipped, and the first useful one is
    // remembered for the next call. When none is left, the remembered arena stays as it was.
    while (arena != nullptr && arena->useablebytes < minimum) {
        arena = arena->next;
    }
    if (arena == nullptr) {
        return nullptr;
    }
    firstarena->firstsearcharena = arena;

    uint32_t need = roundUp8(static_cast<uint32_t>(size));
    // A request of 0 bytes therefore gets a block of the minimum size.
    if (need < minimum) {
        need = minimum;
    }
    for (; arena != nullptr; arena = arena->next) {
        // useablebytes is a sum over free blocks, so an arena can pass this test and still have no
        // single block that fits; the search then goes on to the next arena.
        if (arena->useablebytes >= need) {
            void* p = AA_allocFromArena(arena, need);
            if (p != nullptr) {
                return p;
            }
        }
    }
    return nullptr;
}

// Expects need already rounded to 8 and raised to the minimum, as AA_alloc does. Returns null when
// no block fits.
void* AA_allocFromArena(AA_Arena* arena, uint32_t need)
{
    void* min = AA_ArenaStart(arena);
    void* max = arena->end;
    void* p = arena->searchstart;
    QRN_ASSERT_FATAL(min < p);
    QRN_ASSERT_FATAL(p < max);

    advanceSearchStart(arena);
    for (AA_Block* block = arena->searchstart; !atEnd(arena, block); block = nextBlock(block)) {
        if (!isFree(block)) {
            continue;
        }
        // Joining comes before the size test, so that adjacent fragments can serve a request none
        // of them could serve alone.
        absorbFreeSuccessors(arena, block);
        // A surplus smaller than a header could not be described as a block, so such a block is
        // skipped. If a header takes 16 bytes, a block of 40 cannot serve 32, but one of 48 can.
        if (block->size == need || block->size >= need + AA_BLOCK_HEADER_SIZE) {
            return takeBlock(arena, block, need);
        }
    }
    return nullptr;
}

// Finds the arena through the header in front of p, so p must be a payload address obtained from
// this allocator. The block is marked free but not joined to its neighbours; the next search
// passing it does that. Returns its arena, or null for null.
AA_Arena* AA_freeInArena(void* p)
{
    if (p == nullptr) {
        return nullptr;
    }
    AA_Block* block = AA_BlockAt(p);
    AA_Arena* blockArena = block->arenaheader;
    QRN_ASSERT_FATAL(blockArena != NULL);
    blockArena->useablebytes += block->size;
    blockArena->unallocatedbytes += block->size + AA_BLOCK_HEADER_SIZE;
    block->arenaheader = AA_NotAllocated;
    // Keeps the rule that no free block of at least the minimum size lies before searchstart,
    // where searches would miss it.
    if (block < blockArena->searchstart) {
        blockArena->searchstart = block;
    }
    AA_Arena* firstarena = blockArena->firstarena;
    QRN_ASSERT_FATAL(firstarena != NULL);
    // The freed space may lie in an arena before the remembered one. The list is singly linked and
    // the order unknown without a walk, so the search falls back to the head, which is correct in
    // either case.
    if (firstarena->firstsearcharena != firstarena && firstarena->firstsearcharena != blockArena) {
        firstarena->firstsearcharena = firstarena;
    }
    return blockArena;
}

// Returns the arena only when this free emptied it, which tells the caller that its region can be
// removed.
AA_Arena* AA_free(void* p)
{
    AA_Arena* arena = AA_freeInArena(p);
    if (arena != nullptr && isCompletelyFree(arena)) {
        return arena;
    }
    return nullptr;
}

// Gives the size of the block, not of the request: 13 bytes asked for with a minimum of 8 report
// 16.
size_t AA_getSize(void* p)
{
    if (p == nullptr) {
        return 0;
    }
    QRN_ASSERT_FATAL(AA_BlockAt(p)->arenaheader != AA_NotAllocated);
    return AA_BlockAt(p)->size;
}

// Unlinks an empty arena without releasing its memory, which remains the caller's business. False
// means it is still in use, is not in its list, or is a head with followers.
bool AA_removeArena(AA_Arena* arena)
{
    if (!isCompletelyFree(arena)) {
        return false;
    }
    AA_Arena* first = arena->firstarena;
    if (arena == first) {
        // The followers name this head in their firstarena field, so it has to go last.
        if (arena->next != nullptr) {
            return false;
        }
        arena->firstsearcharena = arena;
        // With the end at the arena's own start, a walk over its blocks finds none.
        arena->end = reinterpret_cast<char*>(arena);
        return true;
    }
    for (AA_Arena* prev = first; prev != nullptr; prev = prev->next) {
        if (prev->next == arena) {
            prev->next = arena->next;
            // The remembered search arena may be the one just unlinked.
            first->firstsearcharena = first;
            return true;
        }
    }
    return false;
}

// Recounts each arena block by block and asserts that the stored counters and search positions
// agree. A null list passes, which suits a band without chunks.
void AA_checkArena(AA_Arena* firstarena)
{
    if (firstarena == nullptr) {
        return;
    }
    AA_Arena* firstArena = firstarena;
    uint32_t minAllocationSize = firstArena->minallocationsize;
    // Set to firstArena once the list's search arena has been passed; until
    // then every arena must be too full to serve a request.
    AA_Arena* firstSearchArena = firstArena->firstsearcharena;
    for (AA_Arena* arena = firstArena; arena != nullptr; arena = arena->next) {
        if (arena == firstArena) {
            QRN_ASSERT_FATAL(arena->firstarena == AA_ArenaStart(arena));
        }
        QRN_ASSERT_FATAL(arena->firstarena == firstArena);
        QRN_ASSERT_FATAL(arena->minallocationsize == minAllocationSize);
        QRN_ASSERT_FATAL(arena->useablebytes <= arena->unallocatedbytes);
        QRN_ASSERT_FATAL(arena->searchstart > AA_ArenaStart(arena));
        QRN_ASSERT_FATAL(arena->searchstart < arena->end);
        if (arena == firstSearchArena) {
            firstSearchArena = firstArena;
        } else if (firstSearchArena != firstArena) {
            QRN_ASSERT_FATAL(arena->useablebytes < minAllocationSize);
        }

        size_t totalBytes = 0;
        uint32_t useableBytes = 0;
        uint32_t unallocatedBytes = 0;
        for (AA_Block* header = firstBlock(arena); !atEnd(arena, header); header = nextBlock(header)) {
            void* block = payloadOf(header);
            QRN_ASSERT_FATAL((AA_BlockAt(block)->arenaheader == AA_NotAllocated) ||
                             (AA_BlockAt(block)->arenaheader == AA_Allocated(arena)));
            QRN_ASSERT_FATAL(AA_BlockAt(block)->size < AA_ArenaSize(arena));
            // Remainders of a split may be smaller than the minimum, but the first block is never
            // such a remainder.
            if (header == firstBlock(arena)) {
                QRN_ASSERT_FATAL(AA_BlockAt(block)->size >= minAllocationSize);
            }
            if (isFree(header)) {
                if (header->size >= minAllocationSize) {
                    QRN_ASSERT_FATAL(arena->searchstart <= block);
                }
                useableBytes += header->size;
                unallocatedBytes += header->size + AA_BLOCK_HEADER_SIZE;
            }
            totalBytes += header->size + AA_BLOCK_HEADER_SIZE;
        }
        QRN_ASSERT_FATAL(AA_ArenaSize(arena) == totalBytes);
        QRN_ASSERT_FATAL(arena->useablebytes == useableBytes);
        QRN_ASSERT_FATAL(arena->unallocatedbytes == unallocatedBytes);
    }
    // Fails if the remembered search arena was not met in the list.
    QRN_ASSERT_FATAL(firstSearchArena == firstArena);
}

void AA_printArena(AA_Arena* firstarena)
{
    // Damage is asserted here before the printing walk relies on the block sizes.
    AA_checkArena(firstarena);
    std::printf("start printArena\n");
    unsigned arenaIndex = 0;
    for (AA_Arena* arena = firstarena; arena != nullptr; arena = arena->next, ++arenaIndex) {
        std::printf(" arena %u, address: %p: size: %zu, searchstart: %" PRIXPTR ", unallocatedbytes: %zu, "
                    "useablebytes: %zu, next: %" PRIXPTR ", firstarena: %" PRIXPTR ", firstsearcharena: %" PRIXPTR " \n",
                    arenaIndex, static_cast<void*>(arena), AA_ArenaSize(arena),
                    reinterpret_cast<uintptr_t>(arena->searchstart), static_cast<size_t>(arena->unallocatedbytes),
                    static_cast<size_t>(arena->useablebytes), reinterpret_cast<uintptr_t>(arena->next),
                    reinterpret_cast<uintptr_t>(arena->firstarena),
                    reinterpret_cast<uintptr_t>(arena->firstsearcharena));
        size_t blockIndex = 0;
        for (AA_Block* block = firstBlock(arena); !atEnd(arena, block); block = nextBlock(block), ++blockIndex) {
            std::printf("arena %u, block %zu: address: %p, size: %zu, inuse=%X \n", arenaIndex, blockIndex,
                        payloadOf(block), static_cast<size_t>(block->size), isFree(block) ? 0u : 1u);
        }
    }
    std::printf("stop printArena\n");
    std::fflush(stdout);
}

// Prints totals without checking the list first. Sizes are those before joining: two adjacent free
// blocks of 64 report 64 as the largest with nextBlockMergable 1, although a search could join
// them.
void arenaCount(AA_Arena* firstarena)
{
    unsigned arenas = 0;
    size_t blocks = 0;
    size_t totalNotAllocatedBytes = 0;
    size_t largestAvailableBlock = 0;
    size_t nextBlockMergable = 0;
    for (AA_Arena* arena = firstarena; arena != nullptr; arena = arena->next) {
        ++arenas;
        for (AA_Block* block = firstBlock(arena); !atEnd(arena, block); block = nextBlock(block)) {
            ++blocks;
            if (!isFree(block)) {
                continue;
            }
            totalNotAllocatedBytes += block->size + AA_BLOCK_HEADER_SIZE;
            AA_Block* next = nextBlock(block);
            bool nextFree = !atEnd(arena, next) && isFree(next);
            // Among equally large blocks, one with a free successor wins, since it can still grow.
            if (block->size > largestAvailableBlock || (block->size == largestAvailableBlock && nextFree)) {
                largestAvailableBlock = block->size;
                nextBlockMergable = nextFree ? 1 : 0;
            }
        }
    }
    std::printf("arenaCount: z%u, blockCount: %zu, totalNotAllocatedBytes: %zu, largestAvailableBlock: %zu, "
                "nextBlockMergable: %zu \n",
                arenas, blocks, totalNotAllocatedBytes, largestAvailableBlock, nextBlockMergable);
}

void BA_init(BA_BandAllocator* banda, AA_Arena* master)
{
    QRN_ASSERT_FATAL(banda != NULL);
    QRN_ASSERT_FATAL(master != NULL);
    banda->masterAllocator = master;
    banda->bandCount = 0;
    for (BA_Band& band : banda->bands) {
        band = BA_Band{0, nullptr, 0, 0};
    }
}

// Bands must be added in ascending order of maxsize, because each range starts just above the
// previous one: after a band up to 64, one up to 256 covers 65 to 256. An out-of-order band fails
// the assertion on minSize.
void BA_addBand(BA_BandAllocator* banda, uint32_t maxsize, uint32_t chunksize)
{
    QRN_ASSERT_FATAL(banda != NULL);
    QRN_ASSERT_FATAL(chunksize > 2*maxsize);
    QRN_ASSERT_FATAL(chunksize >= (AA_MINARENASIZE + maxsize));
    QRN_ASSERT_FATAL(banda->bandCount < BA_MAX_BANDCOUNT);
    uint32_t bandNumber = banda->bandCount;
    banda->bands[bandNumber].maxSize = maxsize;
    banda->bands[bandNumber].first = nullptr;
    banda->bands[bandNumber].chunksize = chunksize;
    banda->bands[bandNumber].minSize = bandNumber == 0 ? 0 : banda->bands[bandNumber - 1].maxSize + 1;
    QRN_ASSERT_FATAL(banda->bands[bandNumber].minSize < banda->bands[bandNumber].maxSize);
    banda->bandCount++;
}

void* BA_alloc(BA_BandAllocator* banda, size_t size)
{
    if (banda == nullptr) {
        return nullptr;
    }
    return BA_allocFromBand(banda, size, 0);
}

// Bands ascend, so the first one with a sufficient maxSize is the tightest fit. Requests too large
// for the remaining bands go to the master list.
void* BA_allocFromBand(BA_BandAllocator* banda, size_t size, uint32_t firstBand)
{
    for (uint32_t i = firstBand; i < banda->bandCount; ++i) {
        if (banda->bands[i].maxSize >= size) {
            return BA_allocInBand(i, size, banda);
        }
    }
    return AA_alloc(banda->masterAllocator, size);
}

void* BA_allocInBand(uint32_t band, size_t size, BA_BandAllocator* banda)
{
    BA_Band& b = banda->bands[band];
    void* p = AA_alloc(b.first, size);
    if (p != nullptr) {
        return p;
    }
    // The chunk is requested from the bands above this one, so the recursion climbs and ends at
    // the master list at the latest.
    void* region = BA_allocFromBand(banda, b.chunksize, band + 1);
    if (region == nullptr) {
        return nullptr;
    }
    // minSize becomes the arena's minimum, rounded up to 8: 65 gives 72, and the 0 of the first
    // band gives 8.
    AA_Arena* first = AA_addArena(b.first, region, b.chunksize, b.minSize);
    if (first == nullptr) {
        // Only a band whose chunk cannot hold one block gets here.
        BA_free(banda, region);
        return nullptr;
    }
    b.first = first;
    return AA_alloc(b.first, size);
}

// Band chunks emptied by this free are handed back here and yield null. A result other than null
// is an empty arena of the master list, whose region the caller may remove.
AA_Arena* BA_free(BA_BandAllocator* banda, void* p)
{
    if (banda == nullptr) {
        return nullptr;
    }
    AA_Arena* arena = AA_free(p);
    if (arena != nullptr && arena->firstarena != banda->masterAllocator) {
        BA_releaseArena(banda, arena);
        return nullptr;
    }
    return arena;
}

// Takes an empty arena off its list and frees the chunk it occupied, which may empty the arena
// above and repeat this there. An empty head with followers stays in place for now.
void BA_releaseArena(BA_BandAllocator* banda, AA_Arena* arena)
{
    AA_Arena* first = arena->firstarena;
    if (!AA_removeArena(arena)) {
        return;
    }
    if (arena != first) {
        // An arena starts at the payload address of its chunk, so its own pointer is the one to
        // free. This relies on that payload being aligned to 8, as AA_addArena would otherwise
        // have shifted the start.
        BA_free(banda, arena);
        // The head may have emptied earlier and been held back by its followers; if this was the
        // last of them, it can go now.
        if (isCompletelyFree(first)) {
            BA_releaseArena(banda, first);
        }
        return;
    }
    // The band must forget its list before the chunk is freed, or the next allocation would search
    // released memory.
    uint32_t bandIndex = 0;
    if (findBandList(banda, first, &bandIndex) != nullptr) {
        banda->bands[bandIndex].first = nullptr;
    }
    BA_free(banda, arena);
}

// Asserts that the size ranges ascend without overlap, then checks the lists of the bands and the
// master list.
void BA_checkAllAllocator(BA_BandAllocator* banda)
{
    QRN_ASSERT_FATAL(banda != NULL);
    uint32_t bandCount = banda->bandCount;
    QRN_ASSERT_FATAL(bandCount <= BA_MAX_BANDCOUNT);
    QRN_ASSERT_FATAL(banda->masterAllocator != NULL);
    for (uint32_t i = 0; i < bandCount; ++i) {
        QRN_ASSERT_FATAL(banda->bands[i].minSize < banda->bands[i].maxSize);
        if (i > 0) {
            QRN_ASSERT_FATAL(banda->bands[i].minSize > banda->bands[i-1].maxSize);
        }
        AA_checkArena(banda->bands[i].first);
    }
    AA_checkArena(banda->masterAllocator);
}

// Walks each list after a full check; BA_printCounts gives a shorter report and does no check.
void BA_show(BA_BandAllocator* banda)
{
    BA_checkAllAllocator(banda);
    for (size_t i = 0; i < banda->bandCount; ++i) {
        const BA_Band& band = banda->bands[i];
        if (band.first != nullptr) {
            std::printf("showing band %zu, maxsize: %zu, minsize: %zu, chunksize: %zu \n", i,
                        static_cast<size_t>(band.maxSize), static_cast<size_t>(band.minSize),
                        static_cast<size_t>(band.chunksize));
            AA_printArena(band.first);
        } else {
            std::printf("band %zu is empty, maxsize: %zu, minsize: %zu, chunksize: %zu \n", i,
                        static_cast<size_t>(band.maxSize), static_cast<size_t>(band.minSize),
                        static_cast<size_t>(band.chunksize));
        }
    }
    std::printf("showing master allocator\n");
    AA_printArena(banda->masterAllocator);
}

void BA_printCounts(BA_BandAllocator* banda)
{
    std::printf("numBands: %u \n", banda->bandCount);
    for (unsigned i = 0; i < banda->bandCount; ++i) {
        if (banda->bands[i].first != nullptr) {
            arenaCount(banda->bands[i].first);
        } else {
            std::printf("band %u is empty\n", i);
        }
    }
    arenaCount(banda->masterAllocator);
}
