// Reading one folder into the play tree over a folder of 1000 audio files
// and 1000 other files: the tree reader (entry types from the directory,
// stat only for audio files, whose time it keeps, and for links, plus the
// items it makes) beside a bare listing that stats every entry, the cost a
// reader without entry types would pay before making anything. And parsing
// a 5000-entry M3U and ASX file through the readers, and reading and
// resolving a playlist of 10000 entries (the most a playlist holds) against
// the folder, which must cost about as much per entry as parsing.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <sys/stat.h>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/FSTreeReader.h"
#include "common/utils/MountedMediaRoots.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/playlist/Playlist.h"
#include "lib/media/playlist/TreeContext.h"

namespace {

namespace fs = std::filesystem;
using qrn::halden2::media::common::FSDirectory;
using qrn::halden2::media::common::FSSortPredicate;
using qrn::halden2::media::common::FSTreeReader;
using qrn::media::playlist::Item;
using qrn::media::playlist::Playlist;

// A folder made once per process, registered as a mounted medium (the
// reader reads only those) and removed at exit.
const std::string& benchFolder()
{
    static std::string path;
    if (path.empty()) {
        std::string pattern = "/tmp/qrn-fsbench-XXXXXX";
        path = mkdtemp(&pattern[0]);
        for (int i = 0; i < 1000; ++i) {
            std::ofstream(path + "/track" + std::to_string(i) + ".mp3") << "x";
            std::ofstream(path + "/notes" + std::to_string(i) + ".txt") << "x";
        }
        std::string m3u;
        std::string asx = "<asx version=\"3.0\">\n";
        for (int i = 0; i < 5000; ++i) {
            std::string name = "Music\\Artist " + std::to_string(i % 50) + "\\track" + std::to_string(i) + ".mp3";
            m3u += "#EXTINF:200,Artist - Title " + std::to_string(i) + "\r\n" + name + "\r\n";
            asx += "<entry><title>Title &amp; " + std::to_string(i) + "</title><ref href=\"" + name + "\"/></entry>\n";
        }
        std::ofstream(path + "/list.m3u") << m3u;
        std::string local;
        for (int i = 0; i < 10000; ++i) {
            local += "track" + std::to_string(i % 1000) + ".mp3\n";
        }
        std::ofstream(path + "/local.m3u") << local;
        std::ofstream(path + "/list.asx") << asx + "</asx>\n";
        atexit([] { fs::remove_all(path); });
        qrn::common::utils::MountedMediaRoots::set(100, {path});
    }
    return path;
}

void BM_TreeReaderFolder(benchmark::State& state)
{
    qrn::media::common::Loggable owner("bench.FSPlayer");
    FSTreeReader reader(owner);
    FSDirectory folder(nullptr, benchFolder(), 1);
    for (auto _ : state) {
        std::vector<Item*> items;
        reader.readDirectory(folder, items);
        benchmark::DoNotOptimize(items.data());
        for (Item* item : items) {
            delete item;
        }
    }
    state.SetItemsProcessed(state.iterations() * 2002);
}
BENCHMARK(BM_TreeReaderFolder)->Unit(benchmark::kMicrosecond);

void BM_StatEveryEntry(benchmark::State& state)
{
    const std::string& path = benchFolder();
    for (auto _ : state) {
        DIR* dir = opendir(path.c_str());
        int regular = 0;
        while (dirent64* entry = readdir64(dir)) {
            struct stat64 st;
            if (fstatat64(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
                ++regular;
            }
        }
        closedir(dir);
        benchmark::DoNotOptimize(regular);
    }
    state.SetItemsProcessed(state.iterations() * 2002);
}
BENCHMARK(BM_StatEveryEntry)->Unit(benchmark::kMicrosecond);

void parsePlaylist(benchmark::State& state, const char* name, uint32_t format)
{
    qrn::media::common::Loggable owner("bench.FSPlayer");
    FSTreeReader reader(owner);
    FSSortPredicate predicate;
    FSDirectory root(nullptr, benchFolder(), 1);
    qrn::media::playlist::TreeContext context(reader, predicate, &root);
    for (auto _ : state) {
        Playlist list(&root, format, name, 2);
        reader.readPlaylist(list, context);
        if (list.getEntryCount() != 5000) {
            state.SkipWithError("wrong entry count");
        }
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}

void BM_ParseM3U(benchmark::State& state)
{
    parsePlaylist(state, "list.m3u", Playlist::FormatM3U);
}
BENCHMARK(BM_ParseM3U)->Unit(benchmark::kMicrosecond);

void BM_ParseASX(benchmark::State& state)
{
    parsePlaylist(state, "list.asx", Playlist::FormatASX);
}
BENCHMARK(BM_ParseASX)->Unit(benchmark::kMicrosecond);

void BM_ReadAndResolveM3U(benchmark::State& state)
{
    qrn::media::common::Loggable owner("bench.FSPlayer");
    FSTreeReader reader(owner);
    FSSortPredicate predicate;
    FSDirectory root(nullptr, benchFolder(), 1);
    qrn::media::playlist::TreeContext context(reader, predicate, &root);
    context.read(&root);
    for (auto _ : state) {
        Playlist list(&root, Playlist::FormatM3U, "local.m3u", 2);
        context.readPlaylist(list);
        for (uint32_t i = 0; i < list.getNumItems(); ++i) {
            list.resolveEntry(i, context);
        }
        if (list.getNumItems() != 10000 || list.getChild(9999)->getKind() != Item::KindFile) {
            state.SkipWithError("not resolved");
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ReadAndResolveM3U)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
