// Fixed-area allocator of the audio decoders. An arena is one contiguous
// region carved into blocks by first fit; its header and every block header
// live inside the region, so the allocator never allocates memory of its own.
// The band allocator on top keeps up to eight size bands, each a list of
// arenas for blocks up to the band's maximum, and a master arena list for
// larger blocks; a band that runs out takes a chunk from the next larger band
// (or the master) and gives it back once it has become completely free.
//
// The decoder heap sets one band allocator up over its static area and calls
// these functions under its own mutex: nothing here locks. Broken invariants
// stop the process through QRN_ASSERT_FATAL with the condition's text.
#pragma once

#include <cstddef>
#include <cstdint>

// The smallest region that AA_addArena accepts.
#define AA_MINARENASIZE 64
#define BA_MAX_BANDCOUNT 8

struct AA_Arena;

// In front of every payload. `arenaheader` is the owning arena while the block
// is allocated and null while it is free; `size` is the payload size.
struct AA_Block {
    AA_Arena* arenaheader;
    uint32_t size;
};

// At the start of every region.
struct AA_Arena {
    uint32_t useablebytes;      // sum of the free blocks' payloads
    uint32_t unallocatedbytes;  // sum of the free blocks' sizes with headers
    AA_Block* searchstart;      // no free block of the minimum size lies before it
    void* end;                  // first byte after the region
    AA_Arena* next;             // next arena of the same list
    AA_Arena* firstarena;       // first arena of the list
    uint32_t minallocationsize; // smallest payload handed out
    AA_Arena* firstsearcharena; // kept in the first arena: where searches begin
};

// Header sizes are multiples of 8 so that payloads stay 8-aligned. On a
// 32-bit target they are 32 and 8 bytes; with 64-bit pointers they grow.
constexpr uint32_t AA_ARENA_HEADER_SIZE = (sizeof(AA_Arena) + 7u) & ~7u;
constexpr uint32_t AA_BLOCK_HEADER_SIZE = (sizeof(AA_Block) + 7u) & ~7u;

#define AA_NotAllocated nullptr
#define AA_Allocated(arena) (arena)

inline void* AA_ArenaStart(AA_Arena* arena) { return arena; }
// Bytes of the region after the arena header.
inline size_t AA_ArenaSize(const AA_Arena* arena)
{
    return static_cast<size_t>(static_cast<const char*>(arena->end) - reinterpret_cast<const char*>(arena)) -
           AA_ARENA_HEADER_SIZE;
}
// The header in front of payload `p`.
inline AA_Block* AA_BlockAt(void* p)
{
    return reinterpret_cast<AA_Block*>(static_cast<char*>(p) - AA_BLOCK_HEADER_SIZE);
}

// Makes an arena over [address, address + size) and appends it to the list
// that `firstarena` heads (a new list when null). Returns the list's first
// arena, or null when the region is too small.
AA_Arena* AA_addArena(AA_Arena* firstarena, void* address, size_t size, size_t minAllocation);
void* AA_alloc(AA_Arena* firstarena, size_t size);
void* AA_allocFromArena(AA_Arena* arena, uint32_t need);
// Frees p; returns its arena (null for a null p).
AA_Arena* AA_freeInArena(void* p);
// Frees p; returns its arena when that has become completely free, else null.
AA_Arena* AA_free(void* p);
size_t AA_getSize(void* p);
// Unlinks a completely free arena from its list.
bool AA_removeArena(AA_Arena* arena);
void AA_checkArena(AA_Arena* firstarena);
void AA_printArena(AA_Arena* firstarena);
void arenaCount(AA_Arena* firstarena);

struct BA_Band {
    uint32_t maxSize;   // largest request served
    AA_Arena* first;    // the band's arena list, null when empty
    uint32_t chunksize; // size of an arena taken from the next level
    uint32_t minSize;   // smallest request served; the arenas' minimum allocation
};

struct BA_BandAllocator {
    AA_Arena* masterAllocator;
    BA_Band bands[BA_MAX_BANDCOUNT];
    uint32_t bandCount;
};

void BA_init(BA_BandAllocator* banda, AA_Arena* master);
// Bands are added in ascending order of maxsize.
void BA_addBand(BA_BandAllocator* banda, uint32_t maxsize, uint32_t chunksize);
void* BA_alloc(BA_BandAllocator* banda, size_t size);
void* BA_allocFromBand(BA_BandAllocator* banda, size_t size, uint32_t firstBand);
void* BA_allocInBand(uint32_t band, size_t size, BA_BandAllocator* banda);
// Frees p and gives arenas that became completely free back to their level.
AA_Arena* BA_free(BA_BandAllocator* banda, void* p);
void BA_releaseArena(BA_BandAllocator* banda, AA_Arena* arena);
void BA_checkAllAllocator(BA_BandAllocator* banda);
void BA_show(BA_BandAllocator* banda);
void BA_printCounts(BA_BandAllocator* banda);
