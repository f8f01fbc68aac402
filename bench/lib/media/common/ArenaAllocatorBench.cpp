// Allocation and free throughput of the decoder heap's band allocator against
// the process heap, for the sizes the codec libraries typically request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "lib/media/common/arenaallocator.h"

namespace {

const size_t kHeapSize = 786432;

// The decoder heap's set-up over a private area.
struct DecoderHeap {
    DecoderHeap() : area(kHeapSize / 8)
    {
        BA_init(&banda, AA_addArena(nullptr, area.data(), kHeapSize, 4097));
        BA_addBand(&banda, 64, 1024);
        BA_addBand(&banda, 256, 4096);
        BA_addBand(&banda, 1024, 16384);
        BA_addBand(&banda, 4096, 32768);
    }
    std::vector<uint64_t> area;
    BA_BandAllocator banda{};
};

struct ArenaApi {
    DecoderHeap heap;
    void* alloc(size_t n) { return BA_alloc(&heap.banda, n); }
    void release(void* p) { BA_free(&heap.banda, p); }
};

struct MallocApi {
    void* alloc(size_t n) { return std::malloc(n); }
    void release(void* p) { std::free(p); }
};

// One allocation and its free, of a fixed size.
template <class Api>
void BM_AllocFree(benchmark::State& state)
{
    Api api;
    size_t size = static_cast<size_t>(state.range(0));
    // Some long-lived blocks, as a running codec has them.
    std::vector<void*> resident;
    for (int i = 0; i < 32; ++i) {
        resident.push_back(api.alloc(size));
    }
    for (auto _ : state) {
        void* p = api.alloc(size);
        benchmark::DoNotOptimize(p);
        api.release(p);
    }
    for (void* p : resident) {
        api.release(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// Sizes as the codec libraries request them.
std::vector<size_t> decoderLikeSizes(size_t count)
{
    std::mt19937 rng(7);
    std::vector<size_t> sizes;
    for (size_t i = 0; i < count; ++i) {
        int kind = std::uniform_int_distribution<int>(0, 99)(rng);
        auto in = [&rng](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); };
        sizes.push_back(kind < 45 ? in(1, 64) : kind < 65 ? in(65, 256) : kind < 80 ? in(257, 1024)
                                                : kind < 93 ? in(1025, 4096) : in(4097, 16000));
    }
    return sizes;
}

// A batch of mixed allocations, then frees in shuffled order (a codec's
// set-up and tear-down).
template <class Api>
void BM_MixedBatch(benchmark::State& state)
{
    Api api;
    const std::vector<size_t> sizes = decoderLikeSizes(static_cast<size_t>(state.range(0)));
    std::vector<size_t> order(sizes.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    std::vector<void*> blocks(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            blocks[i] = api.alloc(sizes[i]);
        }
        benchmark::DoNotOptimize(blocks.data());
        for (size_t i : order) {
            api.release(blocks[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_AllocFree, ArenaApi)->Arg(16)->Arg(48)->Arg(200)->Arg(800)->Arg(3000)->Arg(8000);
BENCHMARK_TEMPLATE(BM_AllocFree, MallocApi)->Arg(16)->Arg(48)->Arg(200)->Arg(800)->Arg(3000)->Arg(8000);
BENCHMARK_TEMPLATE(BM_MixedBatch, ArenaApi)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_MixedBatch, MallocApi)->Arg(64)->Arg(256);

BENCHMARK_MAIN();
