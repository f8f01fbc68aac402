// The browse lists of a real imported medium (2000 albums, 20000 titles with
// mixed case, accents, digits, punctuation and repeated titles): for every
// index of every category list (titles, albums, artists, genres, playlists,
// the albums of each artist, the titles of each album, the albums and
// artists of each genre, walked through scope windows) the entry the cache
// serves equals the entry of an order that python3-icu computes on its own
// from the rows; counts equal SELECT COUNT; neighbours and lookups by id
// agree; lookups of ids outside a filtered list are cached; the list
// queries use the schema's indexes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/FSTreeReader.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/ImportPass.h"
#include "common/utils/Paths.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/Manager.h"
#include "lib/media/database/MetadataEntryCache.h"
#include "lib/media/playlist/TreeContext.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/support/ScopedMediaRoot.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::media::database::Connection;
using qrn::media::database::DatabaseContext;
using qrn::media::database::LetterPair;
using qrn::media::database::Manager;
using qrn::media::database::MetadataEntry;
using qrn::media::database::MetadataEntryCache;
using qrn::media::database::MetadataEntryFilter;
using qrn::media::database::QueryInformation;
using qrn::media::database::TrackEntry;

namespace {

// Category numbers handed to setTargetType and setFilter. expectList also reads 0 as "no filter",
// the same value as kTitles, so titles can be a target there but not a filter.
const uint8_t kTitles = 0;
const uint8_t kPlaylists = 1;
const uint8_t kAlbums = 3;
const uint8_t kArtists = 4;
const uint8_t kGenres = 5;

// UTF-8 (up to three-byte sequences) as UTF-16LE with a byte-order mark.
std::string utf16(const std::string& text)
{
    std::string out = "\xFF\xFE";
    // Each round takes one whole sequence and moves i by its length. The bytes after a lead byte
    // are read without a check, so the text has to be well-formed.
    for (size_t i = 0; i < text.size();) {
        unsigned c = static_cast<unsigned char>(text[i]);
        unsigned code;
        if (c < 0x80) {
            code = c;
            i += 1;
        } else if (c < 0xE0) {
            // Five payload bits of the lead byte and six of the next: C3 84 gives (3 << 6) | 4 =
            // 0xC4, written as the bytes C4 00.
            code = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
            i += 2;
        } else {
            code = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                   (static_cast<unsigned char>(text[i + 2]) & 0x3F);
            i += 3;
        }
        // The low byte goes first, to match the byte-order mark FF FE. Three-byte sequences end at
        // 0xFFFF, so one 16-bit unit is enough and no surrogate pairs are made.
        out += static_cast<char>(code & 0xFF);
        out += static_cast<char>(code >> 8);
    }
    return out;
}

// One ID3v2.3 text frame in UTF-16.
std::string frame(const char* id, const std::string& text)
{
    // The leading byte 1 announces UTF-16 with a byte-order mark, and two zero bytes end the text.
    // "Intro" gives 1 + 2 + 10 + 2 = 15 bytes.
    const std::string body = std::string(1, '\x01') + utf16(text) + std::string(2, '\0');
    const uint32_t size = static_cast<uint32_t>(body.size());
    std::string f(id, 4);
    // Version 2.3 stores a frame's size as a plain big-endian 32-bit number, so 15 becomes 00 00
    // 00 0F. This differs from the tag header in writeTagged, which uses seven bits per byte.
    for (int shift = 24; shift >= 0; shift -= 8) {
        f += static_cast<char>(size >> shift);
    }
    return f + std::string(2, '\0') + body;
}

// Writes a file that holds nothing but a tag and some zero bytes, with no audio. An empty album
// leaves the TALB frame out altogether, which is how the album without tag comes about. A failed
// ASSERT leaves only this function; makeMedium goes on.
void writeTagged(const std::string& path, const std::string& title, const std::string& album,
                 const std::string& artist, const std::string& genre, int track)
{
    std::string frames = frame("TIT2", title) + frame("TPE1", artist) + frame("TCON", genre) +
                         frame("TRCK", std::to_string(track));
    if (!album.empty()) {
        frames += frame("TALB", album);
    }
    const uint32_t size = static_cast<uint32_t>(frames.size());
    std::string tag = "ID3\x03";
    // Revision and flags, both zero. They are appended as a counted string because a zero inside
    // the literal would end it early.
    tag += std::string(2, '\0');
    // The header's size has seven bits per byte with the top bit clear: 300 becomes 00 00 02 2C,
    // since 2 * 128 + 44 = 300. It counts the frames only, neither the ten header bytes nor the
    // zeros written after them.
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag += static_cast<char>((size >> shift) & 0x7F);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f != nullptr);
    const std::string bytes = tag + frames + std::string(16, '\0');
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Many words differ only in case or accent, so an order by plain bytes would not pass. Some
// literals are split because a hex escape swallows every hex digit after it: without the split,
// the "c" of "clair" would join \x89.
const char* const kWords[] = {"Intro", "intro", "\xC3\x84gypten", "apple", "Apple", "Zebra", "zebra",
                              "\xC3\x89" "clair", "eclair", "10 Years", "2 Days", "\xC5\x8C" "kami",
                              "Stra\xC3\x9F" "e", "Strasse", "\xC3\xB1" "and\xC3\xBA", "\xC5\x92" "uvre", "-dash",
                              "_under", "[Bracket]", "Caf\xC3\xA9", "cafe", "b", "B", "\xC3\xA4" "rger"};
// Names are picked by remainders of this count (24), so adding or removing a word changes nearly
// all names of the medium.
const size_t kWordCount = sizeof kWords / sizeof kWords[0];

// 100 top folders with 19 sub-folders each, ten files per folder (one
// album per folder, one folder without album tag), a playlist in every top
// folder; titles repeat often; genres follow the folder except every
// seventh file.
void makeMedium(const std::string& root)
{
    // The 2000 folders are made in the process: a shell per folder took
    // minutes on a loaded machine.
    ASSERT_TRUE(qrn::common::utils::Paths::makeDirectories(root));
    // Numbers the files across all folders, 0 to 19999; titles, some artists and some genres are
    // derived from it.
    uint32_t n = 0;
    for (uint32_t top = 0; top < 100; ++top) {
        const std::string topFolder = root + "/" + kWords[top % kWordCount] + " " + std::to_string(top);
        for (uint32_t sub = 0; sub < 20; ++sub) {
            const uint32_t folderNumber = top * 20 + sub;
            // Number 0 is the top folder itself, which therefore holds ten tracks beside its 19
            // "Disc" folders. That makes 100 * 20 = 2000 folders.
            const std::string folder = sub == 0 ? topFolder : topFolder + "/Disc " + std::to_string(sub);
            ASSERT_TRUE(qrn::common::utils::Paths::makeDirectories(folder));
            // The folder number at the end keeps album names distinct. The factor 7 shares no
            // divisor with 24, so neighbouring folders get different words: folder 10 takes word
            // 70 % 24 = 22 and becomes "B 10".
            const std::string album =
                folderNumber == 7 ? std::string() : kWords[(folderNumber * 7) % kWordCount] + std::string(" ") +
                                                        std::to_string(folderNumber);
            for (uint32_t i = 0; i < 10; ++i, ++n) {
                // Numbered titles come back every 600 files, the common multiple of 24 and 300:
                // files 6 and 606 are both "zebra 6". Bare words come back every 120 files. As
                // expectEntryAt compares ids too, the order among equal titles is also checked.
                const std::string title =
                    std::string(kWords[n % kWordCount]) + (n % 5 == 0 ? std::string() : " " + std::to_string(n % 300));
                // Every fourth folder gives its ten files ten different artists, the others have
                // one artist each. Folder 8 holds files 80 to 89 and so artists 80 to 89; folder 9
                // has artist 9 alone. Some albums thus belong to several artists.
                const uint32_t artist = folderNumber % 4 == 0 ? n % 97 : folderNumber % 97;
                // Genres 0 to 2 each cover about a third of the folders, some 667 albums. Genres 3
                // to 10 come only from files where n % 7 is 0, one file in 77 for each, so about
                // 260 albums. The test of the scope windows relies on this gap around 500.
                const uint32_t genre = n % 7 == 0 ? n % 11 : folderNumber % 3;
                writeTagged(folder + "/track" + std::to_string(i) + ".mp3", title, album,
                            std::string(kWords[artist % kWordCount]) + " Artist " + std::to_string(artist),
                            "Genre " + std::to_string(genre), static_cast<int>(i + 1));
            }
        }
        // The fifty odd folders all use the same playlist file name, the even ones a name of their
        // own. The entry is relative and means the first track of the top folder itself.
        std::FILE* list = std::fopen((topFolder + (top % 2 ? "/list.m3u" : "/Mix " + std::to_string(top) + ".m3u"))
                                         .c_str(),
                                     "w");
        std::fputs("track0.mp3\n", list);
        std::fclose(list);
    }
}

// The medium's 22 000 files and its database live in memory where
// /dev/shm allows: writing and removing them on a disk that builds keep
// busy took minutes.
std::string makeMediumFolder()
{
    // mkdtemp writes the final name over the X characters, so it needs a buffer it may change.
    // Where it fails, the ordinary temporary folder is used.
    std::string pattern = "/dev/shm/qrn-browse-XXXXXX";
    if (::mkdtemp(&pattern[0]) != nullptr) {
        return pattern;
    }
    return qrn::hmi::i18n::test::makeTempDir("browse");
}

// The letter counter of the test's jump lists: a pair where the first byte
// changes (the letters themselves are not what these tests check).
void countLetters(void*, std::vector<LetterPair>& table, uint32_t start, std::vector<std::string> names)
{
    for (size_t i = 0; i < names.size(); ++i) {
        const uint32_t letter = names[i].empty() ? 0 : static_cast<unsigned char>(names[i][0]);
        // The table may already hold pairs of an earlier call: a letter that runs on from there
        // adds no second pair. Indexes count from start, so "b", "B" with start 500 give the pairs
        // (98, 500) and (66, 501). An empty name counts as letter 0.
        if (table.empty() || table.back().letter != letter) {
            table.push_back(LetterPair{letter, start + static_cast<uint32_t>(i)});
        }
    }
}

// One reference list. The count arrives separately from the entries, so a list can be checked
// against both.
struct Expected {
    uint32_t count = 0;  // SELECT COUNT's answer
    // Id and name of each entry, in the order in which the list has to show them.
    std::vector<std::pair<uint32_t, std::string>> entries;
};

// Names travel as hex digits so that blanks in them do not split the fields of a line: "4361"
// becomes "Ca". No digits give the empty name.
std::string unhex(const std::string& hex)
{
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return text;
}

// Parses the script's output: a line "L key count" opens a list, and the lines "id hexname" after
// it are its entries. Lines ahead of the first list are dropped.
std::map<std::string, Expected> readExpected(const std::string& output)
{
    std::map<std::string, Expected> lists;
    std::istringstream in(output);
    std::string line;
    Expected* current = nullptr;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (line.compare(0, 2, "L ") == 0) {
            std::string tag;
            std::string key;
            fields >> tag >> key;
            // Creates the list even if no entry follows, so an empty list is still found by its
            // key. The pointer stays valid while further lists are added, because a std::map does
            // not move its elements.
            current = &lists[key];
            fields >> current->count;
        } else if (current != nullptr) {
            uint32_t id = 0;
            std::string hex;
            // For an empty name there is no second field: reading it fails, but id is already set
            // and hex stays empty, which is the wanted entry.
            fields >> id >> hex;
            current->entries.emplace_back(id, unhex(hex));
        }
    }
    return lists;
}

// The import and the reference lists are made once per process and shared through the static
// members; each test opens its own connection to the finished database file.
class BrowseListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Root = qrn::hmi::i18n::test::setUpI18nData();
        s_Medium = makeMediumFolder();
        s_Predicate = new FSSortPredicate();
        // The same locale is named here, in both makeName calls and in the script's argument. They
        // have to change together, or the database and the reference would follow different
        // orders.
        s_Predicate->setLanguage("en_US");
        makeMedium(s_Medium + "/tree");
        // The database folder lies beside the tree and not in it, so the import does not meet its
        // own database among the files.
        const std::string folder = s_Medium + "/db/";
        qrn::hmi::i18n::test::runCommand("mkdir -p '" + folder + "'");
        Manager manager(folder, Database::Settings, 6);
        std::unique_ptr<DatabaseContext> context =
            manager.openDatabase(Database::makeName("usb1", "en_US", 0), true, Database::makeCallbacks(*s_Predicate),
                                 "test");
        ASSERT_TRUE(context != nullptr);
        {
            // The inner scope ends the pass, the tree and the mounted root before the context they
            // work on is moved into closeDatabase.
            qrn::media::common::Loggable owner("test.FSPlayer");
            FSTreeReader reader(owner);
            const qrn::test::ScopedMediaRoot mounted(s_Medium + "/tree");
            FSDirectory top(nullptr, s_Medium + "/tree", 1);
            qrn::media::playlist::TreeContext tree(reader, *s_Predicate, &top);
            ImportPass pass(*context, tree);
            ASSERT_TRUE(pass.run(top));
        }
        manager.closeDatabase(std::move(context));
        s_File = manager.mainPath(Database::makeName("usb1", "en_US", 0));
        const std::string out = s_Medium + "/expected.txt";
        // The script runs only after closeDatabase, so it reads a finished file. A failing script
        // stops the setup here instead of leaving a short reference.
        ASSERT_EQ(0, qrn::hmi::i18n::test::runCommand("/usr/bin/python3 '" + std::string(QRN_SOURCE_DIR) +
                                                      "/tests/app/media/common/database/browse_order.py' '" + s_File +
                                                      "' en_US > '" + out + "'"));
        s_Expected = new std::map<std::string, Expected>(readExpected(qrn::hmi::i18n::test::readFile(out)));
    }

    static void TearDownTestSuite()
    {
        delete s_Expected;
        delete s_Predicate;
        qrn::hmi::i18n::test::runCommand("rm -rf '" + s_Medium + "'");
    }

    BrowseListTest() : owner("test.browse")
    {
        qrn::media::database::DatabaseCallbacks callbacks = Database::makeCallbacks(*s_Predicate);
        // The counter has to be replaced before the callbacks go to the Connection constructor.
        callbacks.m_GetFirstLetterCount = &countLetters;
        connection.reset(new Connection(&owner, s_File, std::string(), false, Database::Settings, callbacks));
    }

    const Expected& expected(const std::string& key)
    {
        auto found = s_Expected->find(key);
        // An unknown key is reported and an empty list returned, so the caller can go on. ASSERT
        // is not possible here because it needs a function that returns void.
        EXPECT_TRUE(found != s_Expected->end()) << key;
        static const Expected none;
        return found == s_Expected->end() ? none : found->second;
    }

    // Every index forwards, then backwards, through the cache.
    void expectEveryIndex(MetadataEntryCache& cache, const Expected& list, const std::string& key)
    {
        // Leaving on a difference also protects the loops below, which use the cache's count to
        // index list.entries.
        ASSERT_EQ(list.entries.size(), cache.getEntryCount()) << key;
        ASSERT_EQ(list.count, cache.getEntryCount()) << key;
        const uint32_t n = cache.getEntryCount();
        for (uint32_t pass = 0; pass < 2; ++pass) {
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t i = pass == 0 ? k : n - 1 - k;
                expectEntryAt(cache, list, i, key);
            }
            // Without this the backward pass could be answered from entries loaded on the way
            // forward. It also leaves the cache empty for the lookups that follow in expectList.
            cache.clearCache();
        }
    }

    void expectEntryAt(MetadataEntryCache& cache, const Expected& list, uint32_t i, const std::string& key)
    {
        const MetadataEntry entry = cache.getTargetType() == kTitles ? cache.getTrackEntry(i) : cache.getEntry(i);
        ASSERT_EQ(list.entries[i].first, entry.getEntryID()) << key << " index " << i;
        ASSERT_EQ(list.entries[i].second, entry.getName()) << key << " index " << i;
    }

    // Neighbours, lookups by id and indexes of the entries at the indexes.
    void expectLookups(MetadataEntryCache& cache, const Expected& list, const std::vector<uint32_t>& indexes,
                       const std::string& key)
    {
        const uint32_t n = static_cast<uint32_t>(list.entries.size());
        for (uint32_t i : indexes) {
            const uint32_t id = list.entries[i].first;
            // Id 0 stands for "no neighbour" and is expected after the last entry and before the
            // first.
            EXPECT_EQ(i + 1 < n ? list.entries[i + 1].first : 0u, cache.getAdjacentEntryID(id, false))
                << key << " next of " << i;
            EXPECT_EQ(i > 0 ? list.entries[i - 1].first : 0u, cache.getPreviousEntryID(id))
                << key << " previous of " << i;
            EXPECT_EQ(list.entries[i].second, cache.getEntryByID(id).getName()) << key << " id " << id;
            // -2 is neither an index nor the -1 of a failed lookup, so a call that leaves index
            // untouched is noticed. It is set again before the second call, or the first result
            // would hide the same mistake.
            int32_t index = -2;
            EXPECT_TRUE(cache.getIndexFromEntryID(id, index, false)) << key;
            EXPECT_EQ(static_cast<int32_t>(i), index) << key << " index of " << id;
            index = -2;
            EXPECT_TRUE(cache.getIndexFromEntryID(id, index, true)) << key;
            EXPECT_EQ(static_cast<int32_t>(i), index) << key << " cached index of " << id;
        }
    }

    // Checks one list in full by index, and every lookupStride-th entry by id. Each call uses a
    // new cache on the shared connection.
    void expectList(uint8_t type, uint8_t filterType, uint32_t filterID, const std::string& key,
                    uint32_t lookupStride = 1)
    {
        // The number 3 is also part of the table name temp.FilterScope3 queried below; both have
        // to change together.
        MetadataEntryCache cache(*connection, 3);
        cache.clearFilter();
        if (filterType != 0) {
            cache.setFilter(filterType, filterID);
        }
        cache.setTargetType(type);
        cache.prepare();
        const Expected& list = expected(key);
        expectEveryIndex(cache, list, key);
        std::vector<uint32_t> sample;
        for (uint32_t i = 0; i < list.entries.size(); i += lookupStride) {
            sample.push_back(i);
        }
        if (!list.entries.empty()) {
            // The last index is added because the stride seldom hits it, and only there is the
            // missing next neighbour checked. For 20000 titles and stride 97 the loop ends at
            // 19982, and 19999 is added.
            sample.push_back(static_cast<uint32_t>(list.entries.size() - 1));
        }
        expectLookups(cache, list, sample, key);
        // The scope table is empty between queries.
        EXPECT_EQ(0, connection->queryScalar("SELECT COUNT(*) FROM temp.FilterScope3")) << key;
    }

    void expectJumpListWindows();
    void expectNegativeLookupsCached();
    void expectIndexesUsed();

    static std::string s_Root;
    static std::string s_Medium;
    static std::string s_File;
    static FSSortPredicate* s_Predicate;
    static std::map<std::string, Expected>* s_Expected;

    // Declared ahead of connection, which receives its address: members are destroyed in reverse
    // order, so the connection goes first.
    qrn::media::common::Loggable owner;
    std::unique_ptr<Connection> connection;
};

std::string BrowseListTest::s_Root;
std::string BrowseListTest::s_Medium;
std::string BrowseListTest::s_File;
FSSortPredicate* BrowseListTest::s_Predicate = nullptr;
std::map<std::string, Expected>* BrowseListTest::s_Expected = nullptr;

// Collects the numbers behind a key prefix. The map sorts its keys as text, so 10 comes before 2
// and a position in the result says nothing about the id. The prefix must include the colon, as
// the rest is parsed as a number.
std::vector<uint32_t> idsOf(const std::map<std::string, Expected>& lists, const std::string& prefix)
{
    std::vector<uint32_t> ids;
    for (const auto& list : lists) {
        if (list.first.compare(0, prefix.size(), prefix) == 0) {
            ids.push_back(static_cast<uint32_t>(std::stoul(list.first.substr(prefix.size()))));
        }
    }
    return ids;
}

}

// Each test of this suite runs in a process of its own under ctest and
// imports the medium again, so the checks are gathered in two tests.
TEST_F(BrowseListTest, EveryCategoryListFollowsTheIndependentOrder)
{
    ASSERT_EQ(20000u, expected("titles").entries.size());
    ASSERT_EQ(2000u, expected("albums").entries.size());
    // The album without tag is listed under the empty name, first.
    EXPECT_EQ("", expected("albums").entries[0].second);
    expectList(kTitles, 0, 0, "titles", 97);
    expectList(kAlbums, 0, 0, "albums", 7);
    expectList(kArtists, 0, 0, "artists");
    expectList(kGenres, 0, 0, "genres");
    expectList(kPlaylists, 0, 0, "playlists");

    const std::vector<uint32_t> artists = idsOf(*s_Expected, "albums-of-artist:");
    // The artists of makeMedium are remainders of 97, so a different number means that artists
    // were merged or lost on import.
    ASSERT_EQ(97u, artists.size());
    for (uint32_t artist : artists) {
        expectList(kAlbums, kArtists, artist, "albums-of-artist:" + std::to_string(artist));
    }
    const std::vector<uint32_t> albums = idsOf(*s_Expected, "titles-of-album:");
    ASSERT_EQ(2000u, albums.size());
    for (uint32_t album : albums) {
        expectList(kTitles, kAlbums, album, "titles-of-album:" + std::to_string(album));
    }

    // Three genres hold far more than 500 albums: their album lists are
    // walked through the scope table, 500 candidates at a time.
    const std::vector<uint32_t> genres = idsOf(*s_Expected, "albums-of-genre:");
    ASSERT_EQ(11u, genres.size());
    uint32_t scoped = 0;
    for (uint32_t genre : genres) {
        const std::string key = "albums-of-genre:" + std::to_string(genre);
        scoped += expected(key).entries.size() > MetadataEntryFilter::ScopeThreshold ? 1 : 0;
        expectList(kAlbums, kGenres, genre, key, 13);
        expectList(kArtists, kGenres, genre, "artists-of-genre:" + std::to_string(genre));
    }
    // Makes sure that the medium still exercises the scope windows: if the genres were spread
    // differently, the lists above could all pass without needing them.
    EXPECT_EQ(3u, scoped);
}

// Jump-list anchors serve random windows and indexes; lookups of ids outside
// a filtered list are cached; the list queries use the schema's indexes.
TEST_F(BrowseListTest, JumpListsNegativeLookupsAndQueryPlans)
{
    expectJumpListWindows();
    expectNegativeLookupsCached();
    expectIndexesUsed();
}

void BrowseListTest::expectJumpListWindows()
{
    MetadataEntryCache cache(*connection, 5);
    cache.setTargetType(kTitles);
    cache.prepare();
    int steps = 0;
    // The limit of 1000 steps keeps a jump list that never completes from hanging the test; the
    // count below then fails.
    while (cache.isJumpListPending() && steps < 1000) {
        cache.stepCreateJumpTarget();
        ++steps;
    }
    // 40 targets of 500 titles, then the step that finds the end.
    EXPECT_EQ(41, steps);
    EXPECT_FALSE(cache.isJumpListPending());
    const Expected& list = expected("titles");
    // With a fixed seed the generator yields the same indexes in each run, so a failure can be
    // repeated. Every tenth of the 3000 indexes is kept, which gives 300 for the lookups.
    std::mt19937 random(27);
    std::vector<uint32_t> sample;
    for (int k = 0; k < 3000; ++k) {
        const uint32_t i = random() % 20000;
        expectEntryAt(cache, list, i, "titles with jump list");
        if (k % 10 == 0) {
            sample.push_back(i);
        }
    }
    expectLookups(cache, list, sample, "titles with jump list");
}

void BrowseListTest::expectNegativeLookupsCached()
{
    const std::vector<uint32_t> artists = idsOf(*s_Expected, "albums-of-artist:");
    MetadataEntryCache cache(*connection, 3);
    cache.setFilter(kArtists, artists[1]);
    cache.setTargetType(kAlbums);
    cache.prepare();
    const Expected& others = expected("albums-of-artist:" + std::to_string(artists[2]));
    const Expected& own = expected("albums-of-artist:" + std::to_string(artists[1]));
    uint32_t foreign = 0;
    // Searches for an album of the second artist that the filtered list does not contain. Albums
    // of mixed folders can be in both lists, so the first entry cannot simply be taken.
    for (const auto& entry : others.entries) {
        bool shared = false;
        for (const auto& mine : own.entries) {
            shared = shared || mine.first == entry.first;
        }
        if (!shared) {
            foreign = entry.first;
            break;
        }
    }
    ASSERT_NE(0u, foreign);
    // Starts as a valid index, so the -1 expected below must have been written by the lookup.
    int32_t index = 0;
    EXPECT_FALSE(cache.getIndexFromEntryID(foreign, index, true));
    EXPECT_EQ(-1, index);
    // The failed lookup itself has to leave this record; the call after it must give the same
    // answer again.
    EXPECT_TRUE(cache.isIndexOfEntryCached(foreign));
    EXPECT_FALSE(cache.getIndexFromEntryID(foreign, index, true));
    // An id that no album has.
    EXPECT_FALSE(cache.isEntryCached(999999));
    EXPECT_EQ(0u, cache.getEntryByID(999999).getEntryID());
    EXPECT_TRUE(cache.isEntryCached(999999));
    EXPECT_EQ(0u, cache.getEntryByID(999999).getEntryID());
}

// EXPLAIN QUERY PLAN of the list queries: the title list and the name lists
// are read in index order (no sort step), the filtered lists search the
// composite indexes of Files.
void BrowseListTest::expectIndexesUsed()
{
    MetadataEntryFilter filter(connection.get(), 0, nullptr);
    // Builds the SQL of a list window as the cache's filter would and returns SQLite's plan for it
    // as one string. The reference flag selects between the two forms of the query.
    auto plan = [&](uint8_t type, bool reference) {
        QueryInformation q;
        filter.prepareQueryInfo(q, type, 10, 10, 100, nullptr);
        q.UseReference = reference;
        std::string sql;
        filter.prepareResultQuery(q, sql);
        std::string details;
        qrn::cppsqlite::Query rows = connection->executeQuery("EXPLAIN QUERY PLAN " + sql);
        for (; !rows.atEnd(); rows.step()) {
            details += rows.readTextColumn("detail") + "; ";
        }
        return details;
    };
    // One query and what its plan must show: index is a text the plan has to contain, and sorted
    // tells whether a separate sort step is expected. "(Title>?)" means that the search starts at
    // a given title, "(AlbumID=?)" that only one album's rows are visited.
    struct Case {
        uint8_t type;
        uint8_t filterType;
        bool reference;
        const char* index;
        bool sorted;
    } cases[] = {
        {kTitles, 0, false, "FileTitleIndex", false},
        {kTitles, 0, true, "FileTitleIndex (Title>?)", false},
        {kAlbums, 0, true, "AlbumNameIndex", false},
        {kArtists, 0, false, "ArtistNameIndex", false},
        {kGenres, 0, true, "GenreNameIndex", false},
        {kPlaylists, 0, false, "PlaylistNameIndex", false},
        {kTitles, kAlbums, false, "AlbumIDIndex (AlbumID=?)", true},
        {kAlbums, kArtists, true, "ArtistAlbumIDIndex (ArtistID=?)", false},
        {kArtists, kGenres, false, "GenreArtistAlbumIDIndex (GenreID=?)", false},
    };
    for (const Case& c : cases) {
        // One filter object serves all cases, so the filter of the case before has to be removed
        // first.
        filter.clearFilter();
        if (c.filterType != 0) {
            // EXPLAIN QUERY PLAN does not run the query, so it does not matter which rows id 1
            // would select.
            filter.setFilter(c.filterType, 1);
        }
        const std::string details = plan(c.type, c.reference);
        EXPECT_NE(std::string::npos, details.find(c.index)) << details;
        // Compared both ways: an unexpected sort fails, and so does a missing one where the titles
        // of an album need it. The text is SQLite's own wording and may change with the library.
        EXPECT_EQ(c.sorted, details.find("TEMP B-TREE FOR ORDER BY") != std::string::npos) << details;
    }
}

}}}}}
