// Browse windows in a 100 000-title list: the latency of reading 20 entries
// at a random position through a cold metadata entry cache (every window
// starts with an empty cache), without the jump list (the window query
// skips from the list start) and with a complete jump list (it skips from
// the nearest jump target), beside plain SQLite's keyset query for the same
// 20 rows with the start key already known, the lower bound. One run, the
// same database file, the same en_US ICU collation; p50 and p99 of 2000
// windows each.
//
//   bench_lib_media_database_browse [--titles=N] [--windows=N] [Google Benchmark flags]
//
// TITLES (default 100000) must exceed the window of 20 entries; WINDOWS
// (default 2000) is at least 1.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/database/Database.h"
#include "bench/lib/media/database/BrowseWindows.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/MetadataEntryCache.h"
#include "tests/app/hmi/i18n/I18nTestData.h"

namespace {

using qrn::halden2::media::common::FSSortPredicate;
using qrn::halden2::media::common::database::Database;
using qrn::media::database::Connection;
using qrn::media::database::MetadataEntryCache;
using Clock = std::chrono::steady_clock;

const uint32_t kWindow = qrn::bench::kBrowseWindow;
using qrn::bench::Figures;
using qrn::bench::cacheWindows;
using qrn::bench::countLetters;
using qrn::bench::option;
using qrn::bench::percentiles;

void fill(Connection& connection, uint32_t titles)
{
    static const char* const kWords[] = {"Love", "love", "Night", "\xC3\x84rger", "apple", "Zebra", "\xC3\x89t\xC3\xA9",
                                         "Blue", "the", "The", "10", "2", "Caf\xC3\xA9", "cafe", "Stra\xC3\x9F" "e"};
    std::mt19937 random(20);
    connection.executeSql("INSERT INTO Directories VALUES(1,NULL,'music')");
    connection.executeSql("INSERT INTO Albums(ID,Name) VALUES(1,'Album')");
    connection.executeSql("INSERT INTO Artists(ID,Name) VALUES(1,'Artist')");
    connection.executeSql("INSERT INTO Genres(ID,Name) VALUES(1,'Genre')");
    qrn::cppsqlite::Statement insert =
        connection.createStatement("INSERT INTO Files VALUES(1,?1,?2,0,1,1,?3,?4,1,1,1)");
    for (uint32_t i = 0; i < titles; ++i) {
        std::string title;
        for (int w = 0; w < 3; ++w) {
            title += std::string(w == 0 ? "" : " ") + kWords[random() % (sizeof kWords / sizeof kWords[0])];
        }
        title += " " + std::to_string(random() % 1000);
        insert.bind_int(1, static_cast<int>(i + 1));
        insert.bind_text(2, "track" + std::to_string(i) + ".mp3");
        insert.bind_text(3, title);
        insert.bind_int(4, static_cast<int>(i % 20 + 1));
        insert.execute();
    }
    int step = 0;
    connection.createIndexStep(step);
    connection.commitTransaction(false);
}

}

int main(int argc, char** argv)
{
    // Google Benchmark's flags (--benchmark_...) are taken, then our own.
    benchmark::Initialize(&argc, argv);
    uint32_t titles = 100000;
    uint32_t windows = 2000;
    for (int i = 1; i < argc; ++i) {
        if (!option(argv[i], "--titles", kWindow + 1, titles) && !option(argv[i], "--windows", 1, windows)) {
            std::fprintf(stderr, "usage: %s [--titles=N] [--windows=N] [Google Benchmark flags]\n", argv[0]);
            return 2;
        }
    }
    const std::string root = qrn::hmi::i18n::test::setUpI18nData();
    FSSortPredicate predicate;
    predicate.setLanguage("en_US");
    qrn::media::database::DatabaseCallbacks callbacks = Database::makeCallbacks(predicate);
    callbacks.m_GetFirstLetterCount = &countLetters;
    qrn::media::common::Loggable log("bench.browse");
    const std::string file = root + "/browse.sqlite";
    std::unique_ptr<Connection> connection(
        new Connection(&log, file, std::string(), true, Database::Settings, callbacks));
    connection->setupMainDatabase();
    fill(*connection, titles);

    std::mt19937 random(7);
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < windows; ++i) {
        starts.push_back(random() % (titles - kWindow));
    }
    uint32_t checksum = 0;

    Figures without;
    Figures with;
    double buildMs = 0;
    uint32_t targets = 0;
    {
        MetadataEntryCache plain(*connection, 0);
        plain.prepare();
        without = percentiles(cacheWindows(plain, starts, checksum));

        MetadataEntryCache jumping(*connection, 9);
        jumping.prepare();
        const Clock::time_point buildStart = Clock::now();
        while (jumping.isJumpListPending()) {
            targets += static_cast<uint32_t>(jumping.stepCreateJumpTarget());
        }
        buildMs = std::chrono::duration<double, std::milli>(Clock::now() - buildStart).count();
        with = percentiles(cacheWindows(jumping, starts, checksum));
    }

    // The lower bound: the key of the entry before each window is known.
    std::vector<std::pair<std::string, int64_t>> keys;
    {
        qrn::cppsqlite::Query all = connection->executeQuery("SELECT Title,rowid FROM Files ORDER BY Title,rowid");
        for (; !all.atEnd(); all.step()) {
            keys.emplace_back(all.readTextColumn(0), all.readInt64Column(1));
        }
    }
    sqlite3_stmt* keyset = nullptr;
    sqlite3_prepare_v2(connection->getHandle(),
                       "SELECT rowid,Title,Name,FileFlags,TrackNumber,AlbumID,ArtistID,GenreID FROM Files WHERE "
                       "Title >= ?1 AND NOT (Title = ?1 AND rowid <= ?2) ORDER BY Title,rowid LIMIT 20",
                       -1, &keyset, nullptr);
    std::vector<double> micros;
    for (uint32_t start : starts) {
        const auto& key = keys[start == 0 ? 0 : start - 1];
        const Clock::time_point begin = Clock::now();
        sqlite3_bind_text(keyset, 1, key.first.c_str(), static_cast<int>(key.first.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(keyset, 2, key.second);
        while (sqlite3_step(keyset) == SQLITE_ROW) {
            checksum += static_cast<uint32_t>(sqlite3_column_int64(keyset, 0));
            checksum += static_cast<uint32_t>(sqlite3_column_bytes(keyset, 1));
        }
        sqlite3_reset(keyset);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    sqlite3_finalize(keyset);
    const Figures lower = percentiles(micros);

    std::printf("browse windows of %u entries at %u random positions in a %u-title list (en_US collation)\n",
                kWindow, windows, titles);
    std::printf("%-34s %10s %10s\n", "", "p50 (us)", "p99 (us)");
    std::printf("%-34s %10.1f %10.1f\n", "cache, no jump list", without.p50, without.p99);
    std::printf("%-34s %10.1f %10.1f\n", "cache, jump list", with.p50, with.p99);
    std::printf("%-34s %10.1f %10.1f\n", "plain SQLite keyset (lower bound)", lower.p50, lower.p99);
    std::printf("jump list built in %.0f ms (%u targets)\n", buildMs, targets);
    std::printf("(checksum %u)\n", checksum);
    connection.reset();
    qrn::hmi::i18n::test::runCommand("rm -rf '" + root + "'");
    return 0;
}
