// fsplay with a media database: a medium made with ffmpeg on a tmpfs is
// synchronised by the player with --tracks 0; the printed messages and the
// "database FILE" line, the rows against ffprobe and stat, and mediadb
// import of the same folder giving the same rows. A run killed with SIGKILL
// in the middle of the synchronisation resumes on the next run and ends with
// the rows of an uninterrupted one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/media/common/database/GeneratedMedium.h"
#include "tests/support/ChildProcess.h"

namespace {

namespace medium = qrn::halden2::media::common::database::test;
using qrn::test::captureCommand;

const std::string kTool = std::string(QRN_BINARY_DIR) + "/bin/fsplay";
const std::string kMediadb = std::string(QRN_BINARY_DIR) + "/bin/mediadb";

class FsplayDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qrn-fsplaydb-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_Dir = pattern;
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
    const std::string out = fsplay(root, "--id CARD --tracks 0");
    EXPECT_NE(std::string::npos, out.find("message 23 0 7 0")) << out;
    EXPECT_EQ(referenceRows, medium::fileRows(databaseLine(out)));
}

}
