// Database browsing through the file-system player and its worker, as the
// application sees it: a medium of N tagged MP3 files (default 10 000) is
// synchronised by the player, then
//   - command 300 to its answer (asked again after Message 34), switching
//     between the title list (257) and the album list (2) so that every
//     query is a new one;
//   - 20-entry windows of the title list at random positions, command 353
//     per index (asked again after Message 36), once the list's jump list
//     exists: the first index of a window misses the browser's cache;
// and, in the same run on the same database file once the medium is out,
// the metadata entry cache's cold window without and with a jump list (the
// browse benchmark's figures) for the same positions. p50 and p99 each.
//
//   bench_app_media_common_dbbrowse [--titles=N] [--windows=N] [--queries=N] [Google Benchmark flags]
//
// The player logs warnings only unless QRN_LOG is set.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/database/Database.h"
#include "bench/lib/media/database/BrowseWindows.h"
#include "common/logging/LoggingManager.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/MetadataEntryCache.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/common/database/ManyTitlesMedium.h"
#include "tools/fsplay/FSPlayerHarness.h"

namespace {

using qrn::bench::Figures;
using qrn::bench::kBrowseWindow;
using qrn::bench::percentiles;
using qrn::halden2::media::common::FSPlayerHarness;
using qrn::halden2::media::common::FSSortPredicate;
using qrn::halden2::media::common::Message;
using qrn::halden2::media::common::database::Database;
using qrn::media::database::Connection;
using qrn::media::database::MetadataEntryCache;
using Clock = std::chrono::steady_clock;

const int32_t CMD_DB_QUERY = 300;
const int32_t CMD_DB_COUNT = 350;
const int32_t CMD_DB_TITLE = 353;
const int32_t MSG_DB_STATE = 23;
const int32_t MSG_DB_QUERY_DONE = 34;
const int32_t MSG_DB_TITLE_DONE = 36;
const uint32_t TIMEOUT_MS = 600000;

// N files in folders of 100. Titles are drawn from a few words with accents
// and case.
bool makeMedium(const std::string& dir, uint32_t titles)
{
    static const std::vector<std::string> kWords = {"Love", "love", "Night", "\xC4rger", "apple", "Zebra",
                                                    "\xC9t\xE9", "Blue", "the", "The", "10", "2", "Caf\xE9",
                                                    "cafe", "Stra\xDF" "e"};
    return qrn::halden2::media::common::database::test::makeManyTitles(dir, dir + "/medium", titles, kWords, 20);
}

// Sends a browse command until its first int is not `notYet`, waiting for
// the completion message in between; the reply, or an empty one.
qrn::common::ipc::RpcBuffer ask(FSPlayerHarness& h, int32_t id, const std::vector<int64_t>& args, int32_t notYet,
                                int32_t completion)
{
    for (;;) {
        const size_t from = h.messages().size();
        qrn::common::ipc::RpcBuffer reply = h.command(id, args);
        if (reply.getSize() < 4 || reply.peekInt() != notYet || h.waitForMessage(completion, from, TIMEOUT_MS, 0) < 0) {
            return reply;
        }
    }
}

bool query(FSPlayerHarness& h, int64_t code)
{
    return ask(h, CMD_DB_QUERY, {0, 0, code, 0, 0, 0, 0}, 1, MSG_DB_QUERY_DONE).getSize() >= 4;
}

bool usable(FSPlayerHarness& h)
{
    for (const Message& m : h.messages()) {
        if (m.kind == MSG_DB_STATE && m.index == 0 && (m.value & 1) != 0) {
            return true;
        }
    }
    return false;
}

double since(Clock::time_point begin) { return std::chrono::duration<double, std::micro>(Clock::now() - begin).count(); }

// The player's figures: 300 switches, then the title windows.
bool playerFigures(FSPlayerHarness& h, uint32_t queries, const std::vector<uint32_t>& starts, Figures& queryFigures,
                   Figures& windowFigures, uint32_t& checksum)
{
    std::vector<double> micros;
    for (uint32_t i = 0; i < queries; ++i) {
        const Clock::time_point begin = Clock::now();
        if (!query(h, i % 2 == 0 ? Database::qc_AllAlbums : Database::qc_AllTitles)) {
            return false;
        }
        micros.push_back(since(begin));
    }
    queryFigures = percentiles(micros);
    if (!query(h, Database::qc_AllTitles) || !h.waitForQuiet(TIMEOUT_MS)) {
        return false;
    }
    micros.clear();
    for (uint32_t start : starts) {
        const Clock::time_point begin = Clock::now();
        for (uint32_t i = start; i < start + kBrowseWindow; ++i) {
            qrn::common::ipc::RpcBuffer record = ask(h, CMD_DB_TITLE, {0, i}, 0, MSG_DB_TITLE_DONE);
            record.getInt();
            checksum += static_cast<uint32_t>(record.getInt64());
        }
        micros.push_back(since(begin));
    }
    windowFigures = percentiles(micros);
    return true;
}

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    uint32_t titles = 10000;
    uint32_t windows = 2000;
    uint32_t queries = 200;
    for (int i = 1; i < argc; ++i) {
        if (!qrn::bench::option(argv[i], "--titles", kBrowseWindow + 1, titles) &&
            !qrn::bench::option(argv[i], "--windows", 1, windows) &&
            !qrn::bench::option(argv[i], "--queries", 1, queries)) {
            std::fprintf(stderr, "usage: %s [--titles=N] [--windows=N] [--queries=N] [Google Benchmark flags]\n",
                         argv[0]);
            return 2;
        }
    }
    // The player's log lines would drown the figures: warnings only, unless
    // QRN_LOG says otherwise.
    if (std::getenv("QRN_LOG") == nullptr) {
        qrn::common::logging::LoggingManager::getInstance().init(qrn::common::logging::LogConfig::parse("4"));
    }
    qrn::hmi::i18n::test::setUpI18nData();
    const std::string dir = qrn::hmi::i18n::test::makeTempDir("qrn-bench-dbbrowse");
    ::setenv("QRN_ROOT", (dir + "/root").c_str(), 1);
    if (!makeMedium(dir, titles)) {
        std::fprintf(stderr, "cannot make the medium in %s\n", dir.c_str());
        return 1;
    }
    std::mt19937 random(7);
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < windows; ++i) {
        starts.push_back(random() % (titles - kBrowseWindow));
    }
    uint32_t checksum = 0;
    Figures queryFigures{0, 0};
    Figures playerWindows{0, 0};
    std::string file;
    double syncMs = 0;
    {
        FSPlayerHarness h("bench.sd", nullptr);
        if (!h.enableDatabase()) {
            std::fprintf(stderr, "no media database folder\n");
            return 1;
        }
        h.setLanguage("en_US");
        h.uncork();
        const Clock::time_point syncStart = Clock::now();
        h.insert(dir + "/medium", "SD1");
        if (!h.runUntil([&] { return usable(h); }, TIMEOUT_MS) || !h.waitForQuiet(TIMEOUT_MS)) {
            std::fprintf(stderr, "the database did not become usable\n");
            return 1;
        }
        syncMs = since(syncStart) / 1000;
        if (!query(h, Database::qc_AllTitles)) {
            std::fprintf(stderr, "the title list did not answer\n");
            return 1;
        }
        qrn::common::ipc::RpcBuffer count = h.command(CMD_DB_COUNT, {0});
        if (count.getSize() < 4 || count.getInt() != static_cast<int32_t>(titles)) {
            std::fprintf(stderr, "the title list does not hold %u titles\n", titles);
            return 1;
        }
        if (!playerFigures(h, queries, starts, queryFigures, playerWindows, checksum)) {
            std::fprintf(stderr, "a browse command did not answer\n");
            return 1;
        }
        h.eject();
        file = h.ejectedDatabaseFile();
    }

    FSSortPredicate predicate;
    predicate.setLanguage("en_US");
    qrn::media::database::DatabaseCallbacks callbacks = Database::makeCallbacks(predicate);
    callbacks.m_GetFirstLetterCount = &qrn::bench::countLetters;
    qrn::media::common::Loggable log("bench.dbbrowse");
    Figures without{0, 0};
    Figures with{0, 0};
    {
        Connection connection(&log, file, std::string(), false, Database::Settings, callbacks);
        MetadataEntryCache plain(connection, 0);
        plain.prepare();
        without = percentiles(qrn::bench::cacheWindows(plain, starts, checksum));
        MetadataEntryCache jumping(connection, 9);
        jumping.prepare();
        while (jumping.isJumpListPending()) {
            jumping.stepCreateJumpTarget();
        }
        with = percentiles(qrn::bench::cacheWindows(jumping, starts, checksum));
    }

    std::printf("%u-title medium synchronised in %.0f ms; %u queries, %u windows of %u entries (en_US)\n", titles,
                syncMs, queries, windows, kBrowseWindow);
    std::printf("%-40s %10s %10s\n", "", "p50 (us)", "p99 (us)");
    std::printf("%-40s %10.1f %10.1f\n", "player: 300 to its answer", queryFigures.p50, queryFigures.p99);
    std::printf("%-40s %10.1f %10.1f\n", "player: 353 window, jump list", playerWindows.p50, playerWindows.p99);
    std::printf("%-40s %10.1f %10.1f\n", "cache, no jump list (same file)", without.p50, without.p99);
    std::printf("%-40s %10.1f %10.1f\n", "cache, jump list (same file)", with.p50, with.p99);
    std::printf("(checksum %u)\n", checksum);
    qrn::hmi::i18n::test::runCommand("rm -rf '" + dir + "'");
    return 0;
}
