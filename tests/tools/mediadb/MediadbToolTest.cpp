// The mediadb tool end to end: an import of a medium made on disk prints the
// database file and the row counts, info reads a database without writing
// anything, a seventh medium evicts the least recently updated database,
// and an import killed with SIGKILL at random moments, 50 times, always
// leaves a database that passes integrity_check and that the next import
// continues; list and count give the category lists in the database's
// language order; FLAC and Vorbis files land with their tags. An import
// onto a media folder of 1 MiB ends with status 1 and the cause when the
// disk fills, and the next import on a larger disk completes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/database/Database.h"
#include "cppsqlite/Database.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/common/database/TaggedTree.h"

namespace {

using qrn::halden2::media::common::FSSortPredicate;
using qrn::halden2::media::common::database::Database;
using qrn::hmi::i18n::test::readFile;
using qrn::hmi::i18n::test::runCommand;

const std::string kTool = std::string(QRN_BINARY_DIR) + "/bin/mediadb";

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool with QRN_ROOT set; kill_after_ms >= 0 kills it with SIGKILL
// after that time.
ToolRun runTool(const std::string& root, const std::vector<std::string>& args, int killAfterMs = -1)
{
    const std::string out = root + "/tool.out";
    const std::string err = root + "/tool.err";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QRN_ROOT", root.c_str(), 1);
        freopen(out.c_str(), "w", stdout);
        freopen(err.c_str(), "w", stderr);
        std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(kTool.c_str(), argv.data());
        _exit(127);
    }
    if (killAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, readFile(out), readFile(err)};
}

std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    std::FILE* ls = popen(("ls -A '" + folder + "'").c_str(), "r");
    char line[4096];
    while (ls != nullptr && fgets(line, sizeof line, ls) != nullptr) {
        std::string name(line);
        names.push_back(name.substr(0, name.size() - 1));
    }
    if (ls != nullptr) {
        pclose(ls);
    }
    return names;
}

struct ToolTest : ::testing::Test {
    ToolTest() : root(qrn::hmi::i18n::test::setUpI18nData()), dir(qrn::hmi::i18n::test::makeTempDir("mediadb"))
    {
        predicate.setLanguage("en_US");
    }
    ~ToolTest() override { runCommand("rm -rf '" + dir + "'"); }

    std::string media() const { return root + "/qrn/var/media"; }
    // integrity_check of a file through a connection with the collation.
    std::string integrity(const std::string& path)
    {
        qrn::cppsqlite::Database db;
        db.open(qrn::cppsqlite::Database::fileUri(path, "unix"), SQLITE_OPEN_READWRITE, "NORMAL", true);
        db.createCollation("EXTERNALCOLLATOR", &Database::sqliteCompare, &predicate);
        return db.executeQuery("PRAGMA integrity_check").readTextColumn(0);
    }
    // The rows of a query, columns joined by '|', NULL as "NULL".
    std::vector<std::string> rows(const std::string& path, const std::string& sql)
    {
        qrn::cppsqlite::Database db;
        db.open(qrn::cppsqlite::Database::fileUri(path, "unix"), SQLITE_OPEN_READONLY, "NORMAL", true);
        db.createCollation("EXTERNALCOLLATOR", &Database::sqliteCompare, &predicate);
        std::vector<std::string> result;
        for (qrn::cppsqlite::Query q = db.executeQuery(sql); !q.atEnd(); q.step()) {
            std::string row;
            for (int i = 0; i < q.resultColumnCount(); ++i) {
                row += (i == 0 ? "" : "|") + (q.isResultColumnNull(i) ? std::string("NULL") : q.readTextColumn(i));
            }
            result.push_back(row);
        }
        return result;
    }

    std::string root;
    std::string dir;
    FSSortPredicate predicate;
};

}

TEST_F(ToolTest, ImportsPrintsAndEvicts)
{
    qrn::halden2::media::common::database::test::makeTaggedTree(dir + "/tree", 3, 2, 5);
    const ToolRun run = runTool(root, {"import", dir + "/tree", "--id", "usb 1/x"});
    ASSERT_EQ(0, run.status) << run.err;
    const std::string file = media() + "/usb=201=2Fxen_US.sqlite";
    EXPECT_NE(std::string::npos, run.out.find("database: " + file + "\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Directories: 10\nFiles: 45\nPlaylists: 3\nAlbums: 9\n")) << run.out;
    EXPECT_EQ("ok", integrity(file));

    const std::vector<std::string> before = listFolder(media());
    const ToolRun info = runTool(root, {"info", file});
    ASSERT_EQ(0, info.status) << info.err;
    EXPECT_EQ(0u, info.out.find("DatabaseInfo 0: 16\nDatabaseInfo 1: ")) << info.out;
    EXPECT_NE(std::string::npos, info.out.find("Files: 45\n")) << info.out;
    EXPECT_EQ(before, listFolder(media()));

    // Six more media: the seventh database file makes room by deleting the
    // least recently updated one.
    runCommand("sqlite3 '" + file + "' 'UPDATE DatabaseInfo SET Value=1 WHERE Key=2'");
    std::string evicted;
    for (int i = 0; i < 6; ++i) {
        const ToolRun other = runTool(root, {"import", dir + "/tree/Folder 0", "--id", "m" + std::to_string(i)});
        ASSERT_EQ(0, other.status) << other.err;
        if (other.out.find("evicted: ") != std::string::npos) {
            evicted += other.out.substr(other.out.find("evicted: "));
        }
    }
    EXPECT_EQ(0u, evicted.find("evicted: " + file + "\n")) << evicted;
    EXPECT_EQ(6u, listFolder(media()).size());
}

TEST_F(ToolTest, KilledImportsLeaveSoundDatabases)
{
    qrn::halden2::media::common::database::test::makeTaggedTree(dir + "/tree", 10, 9, 20);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, runTool(root, {"import", dir + "/tree", "--id", "k"}).status);
    const int fullMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    const std::string file = media() + "/ken_US.sqlite";
    std::mt19937 random(2026);
    for (int round = 0; round < 50; ++round) {
        // New times for every file, so that each run reads and writes all.
        runCommand("find '" + dir + "/tree' -name '*.mp3' -exec touch -d '@" + std::to_string(1600000000 + round * 7) +
                   "' {} +");
        const ToolRun killed =
            runTool(root, {"import", dir + "/tree", "--id", "k"}, std::uniform_int_distribution<int>(0, fullMs)(random));
        EXPECT_EQ(std::string::npos, killed.err.find("deleted Database")) << round;
        runCommand("rm -f '" + dir + "/copy.sqlite' '" + dir + "/copy.sqlite-wal' '" + dir + "/copy.sqlite-shm'");
        runCommand("cp '" + file + "' '" + dir + "/copy.sqlite' && (test ! -e '" + file + "-wal' || cp '" + file +
                   "-wal' '" + dir + "/copy.sqlite-wal')");
        ASSERT_EQ("ok", integrity(dir + "/copy.sqlite")) << "round " << round;
    }
    const ToolRun last = runTool(root, {"import", dir + "/tree", "--id", "k"});
    EXPECT_EQ(0, last.status) << last.err;
    EXPECT_EQ(std::string::npos, last.err.find("deleted Database"));
    EXPECT_NE(std::string::npos, last.out.find("Files: 2000\n")) << last.out;
    EXPECT_EQ("ok", integrity(file));
}

// list and count through the cache against python3-icu's order of the same
// rows; names with control characters come out escaped; another language
// than the database's is refused.
TEST_F(ToolTest, ListsAndCountsCategoriesInTheDatabaseLanguage)
{
    qrn::halden2::media::common::database::test::makeTaggedTree(dir + "/tree", 4, 3, 12);
    qrn::halden2::media::common::database::test::writeTaggedFile(dir + "/tree/Folder 0/tab.mp3", "Tab\there\\x",
                                                                 "Album 0", "Artist 1", "Genre 1", 1);
    ASSERT_EQ(0, runTool(root, {"import", dir + "/tree", "--id", "l"}).status);
    const std::string file = media() + "/len_US.sqlite";
    const std::string expectedFile = dir + "/expected.txt";
    ASSERT_EQ(0, runCommand("/usr/bin/python3 '" + std::string(QRN_SOURCE_DIR) +
                            "/tests/app/media/common/database/browse_order.py' '" + file + "' en_US > '" +
                            expectedFile + "'"));
    // The expected lines per category: "index\tid\tname".
    std::map<std::string, std::string> expected;
    std::map<std::string, uint32_t> counts;
    {
        std::istringstream in(readFile(expectedFile));
        std::string line;
        std::string key;
        uint32_t index = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            if (line.compare(0, 2, "L ") == 0) {
                std::string tag;
                fields >> tag >> key >> counts[key];
                index = 0;
                continue;
            }
            uint32_t id = 0;
            std::string hex;
            fields >> id >> hex;
            std::string name;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                const char c = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
                name += c == '\t' ? std::string("\\t") : c == '\\' ? std::string("\\\\") : std::string(1, c);
            }
            expected[key] += std::to_string(index++) + "\t" + std::to_string(id) + "\t" + name + "\n";
        }
    }
    EXPECT_NE(std::string::npos, expected["titles"].find("\tTab\\there\\\\x\n")) << expected["titles"];
    for (const char* category : {"titles", "albums", "artists", "genres", "playlists"}) {
        const ToolRun count = runTool(root, {"count", file, category});
        ASSERT_EQ(0, count.status) << count.err;
        EXPECT_EQ(std::to_string(counts[category]) + "\n", count.out) << category;
        const ToolRun list = runTool(root, {"list", file, category, "0", "100000"});
        ASSERT_EQ(0, list.status) << list.err;
        EXPECT_EQ(expected[category], list.out) << category;
    }
    // A window in the middle, and one past the end.
    const ToolRun window = runTool(root, {"list", file, "titles", "30", "3"});
    std::istringstream all(expected["titles"]);
    std::string line;
    std::string middle;
    for (int i = 0; std::getline(all, line); ++i) {
        if (i >= 30 && i < 33) {
            middle += line + "\n";
        }
    }
    EXPECT_EQ(middle, window.out);
    EXPECT_EQ("", runTool(root, {"list", file, "titles", "5000", "3"}).out);

    const ToolRun refused = runTool(root, {"count", file, "titles", "--language", "de_DE"});
    EXPECT_EQ(1, WEXITSTATUS(refused.status));
    EXPECT_NE(std::string::npos, refused.err.find("sorted for en_US, not for de_DE")) << refused.err;
    EXPECT_EQ(2, WEXITSTATUS(runTool(root, {"list", file, "songs", "0", "1"}).status));
    EXPECT_EQ(2, WEXITSTATUS(runTool(root, {"list", file, "titles", "-1", "1"}).status));
}

// Folders below level 20 are left out; the summary says how many.
TEST_F(ToolTest, SummaryCountsTheFoldersLeftOutBelowTheDepthLimit)
{
    std::string deep = dir + "/tree";
    for (int level = 1; level <= 21; ++level) {
        deep += "/d" + std::to_string(level);
    }
    ASSERT_EQ(0, runCommand("mkdir -p '" + deep + "/d22' '" + deep + "/../e21'"));
    qrn::halden2::media::common::database::test::writeTaggedFile(deep + "/../t20.mp3", "Deep", "A", "B", "C", 1);
    qrn::halden2::media::common::database::test::writeTaggedFile(deep + "/t21.mp3", "Deeper", "A", "B", "C", 2);
    const ToolRun run = runTool(root, {"import", dir + "/tree", "--id", "deep"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("read: 21 folders, 1 files (1 tags read), 0 playlists\n"
                                              "folders left out, deeper than 20 levels: 2\n"))
        << run.out;
    EXPECT_NE(std::string::npos, run.err.find("ImportPass: 2 folders left out, deeper than 20 levels")) << run.err;
}

// A database whose log holds commits that the file does not: info counts
// them and writes nothing beside the file (no -shm, no checkpoint).
TEST_F(ToolTest, InfoReadsTheLogAndWritesNothing)
{
    qrn::halden2::media::common::database::test::makeTaggedTree(dir + "/tree", 3, 2, 5);
    ASSERT_EQ(0, runTool(root, {"import", dir + "/tree", "--id", "w"}).status);
    const std::string file = media() + "/wen_US.sqlite";
    const std::string copy = dir + "/wal";
    ASSERT_EQ(0, runCommand("mkdir -p '" + copy + "'"));
    {
        // The copy is taken while the writer still holds its log.
        qrn::cppsqlite::Database db;
        db.open(qrn::cppsqlite::Database::fileUri(file, "unix"), SQLITE_OPEN_READWRITE, "NORMAL", true);
        db.createCollation("EXTERNALCOLLATOR", &Database::sqliteCompare, &predicate);
        db.executeSql("PRAGMA wal_autocheckpoint=0");
        db.executeSql("INSERT INTO Genres(Name) VALUES('Only in the log')");
        ASSERT_EQ(0, runCommand("cp '" + file + "' '" + file + "-wal' '" + copy + "/'"));
    }
    struct stat log;
    ASSERT_EQ(0, stat((copy + "/wen_US.sqlite-wal").c_str(), &log));
    ASSERT_GT(log.st_size, 0);
    const std::vector<std::string> before = listFolder(copy);
    const ToolRun info = runTool(root, {"info", copy + "/wen_US.sqlite"});
    ASSERT_EQ(0, info.status) << info.err;
    EXPECT_NE(std::string::npos, info.out.find("Genres: 12\n")) << info.out;
    EXPECT_EQ(before, listFolder(copy));
}

// A long identifier is hashed into the file name; list and count take the
// sort language from the database itself.
TEST_F(ToolTest, HashedNamesAreBrowsedInTheRecordedLanguage)
{
    qrn::halden2::media::common::database::test::makeTaggedTree(dir + "/tree", 2, 1, 5);
    const std::string id(300, 'x');
    ASSERT_EQ(0, runTool(root, {"import", dir + "/tree", "--id", id, "--language", "de_DE"}).status);
    std::string file;
    for (const std::string& name : listFolder(media())) {
        if (name.compare(0, 5, "=MD5-") == 0 && name.size() > 7 && name.compare(name.size() - 7, 7, ".sqlite") == 0)
            file = media() + "/" + name;
    }
    ASSERT_FALSE(file.empty());
    const ToolRun count = runTool(root, {"count", file, "titles"});
    ASSERT_EQ(0, count.status) << count.err;
    EXPECT_EQ("20\n", count.out);
    const ToolRun list = runTool(root, {"list", file, "albums", "0", "10", "--language", "de_DE"});
    ASSERT_EQ(0, list.status) << list.err;
    EXPECT_EQ(0u, list.out.find("0\t")) << list.out;
    const ToolRun refused = runTool(root, {"count", file, "titles", "--language", "en_US"});
    EXPECT_EQ(1, WEXITSTATUS(refused.status));
    EXPECT_NE(std::string::npos, refused.err.find("sorted for de_DE, not for en_US")) << refused.err;
}

// A FLAC file cut inside its header is imported with its file name as title.
TEST_F(ToolTest, ImportReadsFlacAndVorbisTags)
{
    const std::string tree = dir + "/tree";
    ASSERT_EQ(0, runCommand("mkdir -p '" + tree + "' && cd '" + tree +
                            "' && sox -n -r 44100 -c 2 -b 16 ../a.wav synth 0.5 sine 440"
                            " && flac -s -f --tag=TITLE=Nocturne --tag=ARTIST=Chopin --tag=ALBUM=Nachtstücke"
                            " --tag=TRACKNUMBER=4 -o nocturne.flac ../a.wav"
                            " && oggenc -Q -t 'Ballade g-Moll' -a Chopin -l Nachtstücke -N 5 -o ballade.ogg ../a.wav"
                            " && head -c 60 nocturne.flac > cut.flac"));
    const ToolRun run = runTool(root, {"import", tree, "--id", "t"});
    ASSERT_EQ(0, run.status) << run.err;
    const std::string file = media() + "/ten_US.sqlite";
    EXPECT_EQ((std::vector<std::string>{"ballade.ogg|Ballade g-Moll|5|Nachtstücke|Chopin",
                                        "cut.flac|cut.flac|999999999||", "nocturne.flac|Nocturne|4|Nachtstücke|Chopin"}),
              rows(file, "SELECT f.Name, f.Title, f.TrackNumber, a.Name, r.Name FROM Files f JOIN Albums a ON "
                         "a.ID=f.AlbumID JOIN Artists r ON r.ID=f.ArtistID ORDER BY f.Name"));
}

// 5000 tagged files into a media folder on a 1 MiB tmpfs, mounted in a
// private mount namespace that ends with the run: the import stops with
// status 1 naming the cause instead of aborting, the database it leaves
// passes integrity_check, and the next import with room completes it.
TEST_F(ToolTest, FullDiskEndsTheImportAndTheNextImportCompletes)
{
    if (runCommand("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no private mount namespace here (unshare -m is not permitted)";
    }
    // 100 folders of 50 files whose long titles need more than the disk.
    for (int folder = 0; folder < 100; ++folder) {
        const std::string path = dir + "/tree/f" + std::to_string(folder);
        ASSERT_EQ(0, runCommand("mkdir -p '" + path + "'"));
        for (int i = 0; i < 50; ++i) {
            qrn::halden2::media::common::database::test::writeTaggedFile(
                path + "/t" + std::to_string(i) + ".mp3", "Title " + std::to_string(folder * 50 + i) + std::string(150, 'x'),
                "Album " + std::to_string(folder), "Artist " + std::to_string(i % 7), "Genre", i + 1);
        }
    }
    const std::string saved = dir + "/saved";
    ASSERT_EQ(0, runCommand("mkdir -p '" + media() + "' '" + saved + "'"));
    const int mounted = runCommand("unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs \"" + media() +
                                   "\" || exit 99; QRN_ROOT=\"" + root + "\" \"" + kTool + "\" import \"" + dir +
                                   "/tree\" --id full >\"" + dir + "/full.out\" 2>\"" + dir +
                                   "/full.err\"; echo $? >\"" + dir + "/full.status\"; cp -a \"" + media() +
                                   "\"/. \"" + saved + "\"/'");
    if (mounted == 99) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    }
    ASSERT_EQ(0, mounted);
    const std::string err = readFile(dir + "/full.err");
    EXPECT_EQ("1\n", readFile(dir + "/full.status")) << err;
    EXPECT_NE(std::string::npos, err.find("mediadb: import failed: ")) << err;
    EXPECT_NE(std::string::npos, err.find("database or disk is full")) << err;
    const std::string file = media() + "/fullen_US.sqlite";
    struct stat gone;
    EXPECT_NE(0, stat(file.c_str(), &gone)) << "the tmpfs outlived its namespace";

    ASSERT_EQ(0, runCommand("cp -a '" + saved + "'/. '" + media() + "'/"));
    EXPECT_EQ("ok", integrity(file));
    const ToolRun next = runTool(root, {"import", dir + "/tree", "--id", "full"});
    EXPECT_EQ(0, WEXITSTATUS(next.status)) << next.err;
    EXPECT_NE(std::string::npos, next.out.find("Files: 5000\n")) << next.out;
    EXPECT_EQ("ok", integrity(file));
}
