// Reading one folder of 1500 files for the file browser (its reader stops at
// 1000 entries, stats each, and sorts them) beside a plain readdir walk of
// the same folder in this process (names only: the floor any listing pays)
// and the same listing by the shell: find printing serial number, size and
// name, sorted byte-wise. All in one run, on the same folder.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <vector>

#include "app/media/filebrowser/FileBrowser.h"
#include "common/utils/MountedMediaRoots.h"

namespace {

namespace fs = std::filesystem;
using qrn::halden2::media::filebrowser::FileBrowser;

// A folder made once per process, registered as a mounted medium, removed at exit.
const std::string& benchFolder()
{
    static std::string path;
    if (path.empty()) {
        std::string pattern = "/tmp/qrn-fbbench-XXXXXX";
        path = mkdtemp(&pattern[0]);
        for (int i = 0; i < 1500; ++i) {
            std::ofstream(path + "/picture" + std::to_string(i) + ".jpg") << std::string(i % 7, 'x');
        }
        qrn::common::utils::MountedMediaRoots::set(3, {path});
        atexit([] { fs::remove_all(path); });
    }
    return path;
}

void BM_FileBrowserReadFolder(benchmark::State& state)
{
    FileBrowser browser;
    for (auto _ : state) {
        browser.setFolder(benchFolder());
        qrn::common::system::Runnable* reader = browser.startReading();
        reader->run();
        browser.handleActionComplete(reader);
        benchmark::DoNotOptimize(browser.getEntryCount());
    }
    state.counters["entries"] = static_cast<double>(browser.getEntryCount());
}
BENCHMARK(BM_FileBrowserReadFolder)->Unit(benchmark::kMicrosecond);

void BM_ReaddirWalk(benchmark::State& state)
{
    std::vector<std::string> names;
    for (auto _ : state) {
        names.clear();
        DIR* dir = opendir(benchFolder().c_str());
        if (dir == nullptr) {
            state.SkipWithError("the folder does not open");
            break;
        }
        while (const dirent* entry = readdir(dir)) {
            names.emplace_back(entry->d_name);
        }
        closedir(dir);
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["entries"] = static_cast<double>(names.size());
}
BENCHMARK(BM_ReaddirWalk)->Unit(benchmark::kMicrosecond);

void BM_FindAndSortFolder(benchmark::State& state)
{
    const std::string command =
        "find '" + benchFolder() + "' -maxdepth 1 -printf '%i %s %f\\n' | LC_ALL=C sort > /dev/null";
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::system(command.c_str()));
    }
}
BENCHMARK(BM_FindAndSortFolder)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
