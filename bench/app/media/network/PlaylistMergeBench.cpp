// Merging a pushed playlist of 51 200 entries into a kept one of 51 200, the
// most that the pushed text's size allows (102 400 bytes of two-byte lines):
// the network task does it between two of its commands, so it must stay
// well below what a user notices (goal: under 50 ms). Entries carry URIs of
// a usual media server's length. Reversed: every entry moves, each is found
// by its URI; shifted: one new entry in front, the rest kept; new: nothing
// matches.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/media/network/Playlist.h"
#include "app/media/network/PlaylistEntry.h"

namespace {

using qrn::halden2::media::network::Playlist;
using qrn::halden2::media::network::PlaylistEntry;

const int ENTRIES = 51200;

std::string uriOf(int n, const char* prefix)
{
    return std::string("http://192.168.1.20:8200/MediaItems/") + prefix + std::to_string(n) + ".mp3";
}

std::unique_ptr<Playlist> listOf(const std::vector<std::string>& uris)
{
    std::unique_ptr<Playlist> list(new Playlist);
    for (const std::string& uri : uris)
        list->addNewEntry(new PlaylistEntry("", uri));
    return list;
}

// Only the merge is timed, in the form the network task uses (it takes
// the pushed entries over); building the two lists around it is not.
void mergeInto(benchmark::State& state, const std::vector<std::string>& kept, const std::vector<std::string>& pushed)
{
    for (auto _ : state) {
        std::unique_ptr<Playlist> list(new Playlist);
        list->merge(std::move(*listOf(kept)));
        const std::unique_ptr<Playlist> next = listOf(pushed);
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(list->merge(std::move(*next)));
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.counters["entries"] = static_cast<double>(pushed.size());
}

std::vector<std::string> uris(int from, int count, const char* prefix = "")
{
    std::vector<std::string> out;
    for (int n = from; n < from + count; ++n)
        out.push_back(uriOf(n, prefix));
    return out;
}

void BM_MergeReversed(benchmark::State& state)
{
    const std::vector<std::string> kept = uris(0, ENTRIES);
    mergeInto(state, kept, std::vector<std::string>(kept.rbegin(), kept.rend()));
}
BENCHMARK(BM_MergeReversed)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_MergeShiftedByOne(benchmark::State& state)
{
    const std::vector<std::string> kept = uris(0, ENTRIES);
    std::vector<std::string> pushed = uris(ENTRIES, 1);
    pushed.insert(pushed.end(), kept.begin(), kept.end() - 1);
    mergeInto(state, kept, pushed);
}
BENCHMARK(BM_MergeShiftedByOne)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_MergeAllNew(benchmark::State& state)
{
    mergeInto(state, uris(0, ENTRIES), uris(0, ENTRIES, "new"));
}
BENCHMARK(BM_MergeAllNew)->Unit(benchmark::kMillisecond)->UseManualTime();

}
BENCHMARK_MAIN();
