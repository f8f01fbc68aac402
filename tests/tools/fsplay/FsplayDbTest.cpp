// fsplay with a media database: a medium made with ffmpeg on a tmpfs is
// synchronised by the player with --tracks 0; the printed messages and the
// "database FILE" line, the rows against ffprobe and stat, and mediadb
// import of the same folder giving the same rows. A run killed with SIGKILL
// in the middle of the synchronisation resumes on the next run and ends with
// the rows of an uninterrupted one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/media/common/database/BrowseMediumFiles.h"
#include "tests/app/media/common/database/GeneratedMedium.h"
#include "tests/support/AdoptedOrphans.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Polling.h"
#include "tests/support/TempDirs.h"

namespace {

namespace medium = qrn::halden2::media::common::database::test;
using qrn::test::captureCommand;

const std::string kTool = std::string(QRN_BINARY_DIR) + "/bin/fsplay";
const std::string kMediadb = std::string(QRN_BINARY_DIR) + "/bin/mediadb";

class FsplayDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = qrn::test::makeProcessTempDir("qrn-fsplaydb-");
        ASSERT_FALSE(m_Dir.empty());
        m_Medium = m_Dir + "/medium";
        if (!medium::mountTmpfs(m_Medium)) {
            GTEST_SKIP() << "cannot mount a tmpfs on " << m_Medium << " (needs root or a user namespace)";
        }
        m_Mounted = true;
        ASSERT_TRUE(medium::makeMedium(m_Medium));
    }
    void TearDown() override
    {
        if (m_Mounted) {
            medium::unmountTmpfs(m_Medium);
        }
        medium::run("rm -rf '" + m_Dir + "'");
    }
    std::string fsplay(const std::string& root, const std::string& options)
    {
        return captureCommand("QRN_ROOT=" + root + " " + kTool + " " + m_Medium + " " + m_Dir + "/out.wav --db " +
                              options + " 2>/dev/null");
    }
    static std::string databaseLine(const std::string& out)
    {
        const size_t at = out.rfind("database ");
        return at == std::string::npos ? std::string() : medium::trim(out.substr(at + 9));
    }

    std::string m_Dir;
    std::string m_Medium;
    bool m_Mounted = false;
};

TEST_F(FsplayDb, SynchronisesTheMediumAndNamesItsDatabase)
{
    const uint64_t stamp = medium::stampOf(m_Medium);
    const std::string out = fsplay(m_Dir + "/root", "--id CARD --tracks 0");
    const size_t built = out.find("message 23 0 4 0\n");
    const size_t synced = out.find("message 23 0 5 0\n");
    const size_t covered = out.find("message 23 0 7 0\n");
    ASSERT_NE(std::string::npos, built) << out;
    EXPECT_LT(built, synced) << out;
    EXPECT_LT(synced, covered) << out;
    const std::string file = databaseLine(out);
    EXPECT_EQ(m_Dir + "/root/qrn/var/media/CARDen_GB" + std::to_string(stamp) + ".sqlite", file) << out;
    EXPECT_NE(std::string::npos, captureCommand(kMediadb + " info " + file).find("DatabaseInfo 5: " +
                                                                                   std::to_string(stamp)));
    const std::vector<std::string> rows = medium::fileRows(file);
    ASSERT_EQ(8u, rows.size());
    const std::string three = m_Medium + "/A/03.mp3";
    const std::string expected = std::to_string(medium::inodeOf(three)) + "|03.mp3|" +
                                 medium::probeTag(three, "title") + "|" + medium::probeTag(three, "album") + "|" +
                                 medium::probeTag(three, "artist");
    EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), expected));

    // One import: mediadb's pass over the same folder gives the same rows.
    const std::string imported = captureCommand("QRN_ROOT=" + m_Dir + "/root2 " + kMediadb + " import " + m_Medium +
                                                " --id CARD --language en_GB 2>/dev/null");
    const size_t at = imported.find("database: ");
    ASSERT_NE(std::string::npos, at) << imported;
    const std::string other = imported.substr(at + 10, imported.find('\n', at) - at - 10);
    EXPECT_EQ(rows, medium::fileRows(other));

    // Without a playable medium there is no database.
    ASSERT_EQ(0, medium::run("mkdir -p " + m_Dir + "/empty"));
    const std::string none = captureCommand("QRN_ROOT=" + m_Dir + "/root " + kTool + " " + m_Dir + "/empty " + m_Dir +
                                            "/out.wav --db --tracks 0 2>/dev/null");
    EXPECT_EQ("-", databaseLine(none)) << none;
}

TEST_F(FsplayDb, KilledSynchronisationResumesOnTheNextRun)
{
    ASSERT_EQ(0, medium::run("cd " + m_Medium + " && for d in 1 2 3 4 5 6; do mkdir -p L$d; for i in $(seq 1 90); do "
                             "cp A/02.mp3 L$d/t$i.mp3; done; done"));
    const std::string reference = databaseLine(fsplay(m_Dir + "/ref", "--id CARD --tracks 0"));
    const std::vector<std::string> referenceRows = medium::fileRows(reference);
    ASSERT_EQ(548u, referenceRows.size());

    const std::string root = m_Dir + "/root";
    qrn::test::AdoptedOrphans orphans;
    {
        qrn::test::ChildProcess child({kTool, m_Medium, m_Dir + "/out.wav", "--db", "--id", "CARD", "--tracks", "0"},
                                      {"QRN_ROOT=" + root});
        ASSERT_TRUE(child.waitForLine("message 23 0 4 0", 20000)) << "the synchronisation did not start";
        // Killed once the log of the database holds a few commits.
        const std::string wal = root + "/qrn/var/media/CARDen_GB" + std::to_string(medium::stampOf(m_Medium)) +
                                ".sqlite-wal";
        struct stat st;
        bool grown = false;
        for (int i = 0; i < 2000 && !grown && child.isRunning(); ++i) {
            grown = ::stat(wal.c_str(), &st) == 0 && st.st_size > 64 * 1024;
            if (!grown) {
                ::usleep(5000);
            }
        }
        ASSERT_TRUE(grown) << "the log of " << wal << " did not grow before the end";
        child.signal(SIGKILL);
        child.wait(5000);
    }
    // Its audio-service stand-in, adopted here once fsplay is gone, goes
    // with it: it would write the WAV for good.
    EXPECT_TRUE(qrn::test::AdoptedOrphans::allEnd(5)) << "fsplay's audio-service stand-in outlived it";
    const std::string out = fsplay(root, "--id CARD --tracks 0");
    EXPECT_NE(std::string::npos, out.find("message 23 0 7 0")) << out;
    EXPECT_EQ(referenceRows, medium::fileRows(databaseLine(out)));
}


// fsplay --db-list and --db-play on the medium of the database browsing
// tests: the listed entries against python3 sqlite3 with python3-icu, and
// the order in which a chosen album plays in each mode.
class FsplayDbPlay : public FsplayDb {
protected:
    void SetUp() override
    {
        m_Dir = qrn::test::makeProcessTempDir("qrn-fsplaydb-");
        ASSERT_FALSE(m_Dir.empty());
        m_Medium = m_Dir + "/medium";
        if (!medium::mountTmpfs(m_Medium)) {
            GTEST_SKIP() << "cannot mount a tmpfs on " << m_Medium << " (needs root or a user namespace)";
        }
        m_Mounted = true;
        ASSERT_TRUE(medium::makeBrowseMedium(m_Medium));
        // The first run synchronises; the database is current for the rest.
        const std::string out = fsplay(m_Dir + "/root", "--id CARD --tracks 0");
        m_File = databaseLine(out);
        ASSERT_FALSE(m_File.empty()) << out;
    }
    std::vector<std::string> lines(const std::string& out, const std::string& prefix)
    {
        std::vector<std::string> found;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(line.substr(prefix.size()));
            }
        }
        return found;
    }
    std::string sql(const std::string& query) { return medium::sqliteValue(m_File, query); }
    // The first n tracks of a run: "value value2" of each Message 10 (the
    // track after the last played one is announced before the stop).
    std::vector<std::string> tracks(const std::string& options, size_t n)
    {
        std::vector<std::string> found = lines(fsplay(m_Dir + "/root", "--id CARD " + options), "message 10 0 ");
        EXPECT_GE(found.size(), n) << options;
        found.resize(std::min(found.size(), n));
        return found;
    }
    // A track as Message 10 names it: its index among the folder's files
    // in name order (entry id index * 4 + 1) and the folder's id.
    std::string track(const std::string& folder, int index)
    {
        return std::to_string(index * 4 + 1) + " " + std::to_string(medium::inodeOf(m_Medium + "/" + folder));
    }

    std::string m_File;
};

TEST_F(FsplayDbPlay, ListPrintsWhatSqliteWithIcuPredicts)
{
    const std::string alpha = sql("SELECT ID FROM Albums WHERE Name LIKE 'Alpha'");
    for (const std::string& list : {std::string("2"), std::string("1"), "259 " + alpha, std::string("257")}) {
        const std::string out = fsplay(m_Dir + "/root", "--id CARD --db-list " + list);
        std::istringstream in(captureCommand("/usr/bin/python3 '" + std::string(QRN_SOURCE_DIR) +
                                             "/tests/app/media/common/database/database_lists.py' '" + m_File +
                                             "' en_GB " + list));
        std::vector<std::string> expected;
        int index = 0;
        int skip = 3;
        for (std::string line; std::getline(in, line);) {
            if (skip > 0) {
                --skip;
                continue;
            }
            // 2052|ID|NAME or 2049|ID|FILE|TITLE|...: the id and the name or title.
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, '|');) {
                f.push_back(x);
            }
            expected.push_back(std::to_string(index++) + " " + f[1] + " " + (f[0] == "2052" ? f[2] : f[3]));
        }
        EXPECT_EQ(expected, lines(out, "entry ")) << "list " << list;
    }
}

TEST_F(FsplayDbPlay, ChosenAlbumPlaysByTrackInEachMode)
{
    const std::string alpha = sql("SELECT ID FROM Albums WHERE Name LIKE 'Alpha'");
    // A: x.mp3, y.mp3, z.mp3 by name; tracks 3, 2, 1.
    EXPECT_EQ((std::vector<std::string>{track("A", 2), track("A", 1), track("A", 0), track("A", 2)}),
              tracks("--db-play 259 " + alpha + " --mode 2 --tracks 4", 4));
    // Repeat medium goes on into the next album (Éclair: b.mp3 is track 1).
    EXPECT_EQ((std::vector<std::string>{track("A", 2), track("A", 1), track("A", 0), track("B", 1), track("B", 0)}),
              tracks("--db-play 259 " + alpha + " --mode 0 --tracks 5", 5));
    // A mix over all albums plays each of the 18 titles once per cycle.
    std::vector<std::string> mixed = tracks("--db-play 259 " + alpha + " --mode 16 --tracks 18", 18);
    ASSERT_EQ(18u, mixed.size());
    std::sort(mixed.begin(), mixed.end());
    EXPECT_EQ(mixed.end(), std::adjacent_find(mixed.begin(), mixed.end()));
}

// Three titles played mixed, then five steps back from the title that
// follows them: back through the three in reverse, then past the history
// in album order (albums by name, titles by track), from the album's first
// title round to the last.
TEST_F(FsplayDbPlay, MixModesStepBackThroughTheirHistoryThenInAlbumOrder)
{
    const std::string alpha = sql("SELECT ID FROM Albums WHERE Name LIKE 'Alpha'");
    struct Case {
        const char* mode;
        // The two titles before Zulu (Alpha's track 1) in album order.
        std::vector<std::string> beyond;
    } cases[] = {
        // Mix folder: Alpha alone, Xray (track 3) then yankee (track 2).
        {"18", {track("A", 0), track("A", 1)}},
        // Mix medium: Alpha, Éclair, Long, Mix; before Alpha come Mix's
        // only title and Long's last (l21).
        {"16", {track("C", 0), track("L", 11)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::vector<std::string> got =
            tracks("--db-play 259 " + alpha + " --mode " + c.mode + " --tracks 3 --back 5", 9);
        ASSERT_EQ(9u, got.size());
        // The chosen title first, three different titles in the cycle.
        EXPECT_EQ(track("A", 2), got[0]);
        EXPECT_TRUE(got[0] != got[1] && got[1] != got[2] && got[0] != got[2]);
        if (std::string(c.mode) == "18") {
            std::vector<std::string> cycle(got.begin(), got.begin() + 3);
            std::sort(cycle.begin(), cycle.end());
            EXPECT_EQ((std::vector<std::string>{track("A", 0), track("A", 1), track("A", 2)}), cycle);
        }
        EXPECT_EQ((std::vector<std::string>{got[2], got[1], got[0], c.beyond[0], c.beyond[1]}),
                  std::vector<std::string>(got.begin() + 4, got.end()));
    }
}

}

