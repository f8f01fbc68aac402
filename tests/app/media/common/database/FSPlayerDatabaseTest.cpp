// The partition database in the file-system player, through the harness of
// a device task: a medium made with ffmpeg on a tmpfs is synchronised in the
// player's background turns, checked against ffprobe, stat and the sqlite3
// tool; reopened unchanged and changed; interrupted by an eject; made full,
// blocked, corrupt; deleted and reopened by commands 12 and 13; reopened
// under a new language; the playing track's record before and after a
// reopening. Each test mounts its own tmpfs and skips when it cannot.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "app/media/common/FSBackgroundTagUpdateInformation.h"
#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/FSBackgroundDatabaseManager.h"
#include "app/media/common/database/FSBackgroundTagReader.h"
#include "app/media/common/task/MessageQueue.h"
#include "lib/media/database/Manager.h"
#include "app/media/common/pic/MediaPictureReader.h"
#include "lib/media/database/MetadataEntry.h"
#include "lib/media/playlist/File.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/common/database/GeneratedMedium.h"
#include "tools/fsplay/FSPlayerHarness.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

namespace {

using qrn::common::ipc::RpcBuffer;
using test::fileRows;
using test::sqliteValue;

const int32_t CMD_DELETE_DATABASES = 12;
const int32_t CMD_REOPEN_DATABASES = 13;
const int32_t CMD_PLAY_LEFT_MOST = 15;
const int32_t CMD_QUERY_CURRENT_ENTRY = 100;
const uint32_t SYNC_TIMEOUT_MS = 60000;

class FSPlayerDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qrn::hmi::i18n::test::setUpI18nData();
        m_Dir = qrn::hmi::i18n::test::makeTempDir("qrn-dbplayer");
        ::setenv("QRN_ROOT", (m_Dir + "/root").c_str(), 1);
        m_Medium = m_Dir + "/medium";
        if (!test::mountTmpfs(m_Medium)) {
            GTEST_SKIP() << "cannot mount a tmpfs on " << m_Medium << " (needs root or a user namespace)";
        }
        m_Mounted = true;
        ASSERT_TRUE(test::makeMedium(m_Medium));
        h.reset(new FSPlayerHarness("test.sd", nullptr));
        ASSERT_TRUE(h->enableDatabase());
        h->setLanguage("en_GB");
        h->uncork();
    }
    void TearDown() override
    {
        h.reset();
        if (m_Mounted) {
            test::unmountTmpfs(m_Medium);
        }
        test::run("rm -rf '" + m_Dir + "'");
        Database::Settings.m_MainPragmas.m_MaxPageCount = m_MaxPages;
        Database::Settings.m_CoverMode = DatabaseProjectSettings::CoverMode_Lite;
        Database::Settings.m_CoverArtDatabase = false;
    }

    // Inserts the medium and runs until the player has no work left.
    void insertAndSync(const std::string& identifier = "SD1")
    {
        m_From = h->messages().size();
        h->insert(m_Medium, identifier);
        ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS)) << "the synchronisation did not end";
    }
    // The database messages {23 or 24, 0, value, value2} since the insert.
    std::vector<std::string> databaseMessages() const
    {
        std::vector<std::string> out;
        for (size_t i = m_From; i < h->messages().size(); ++i) {
            const Message& m = h->messages()[i];
            if (m.kind == 23 || m.kind == 24 || m.kind == 50) {
                out.push_back(std::to_string(m.kind) + "," + std::to_string(m.index) + "," + std::to_string(m.value) +
                              "," + std::to_string(m.value2));
            }
        }
        return out;
    }
    Database* database() { return h->player().getPartition(0)->getDatabase(); }
    // Ejects; the file of the database that was open.
    std::string eject()
    {
        h->eject();
        return h->ejectedDatabaseFile();
    }
    // What a file of the medium should give as its row.
    std::string expectedRow(const std::string& relative)
    {
        const std::string path = m_Medium + "/" + relative;
        std::string title = test::probeTag(path, "title");
        const std::string name = relative.substr(relative.rfind('/') + 1);
        return std::to_string(test::inodeOf(path)) + "|" + name + "|" + (title.empty() ? name : title) + "|" +
               test::probeTag(path, "album") + "|" + test::probeTag(path, "artist");
    }
    std::vector<std::string> expectedRows(const std::vector<std::string>& files)
    {
        std::vector<std::string> rows;
        for (const std::string& f : files) {
            rows.push_back(expectedRow(f));
        }
        std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
            return std::strtoull(a.c_str(), nullptr, 10) < std::strtoull(b.c_str(), nullptr, 10);
        });
        return rows;
    }

    std::string m_Dir;
    std::string m_Medium;
    bool m_Mounted = false;
    size_t m_From = 0;
    const int m_MaxPages = Database::Settings.m_MainPragmas.m_MaxPageCount;
    std::unique_ptr<FSPlayerHarness> h;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The picture from where the reader stands to its end.
std::string readPicture(pic::MediaPictureReader& reader)
{
    std::string bytes;
    char buffer[5000];
    for (unsigned n; (n = reader.read(buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, n);
    }
    return bytes;
}

const std::vector<std::string> kAudioFiles = {"A/01.mp3", "A/02.mp3",   "A/03.mp3",  "B/f.flac",
                                              "B/untitled.ogg", "B/m.m4a", "C/locked.mp3", "C/zero.mp3"};

TEST_F(FSPlayerDatabaseTest, NewMediumIsSynchronisedAsTheReferenceToolsDescribeIt)
{
    // D/z.mp3: an embedded cover in a folder without a cover picture.
    ASSERT_EQ(0, test::run("cd " + m_Medium + " && mkdir D && cp A/01.mp3 D/z.mp3 && sed -i 's/Alpha/Delta/' D/z.mp3"));
    std::vector<std::string> audioFiles = kAudioFiles;
    audioFiles.push_back("D/z.mp3");
    const uint64_t stamp = test::stampOf(m_Medium);
    insertAndSync();
    EXPECT_EQ((std::vector<std::string>{"23,0,4,0", "23,0,5,0", "23,0,7,0"}), databaseMessages());
    ASSERT_NE(nullptr, database());
    EXPECT_EQ(Database::st_Synchronized, database()->getState());
    EXPECT_EQ(Database::ca_Finished, database()->getCAState());
    const std::string file = eject();
    ASSERT_FALSE(file.empty());
    EXPECT_NE(std::string::npos, file.find("SD1en_GB" + std::to_string(stamp))) << file;

    EXPECT_EQ(expectedRows(audioFiles), fileRows(file));
    // The cover-link flag: files beside a cover picture or with an embedded
    // cover, and no other.
    EXPECT_EQ((std::vector<std::string>{"A/01.mp3", "A/02.mp3", "A/03.mp3", "D/z.mp3"}),
              test::sqliteRows(file, "SELECT d.Name || '/' || f.Name FROM Files f JOIN Directories d ON "
                                     "d.ID=f.DirectoryID WHERE f.FileFlags & 4 ORDER BY 1"));
    EXPECT_EQ(std::to_string(stamp), sqliteValue(file, "SELECT Value FROM DatabaseInfo WHERE Key=5"));
    EXPECT_EQ("0", sqliteValue(file, "SELECT IFNULL(MAX(Value),0) FROM DatabaseInfo WHERE Key IN (3,4)"));
    for (const char* folder : {"A", "B", "C", "D"}) {
        const std::string path = m_Medium + "/" + folder;
        EXPECT_EQ(folder, sqliteValue(file, "SELECT Name FROM Directories WHERE ID=" +
                                                std::to_string(test::inodeOf(path))));
    }
    // Cover links of mode 1: the album's first file in track order carries
    // an embedded cover; w and h as identify gives them.
    const std::string size = test::trim(qrn::test::captureCommand("identify -format '%w:%h' " + m_Dir + "/cover.jpg"));
    const std::string alpha = "(SELECT AlbumID FROM Files WHERE Name='01.mp3')";
    const std::string link = sqliteValue(file, "SELECT CFLiteCoverLink FROM Albums WHERE ID=" + alpha);
    EXPECT_EQ(0u, link.find("H#" + size + ":3:3:")) << link;
    EXPECT_NE(std::string::npos, link.find("#F/")) << link;
    EXPECT_EQ(std::to_string(test::inodeOf(m_Medium + "/A/01.mp3")) + "|" +
                  std::to_string(test::inodeOf(m_Medium + "/A")),
              sqliteValue(file, "SELECT CFLiteFileID, CFLiteDirectoryID FROM Albums WHERE ID=" + alpha));
}

// An application that falls behind the task's records, as while the
// player skips through a folder of failing files: the queue is full of
// ordinary records for the whole import, and every change of the
// database's availability still reaches the application, the last one
// saying that the lists can be browsed.
TEST_F(FSPlayerDatabaseTest, ImportEndIsReportedThroughAFullQueue)
{
    h->holdMessages();
    m_From = h->messages().size();
    for (int32_t i = 0; i < 40; ++i) {
        h->queue().post(Message{17, 0, i, 0});
    }
    ASSERT_EQ(32, h->queue().getCount());
    h->insert(m_Medium, "SD1");
    // Until the cover pass too has been reported (what the task thread
    // knows of it), and the worker is idle.
    ASSERT_TRUE(h->runUntil([&] {
        return database() != nullptr && (database()->getReportedFlags() & 2) != 0 &&
               h->player().getCurrentOperation() == 0;
    }, SYNC_TIMEOUT_MS)) << "the synchronisation did not end";
    const size_t queued = h->queue().getCount();
    h->releaseMessages();
    // The application takes what the queue holds.
    h->runUntil([&] { return h->messages().size() >= m_From + queued; }, 5000);
    EXPECT_EQ((std::vector<std::string>{"23,0,4,0", "23,0,5,0", "23,0,7,0"}), databaseMessages());
}

TEST_F(FSPlayerDatabaseTest, UnchangedMediumReopensWithoutReadingTagsAndChangedOneGetsANewDatabase)
{
    insertAndSync();
    const std::string first = eject();
    // Another title of the same length in place, with the old time: the
    // medium's stamp and the file's time stay, so its tag is not read again.
    ASSERT_EQ(0, test::run("cd " + m_Medium + " && touch -r A/02.mp3 ../time && printf Owt | dd of=A/02.mp3 bs=1 " +
                           "seek=$(grep -obUa Two A/02.mp3 | head -1 | cut -d: -f1) conv=notrunc 2>/dev/null && " +
                           "touch -r ../time A/02.mp3"));
    insertAndSync();
    EXPECT_EQ((std::vector<std::string>{"23,0,1,0", "23,0,3,0"}), databaseMessages());
    ASSERT_NE(nullptr, database());
    EXPECT_EQ(Database::st_Synchronized, database()->getState());
    EXPECT_EQ(first, eject());
    EXPECT_EQ("Two", sqliteValue(first, "SELECT Title FROM Files WHERE Name='02.mp3'"));

    // A new file changes the stamp: a new database, synchronised from new.
    ASSERT_EQ(0, test::run("cp " + m_Medium + "/A/03.mp3 " + m_Medium + "/A/04.mp3"));
    insertAndSync();
    EXPECT_EQ((std::vector<std::string>{"23,0,4,0", "23,0,5,0", "23,0,7,0"}), databaseMessages());
    const std::string second = eject();
    EXPECT_NE(first, second);
    EXPECT_EQ("Owt", sqliteValue(second, "SELECT Title FROM Files WHERE Name='02.mp3'"));
    EXPECT_EQ("9", sqliteValue(second, "SELECT COUNT(*) FROM Files"));
}

TEST_F(FSPlayerDatabaseTest, EjectMidSynchronisationResumesAndEndsWithTheSameRows)
{
    // A larger tree, so that commits (every 200 changes) come before the end.
    ASSERT_EQ(0, test::run("cd " + m_Medium + " && for d in 1 2 3 4 5 6; do mkdir -p L$d; for i in $(seq 1 150); do "
                           "cp A/02.mp3 L$d/t$i.mp3; done; done"));
    // The reference: the same tree synchronised without interruption.
    insertAndSync("REF");
    const std::string reference = eject();
    const std::vector<std::string> referenceRows = fileRows(reference);
    ASSERT_EQ(kAudioFiles.size() + 900, referenceRows.size());

    // Eject once three database jobs (commits among them) ran during the
    // file pass. The tag reader is read only while a database job runs,
    // which leaves it alone.
    h->insert(m_Medium, "SD1");
    int jobs = 0;
    int lastOperation = 0;
    ASSERT_TRUE(h->runUntil([&] {
        const int op = h->player().getCurrentOperation();
        if (op == FSPlayer::op_DatabaseJob && lastOperation != op && database() != nullptr) {
            const int state = database()->getTagReader().getState();
            jobs += state == FSBackgroundTagReader::stateNextFile || state == FSBackgroundTagReader::stateImportFile;
        }
        lastOperation = op;
        return jobs >= 3;
    }, SYNC_TIMEOUT_MS)) << "the database jobs of the file pass did not come";
    const std::string interrupted = eject();
    ASSERT_FALSE(interrupted.empty());
    EXPECT_NE("0", sqliteValue(interrupted, "SELECT Value FROM DatabaseInfo WHERE Key=3"))
        << "no resume point was stored";
    EXPECT_EQ("0", sqliteValue(interrupted, "SELECT IFNULL(MAX(Value),0) FROM DatabaseInfo WHERE Key=5"));

    insertAndSync("SD1");
    EXPECT_EQ(Database::st_Synchronized, database()->getState());
    EXPECT_EQ(interrupted, eject());
    EXPECT_EQ(referenceRows, fileRows(interrupted));
    EXPECT_EQ("0", sqliteValue(interrupted, "SELECT IFNULL(MAX(Value),0) FROM DatabaseInfo WHERE Key IN (3,4)"));
}

// Resume points stored in keys 3 and 4 (written with the sqlite3 tool into
// a synchronised database whose rows were then emptied): the pass runs from
// just after that place to the end and from the root up to it, and ends
// with the full rows.
TEST_F(FSPlayerDatabaseTest, ResumePointsRestartThePassAfterThem)
{
    insertAndSync();
    const std::string file = eject();
    const std::vector<std::string> rows = fileRows(file);
    const std::string a = std::to_string(test::inodeOf(m_Medium + "/A"));
    const std::string b = std::to_string(test::inodeOf(m_Medium + "/B"));
    const std::string c = std::to_string(test::inodeOf(m_Medium + "/C"));
    const std::string two = std::to_string(test::inodeOf(m_Medium + "/A/02.mp3"));
    const std::string zero = std::to_string(test::inodeOf(m_Medium + "/C/zero.mp3"));
    const struct {
        const char* name;
        std::string directory;
        std::string file;
    } points[] = {{"root", "0", "0"}, {"folder A", a, "0"}, {"folder C (last)", c, "0"},
                  {"file A/02", a, two}, {"vanished folder", "99999", "0"}, {"folder B", b, "0"},
                  {"file C/zero (last)", c, zero}};
    for (const auto& p : points) {
        SCOPED_TRACE(p.name);
        // Rows that look changed (an old time and a track number no tag
        // has) but the one at the resume point, which was committed with it.
        ASSERT_EQ(0, test::run("sqlite3 '" + file + "' \"UPDATE Files SET Time=1, TrackNumber=99 WHERE ID!=" +
                               p.file + "; INSERT OR REPLACE INTO DatabaseInfo VALUES(3," + p.directory + "),(4," +
                               p.file + "),(5,0)\""));
        insertAndSync();
        ASSERT_NE(nullptr, database());
        EXPECT_EQ(Database::st_Synchronized, database()->getState());
        EXPECT_EQ(file, eject());
        EXPECT_EQ(rows, fileRows(file));
        EXPECT_EQ("0", sqliteValue(file, "SELECT COUNT(*) FROM Files WHERE TrackNumber=99"));
    }
}

TEST_F(FSPlayerDatabaseTest, BlockedDatabaseIsClosedRightAfterOpening)
{
    insertAndSync();
    const std::string file = eject();
    ASSERT_EQ(0, test::run("sqlite3 '" + file + "' \"INSERT OR REPLACE INTO DatabaseInfo VALUES(6,1)\""));
    insertAndSync();
    EXPECT_TRUE(databaseMessages().empty());
    EXPECT_FALSE(h->player().getPartition(0)->hasDatabase());
    EXPECT_TRUE(eject().empty());
}

TEST_F(FSPlayerDatabaseTest, FullDatabaseReportsStateSixAndMessage24)
{
    ASSERT_EQ(0, test::run("cd " + m_Medium + " && mkdir L && for i in $(seq 1 400); do cp A/02.mp3 L/long-file-name-"
                           "to-fill-the-pages-$i.mp3; done"));
    Database::Settings.m_MainPragmas.m_MaxPageCount = 26;
    insertAndSync();
    ASSERT_NE(nullptr, database());
    EXPECT_EQ(Database::st_Full, database()->getState());
    const std::vector<std::string> messages = databaseMessages();
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "24,0,1,0"));
    const std::string file = eject();
    EXPECT_EQ("0", sqliteValue(file, "SELECT IFNULL(MAX(Value),0) FROM DatabaseInfo WHERE Key=5"));
}

TEST_F(FSPlayerDatabaseTest, CorruptDatabaseInATurnBecomesUnstable)
{
    insertAndSync();
    const std::string file = eject();
    // Garbage over the pages of table Files, and a changed stamp of the
    // database so that the next opening reads the table.
    const std::string root = sqliteValue(file, "SELECT rootpage FROM sqlite_master WHERE name='Files'");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(0, test::run("sqlite3 '" + file + "' \"UPDATE DatabaseInfo SET Value=0 WHERE Key=5\" && "
                           "printf 'garbage%.0s' $(seq 1 600) | dd of='" + file + "' bs=4096 seek=" +
                           std::to_string(std::atoi(root.c_str()) - 1) + " conv=notrunc 2>/dev/null"));
    insertAndSync();
    ASSERT_TRUE(h->player().getPartition(0)->hasDatabase());
    ASSERT_NE(nullptr, database());
    EXPECT_EQ(Database::st_Unstable, database()->getState());
    eject();
}

TEST_F(FSPlayerDatabaseTest, CommandTwelveDeletesAllDatabasesAndThirteenReopens)
{
    insertAndSync();
    const std::string file = h->databaseFile();
    m_From = h->messages().size();
    RpcBuffer reply = h->command(CMD_DELETE_DATABASES);
    reply.setPos(0);
    EXPECT_EQ(1, reply.getInt());
    ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS));
    EXPECT_EQ((std::vector<std::string>{"23,0,0,0", "50,0,0,0"}), databaseMessages());
    EXPECT_FALSE(h->player().getPartition(0)->hasDatabase());
    EXPECT_NE(0, ::access(file.c_str(), F_OK)) << file << " is still there";

    m_From = h->messages().size();
    h->command(CMD_REOPEN_DATABASES);
    ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS));
    EXPECT_EQ((std::vector<std::string>{"23,0,4,0", "23,0,5,0", "23,0,7,0"}), databaseMessages());
    EXPECT_EQ(file, eject());
}

TEST_F(FSPlayerDatabaseTest, LanguageChangeReopensUnderTheNewName)
{
    insertAndSync();
    const std::string english = h->databaseFile();
    m_From = h->messages().size();
    h->setLanguage("de_DE");
    ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS));
    EXPECT_EQ("de_DE", h->player().getSortPredicate().getLanguage());
    const std::string german = h->databaseFile();
    EXPECT_NE(std::string::npos, german.find("SD1de_DE")) << german;
    ASSERT_NE(nullptr, database());
    EXPECT_EQ(Database::st_Synchronized, database()->getState());
    // Back to English: the fast open finds that database and takes it as it
    // is (it looks current), so the open with the right to create is
    // dropped and nothing is rebuilt.
    m_From = h->messages().size();
    h->setLanguage("en_GB");
    ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS));
    EXPECT_EQ(english, h->databaseFile());
    const std::vector<std::string> messages = databaseMessages();
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "23,0,1,0"));
    EXPECT_EQ(messages.end(), std::find(messages.begin(), messages.end(), "23,0,4,0"));
    EXPECT_EQ(Database::st_Synchronized, database()->getState());
    EXPECT_EQ(english, eject());
    EXPECT_EQ(fileRows(english), fileRows(german));
}

// A close requested while a fast open runs: the database it opened is given
// up again when it finishes, the open request stays, and the close runs
// before the next open.
TEST_F(FSPlayerDatabaseTest, CloseRequestedWhileAFastOpenRunsGivesTheDatabaseUpAgain)
{
    using Manager = FSBackgroundDatabaseManager;
    insertAndSync();
    const std::string file = h->databaseFile();
    FSPartitionContext& partition = *h->player().getPartition(0);
    Manager& manager = h->player().getDatabaseManager();
    MessageQueue sink;
    // The worker is idle: the steps run here as the scheduler would run them.
    partition.detachDatabase(&sink);
    manager.request(Manager::rq_Close);
    manager.prepareOperation(sink);
    manager.performOperation();
    manager.finishOperation(sink);
    ASSERT_FALSE(partition.hasDatabase());

    manager.request(Manager::rq_FastOpen | Manager::rq_Open);
    manager.prepareOperation(sink);
    manager.performOperation();
    ASSERT_NE(nullptr, partition.getDatabase()) << "the fast open found no database";
    manager.request(Manager::rq_Close);
    manager.finishOperation(sink);
    EXPECT_EQ(nullptr, partition.getDatabase());
    EXPECT_TRUE(partition.hasDatabase());
    EXPECT_EQ(uint32_t(Manager::rq_Close | Manager::rq_Open), manager.getRequests());
    EXPECT_FALSE(manager.isFastOpenPending());

    // Command 13 lets the scheduler go on: close, then open.
    h->command(CMD_REOPEN_DATABASES);
    ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS));
    ASSERT_NE(nullptr, database());
    EXPECT_EQ(Database::st_Synchronized, database()->getState());
    EXPECT_EQ(file, eject());
}

// Mode 2 with a cover-art database that cannot be opened: the cover-art
// state becomes unstable, the pass does nothing and the database itself is
// synchronised.
TEST_F(FSPlayerDatabaseTest, CoverArtDatabaseThatCannotBeOpenedIsUnstable)
{
    Database::Settings.m_CoverMode = DatabaseProjectSettings::CoverMode_Full;
    Database::Settings.m_CoverArtDatabase = true;
    const std::string name = Database::makeName("SD1", "en_GB", test::stampOf(m_Medium));
    ASSERT_EQ(0, test::run("mkdir -p '" + h->databaseManager()->coverArtPath(name) + "'"));
    insertAndSync();
    ASSERT_NE(nullptr, database());
    EXPECT_EQ(name, database()->getName());
    EXPECT_EQ(Database::ca_Unstable, database()->getCAState());
    EXPECT_EQ(Database::st_Synchronized, database()->getState());
    EXPECT_EQ((std::vector<std::string>{"23,0,4,0", "23,0,5,0"}), databaseMessages());
    eject();
}

// A language that would leave the media folder or end a quoted text stays
// a name inside the media folder.
TEST_F(FSPlayerDatabaseTest, HostileLanguageStaysInsideTheMediaFolder)
{
    h->setLanguage("../../x'\"/" + std::string(300, 'y'));
    insertAndSync();
    const std::string file = eject();
    ASSERT_FALSE(file.empty());
    const std::string folder = std::string(std::getenv("QRN_ROOT")) + "/qrn/var/media/";
    EXPECT_EQ(0u, file.find(folder)) << file;
    EXPECT_EQ(std::string::npos, file.find('/', folder.size())) << file;
    EXPECT_EQ(0, ::access(file.c_str(), F_OK));
}

// Mode 2: a cover picture of up to 90112 bytes is stored unchanged; one
// byte more and it is decoded and stored as a JPEG of 300 pixels on its
// longer side.
TEST_F(FSPlayerDatabaseTest, CoverModeTwoStoresSmallPicturesUnchangedAndRecodesLargerOnes)
{
    ASSERT_EQ(0, test::run("cd " + m_Medium + " && mkdir D E && cp A/02.mp3 D/d.mp3 && cp A/02.mp3 E/e.mp3 && "
                           "ffmpeg -v error -y -f lavfi -i color=c=green:s=800x600 -frames:v 1 ../big.jpg && "
                           "cp ../big.jpg D/folder.jpg && truncate -s 90112 D/folder.jpg && "
                           "cp ../big.jpg E/folder.jpg && truncate -s 90113 E/folder.jpg && "
                           "sed -i 's/Alpha/Delta/' D/d.mp3 && sed -i 's/Alpha/Epsil/' E/e.mp3"));
    Database::Settings.m_CoverMode = DatabaseProjectSettings::CoverMode_Full;
    Database::Settings.m_CoverArtDatabase = true;
    insertAndSync();
    ASSERT_NE(nullptr, database());
    EXPECT_EQ(Database::ca_Finished, database()->getCAState());

    // The two covers through one media picture reader, one after the other,
    // as the picture thread serves "D#" ids: the cover-art reader is kept
    // for the second album and rewound by reset.
    std::map<std::string, uint32_t> albums;
    Database::Query all;
    all.init(Database::qc_AllAlbums, 0, 0, 0);
    for (qrn::media::database::MetadataEntry e = database()->getNextEntry(all, 0); e.getEntryID() != 0;
         e = database()->getNextEntry(all, e.getEntryID())) {
        albums[e.getName()] = e.getEntryID();
    }
    ASSERT_EQ(1u, albums.count("Delta"));
    ASSERT_EQ(1u, albums.count("Epsil"));
    const std::string name = database()->getName();
    const std::string deltaId = "D#" + std::to_string(albums["Delta"]) + "|" + name;
    const std::string epsilId = "D#" + std::to_string(albums["Epsil"]) + "|" + name;
    pic::MediaPictureReader reader(h->databaseManager(), nullptr);
    std::string delta;
    std::string epsil;
    ASSERT_TRUE(reader.open(deltaId));
    EXPECT_EQ(pic::MediaPictureReader::ActiveSourceDatabase, reader.getActiveSource());
    delta = readPicture(reader);
    ASSERT_TRUE(reader.open(epsilId));
    // Recoded covers are stored as JPEG (the file reader of a cover picture
    // names no type).
    EXPECT_EQ(3, reader.getImageType());
    char head[64];
    ASSERT_EQ(sizeof head, reader.read(head, sizeof head));
    ASSERT_TRUE(reader.reset());
    epsil = readPicture(reader);
    // An id of a database that is not open fails; the next one of the open
    // database gets its reader again.
    EXPECT_FALSE(reader.open("D#" + std::to_string(albums["Delta"]) + "|" + name + "x"));
    ASSERT_TRUE(reader.open(deltaId));
    EXPECT_TRUE(delta == readPicture(reader));

    const std::string file = eject();
    // Closed with the medium: the held reader is of no use any more.
    EXPECT_FALSE(reader.open(epsilId));
    EXPECT_EQ(pic::MediaPictureReader::ActiveSourceNone, reader.getActiveSource());
    const std::string covers = file.substr(0, file.size() - std::string(".sqlite").size()) + "coverart-sqlite";
    const std::string d = std::to_string(test::inodeOf(m_Medium + "/D/folder.jpg"));
    ASSERT_EQ(0, test::run("cd " + m_Dir + " && sqlite3 '" + covers + "' \"SELECT writefile('d.out', Image) FROM "
                           "CoverArts WHERE FileID=" + std::to_string(test::inodeOf(m_Medium + "/D/d.mp3")) +
                           "; SELECT writefile('e.out', Image) FROM CoverArts WHERE FileID=" +
                           std::to_string(test::inodeOf(m_Medium + "/E/e.mp3")) + "\" >/dev/null"));
    EXPECT_EQ(0, test::run("cmp -s " + m_Dir + "/d.out " + m_Medium + "/D/folder.jpg"));
    EXPECT_EQ("JPEG 300x225", test::trim(qrn::test::captureCommand("identify -format '%m %wx%h' " + m_Dir +
                                                                      "/e.out 2>&1")));
    EXPECT_EQ("85", test::trim(qrn::test::captureCommand("identify -format '%Q' " + m_Dir + "/e.out 2>&1")));
    EXPECT_TRUE(readFile(m_Dir + "/d.out") == delta);
    EXPECT_TRUE(readFile(m_Dir + "/e.out") == epsil);
    EXPECT_FALSE(delta.empty());
    EXPECT_FALSE(epsil.empty());
    (void)d;
}

// The playing track's record (command 100) of an untagged FLAC made with
// sox and flac: its album and artist are the rows with the empty name.
// After the medium comes back to its unchanged database, which skips the
// file's import, the record names the same rows as after the first import,
// and the album and artist lists are those of the first run.
TEST_F(FSPlayerDatabaseTest, UntaggedTrackKeepsItsRowsWhenTheDatabaseIsReopened)
{
    ASSERT_EQ(0, test::run("cd " + m_Medium + " && mkdir 0 && sox -n -r 44100 -c 2 -b 16 ../u.wav synth 2 sine 440 && "
                           "flac -s -o 0/u.flac ../u.wav"));
    // The record once audio started; the album and artist lists of the
    // open database ("id:name" lines).
    const auto played = [&](std::vector<std::string>& lists) {
        const size_t from = h->messages().size();
        h->command(CMD_PLAY_LEFT_MOST, {0});
        EXPECT_LE(0, h->waitForMessage(FSPlayer::msg_AudioStarted, from, SYNC_TIMEOUT_MS));
        const qrn::media::playlist::Item* item = h->player().getPartition(0)->getCurrentItem();
        EXPECT_EQ("u.flac", item != nullptr ? item->getName() : "-");
        RpcBuffer reply;
        for (int round = 0; round < 100; ++round) {
            const size_t asked = h->messages().size();
            reply = h->command(CMD_QUERY_CURRENT_ENTRY, {0, 1});
            reply.setPos(0);
            if (reply.getSize() >= 4 && reply.getInt() != 0) {
                break;
            }
            EXPECT_LE(0, h->waitForMessage(FSBackgroundTagUpdateInformation::MSG_TAG_CHANGED, asked, SYNC_TIMEOUT_MS));
        }
        lists.clear();
        for (const int code : {Database::qc_AllAlbums, Database::qc_AllArtists}) {
            Database::Query all;
            all.init(code, 0, 0, 0);
            for (qrn::media::database::MetadataEntry e = database()->getNextEntry(all, 0); e.getEntryID() != 0;
                 e = database()->getNextEntry(all, e.getEntryID())) {
                lists.push_back(std::to_string(code) + ":" + std::to_string(e.getEntryID()) + ":" + e.getName());
            }
        }
        return reply;
    };
    const auto bytes = [](const RpcBuffer& b) {
        return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
    };

    insertAndSync();
    std::vector<std::string> firstLists;
    const RpcBuffer first = played(firstLists);
    const std::string file = eject();
    ASSERT_FALSE(file.empty());
    const std::string ids = sqliteValue(file, "SELECT AlbumID, ArtistID, GenreID FROM Files WHERE Name='u.flac'");
    EXPECT_EQ("||", sqliteValue(file, "SELECT al.Name, ar.Name, g.Name FROM Files f JOIN Albums al ON "
                                      "al.ID=f.AlbumID JOIN Artists ar ON ar.ID=f.ArtistID JOIN Genres g ON "
                                      "g.ID=f.GenreID WHERE f.Name='u.flac'"));
    const std::vector<std::string> rows = fileRows(file);

    insertAndSync();
    EXPECT_EQ((std::vector<std::string>{"23,0,1,0", "23,0,3,0"}), databaseMessages()) << "not reopened unchanged";
    std::vector<std::string> secondLists;
    RpcBuffer record = played(secondLists);
    EXPECT_EQ(file, eject());
    EXPECT_EQ(rows, fileRows(file));
    EXPECT_EQ(firstLists, secondLists);
    EXPECT_TRUE(bytes(first) == bytes(record)) << "the record differs after the reopening";

    // Flags, entry id, name, title, 0, then album, album id, artist, artist
    // id, cover id, track number, 0, genre, genre id.
    record.setPos(0);
    record.getInt();
    record.getInt64();
    EXPECT_EQ("u.flac", record.getString());
    record.getString();
    record.getInt();
    EXPECT_EQ("", record.getString());
    const int32_t album = record.getInt();
    EXPECT_EQ("", record.getString());
    const int32_t artist = record.getInt();
    record.getString();
    record.getInt();
    record.getInt();
    record.getString();
    const int32_t genre = record.getInt();
    ASSERT_FALSE(record.hasError());
    EXPECT_NE(0, album);
    EXPECT_EQ(ids, std::to_string(album) + "|" + std::to_string(artist) + "|" + std::to_string(genre));
}

// Files read from the medium take the readability recorded in the
// partition's own database, and only while the partition uses it.
TEST_F(FSPlayerDatabaseTest, ReadabilityComesFromThePartitionsOwnDatabase)
{
    insertAndSync();
    const std::string file = eject();
    // A playback failure of kind 2 recorded for A/02.mp3 (FileFlags bits 0-1).
    ASSERT_EQ(0, test::run("sqlite3 '" + file + "' \"UPDATE Files SET FileFlags=(FileFlags & ~3) | 2 WHERE "
                           "Name='02.mp3'\""));
    insertAndSync();
    FSPartitionContext& partition = *h->player().getPartition(0);
    ASSERT_NE(nullptr, database());
    std::string path = "/A/02.mp3";
    qrn::media::playlist::Item* item = partition.getTreeContext().resolvePath(partition.getRoot(), path);
    ASSERT_TRUE(item != nullptr && item->getKind() == qrn::media::playlist::Item::KindFile);
    auto& two = static_cast<qrn::media::playlist::File&>(*item);
    EXPECT_EQ(2u, two.getReadability());

    two.setReadability(4);
    EXPECT_TRUE(partition.exportFileReadability(two));
    EXPECT_EQ(2u, two.getReadability());
    // Given up: the partition asks its database no more.
    partition.detachDatabase(nullptr);
    two.setReadability(4);
    EXPECT_FALSE(partition.exportFileReadability(two));
    EXPECT_TRUE(two.isReadabilityPending());
    // An unstable database is not asked either.
    Database* held = partition.getInactiveDatabase();
    ASSERT_NE(nullptr, held);
    EXPECT_TRUE(held->exportFileReadability(two));
    two.setReadability(4);
    held->setState(Database::st_Unstable);
    EXPECT_FALSE(held->exportFileReadability(two));
    EXPECT_TRUE(two.isReadabilityPending());
    eject();
}
}

}}}}}
