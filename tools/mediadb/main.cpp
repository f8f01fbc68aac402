// mediadb: runs the media database on a real folder.
//
//   mediadb import FOLDER [--id IDENTIFIER] [--language CODE]
//       reads FOLDER through the file-system tree reader and the tag readers
//       and imports it into the medium database of IDENTIFIER (default: the
//       folder's real path) sorted for CODE (default en_US), in the media
//       folder below $QRN_ROOT (./qrn-root when QRN_ROOT is not set; kept
//       after the run); prints the database file and the row counts. Exit
//       status 1 when the import could not finish (a full disk, a failed
//       commit), naming the cause; what was committed stays for the next run.
//   mediadb info DBFILE
//       prints DBFILE's DatabaseInfo keys and row counts, with what its log
//       (-wal) holds committed, writing nothing beside it (a file with a log
//       is read from a private copy in $TMPDIR or /tmp).
//   mediadb list DBFILE CATEGORY FROM COUNT
//       prints entries FROM to FROM+COUNT-1 of a category list, read through
//       the metadata entry cache, one a line: index, id and name separated
//       by tabs (control characters in names escaped as \t, \n, \\ and \xHH).
//   mediadb count DBFILE CATEGORY
//       prints the number of entries of a category list.
//   Categories: titles, albums, artists, genres, playlists. Lists are sorted
//   in the language the database was built for (recorded in it by the
//   import; for older databases the end of its name); a --language option
//   that names another language is refused.
#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/FSTreeReader.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/ImportPass.h"
#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "common/utils/MountedMediaRoots.h"
#include "common/utils/Paths.h"
#include "cppsqlite/Database.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/DatabaseFileName.h"
#include "lib/media/database/Manager.h"
#include "lib/media/database/MetadataEntryCache.h"
#include "lib/media/playlist/TreeContext.h"
#include "tools/common/Help.h"

using qrn::common::utils::Paths;
using qrn::halden2::media::common::FSDirectory;
using qrn::halden2::media::common::FSSortPredicate;
using qrn::halden2::media::common::FSTreeReader;
using qrn::halden2::media::common::database::Database;
using qrn::halden2::media::common::database::ImportPass;
using qrn::media::database::DatabaseContext;
using qrn::media::database::Manager;
using qrn::media::database::MetadataEntryCache;
using qrn::media::database::MetadataTypeList;

namespace {

const char* const kTables[] = {"Directories", "Files", "Playlists", "Albums", "Artists", "Genres"};
const uint8_t kMaxOpenDatabases = 6;
// The device whose root the imported folder stands in for.
const int kMediaRootDevice = 1;

int usage(FILE* out = stderr)
{
    std::fprintf(out,
                 "usage: mediadb import FOLDER [--id IDENTIFIER] [--language CODE]\n"
                 "       mediadb info DBFILE\n"
                 "       mediadb list DBFILE CATEGORY FROM COUNT [--language CODE]\n"
                 "       mediadb count DBFILE CATEGORY [--language CODE]\n"
                 "categories: titles, albums, artists, genres, playlists\n");
    return 2;
}

void printCounts(qrn::cppsqlite::Database& db)
{
    for (const char* table : kTables) {
        if (db.hasTable(table, "main")) {
            std::printf("%s: %d\n", table, db.queryScalar(std::string("SELECT COUNT(*) FROM ") + table));
        }
    }
}

std::set<std::string> databaseFiles(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string stem;
            qrn::media::database::DatabaseFileKind kind;
            if (qrn::media::database::parseDatabaseFileName(entry->d_name, stem, kind) &&
                kind == qrn::media::database::DatabaseFileKind::Main) {
                names.insert(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

// The ICU data the tag-text decoder needs, made with icupkg below the root
// when no data folder holds it.
bool setUpIcuData()
{
    for (const std::string& d : qrn::hmi::i18n::i18nDataDirectories()) {
        if (qrn::hmi::i18n::holdsIcuDataPackage(d)) {
            return qrn::hmi::i18n::initICUData();
        }
    }
    const std::string dir = Paths::resolve(Paths::I18N);
    Paths::makeDirectories(dir);
    const std::string command =
        "icupkg -tl new '" + dir + "/" + qrn::hmi::i18n::icuDataPackageName() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && qrn::hmi::i18n::initICUData();
}

// QRN_ROOT (./qrn-root when not set) and the ICU data below it.
bool setUpRootAndIcuData()
{
    if (std::getenv("QRN_ROOT") == nullptr) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return false;
        }
        setenv("QRN_ROOT", (std::string(cwd) + "/qrn-root").c_str(), 1);
    }
    if (!setUpIcuData()) {
        std::fprintf(stderr, "mediadb: no ICU data (is icupkg installed?)\n");
        return false;
    }
    return true;
}

int importFolder(const std::string& folder, std::string identifier, const std::string& language)
{
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr) {
        std::fprintf(stderr, "mediadb: cannot read \"%s\": %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    if (identifier.empty()) {
        identifier = real;
    }
    // Media files are opened only within a mounted medium: the folder stands
    // in for one, as a device task registers its medium.
    qrn::common::utils::MountedMediaRoots::set(kMediaRootDevice, {real});
    if (!setUpRootAndIcuData()) {
        return 1;
    }
    const std::string mediaFolder = Paths::resolve(Paths::MEDIA);
    if (!Paths::makeDirectories(mediaFolder)) {
        std::fprintf(stderr, "mediadb: cannot make \"%s\"\n", mediaFolder.c_str());
        return 1;
    }

    FSSortPredicate predicate;
    predicate.setLanguage(language);
    Manager manager(mediaFolder, Database::Settings, kMaxOpenDatabases);
    const std::string name = Database::makeName(identifier, language);
    const std::set<std::string> before = databaseFiles(mediaFolder);
    std::unique_ptr<DatabaseContext> context =
        manager.openDatabase(name, true, Database::makeCallbacks(predicate), "mediadb");
    if (!context) {
        std::fprintf(stderr, "mediadb: cannot open the database of \"%s\"\n", name.c_str());
        return 1;
    }
    for (const std::string& gone : before) {
        if (databaseFiles(mediaFolder).count(gone) == 0) {
            std::printf("evicted: %s%s\n", mediaFolder.c_str(), gone.c_str());
        }
    }

    qrn::media::common::Loggable owner("qrn.media.mediadb");
    FSTreeReader reader(owner);
    std::unique_ptr<FSDirectory> root(new FSDirectory(nullptr, real, 1));
    qrn::media::playlist::TreeContext tree(reader, predicate, root.get());
    bool complete = false;
    try {
        ImportPass pass(*context, tree);
        complete = pass.run(*root);
        const ImportPass::Counts& counts = pass.getCounts();
        std::printf("read: %u folders, %u files (%u tags read), %u playlists\n", counts.folders, counts.files,
                    counts.filesRead, counts.playlists);
        if (counts.foldersLeftOut != 0) {
            std::printf("folders left out, deeper than %u levels: %u\n", FSTreeReader::MaxFolderDepth + 1,
                        counts.foldersLeftOut);
        }
        if (!complete) {
            std::fprintf(stderr, "mediadb: import failed: %s\n", pass.getFailure().c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mediadb: import failed: %s\n", e.what());
    }
    std::printf("database: %s\n", manager.mainPath(name).c_str());
    printCounts(context->m_Connection);
    manager.closeDatabase(std::move(context));
    return complete ? 0 : 1;
}

// Counting rows opens the name indexes, which name the sort collation; the
// counts do not depend on its order, so byte order stands in for it here.
int byteOrder(void*, int length1, const void* text1, int length2, const void* text2)
{
    const int common = std::memcmp(text1, text2, static_cast<size_t>(std::min(length1, length2)));
    return common != 0 ? common : length1 - length2;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

bool copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in.good() && out.good();
}

// A database file and its log copied into a temporary folder of their own
// ($TMPDIR or /tmp), removed with the object; path() is empty when copying
// failed or nothing was given.
class PrivateCopy {
public:
    explicit PrivateCopy(const std::string& file)
    {
        if (file.empty()) {
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mediadb-XXXXXX";
        if (mkdtemp(&folder[0]) == nullptr) {
            return;
        }
        m_Folder = folder;
        const std::string copy = folder + "/copy.sqlite";
        if (copyFile(file, copy) && copyFile(file + "-wal", copy + "-wal")) {
            m_Path = copy;
        }
    }
    ~PrivateCopy()
    {
        if (!m_Folder.empty()) {
            nftw(m_Folder.c_str(), &removeEntry, 8, FTW_DEPTH | FTW_PHYS);
        }
    }
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    const std::string& path() const { return m_Path; }

private:
    std::string m_Folder;
    std::string m_Path;
};

int info(const std::string& file)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        std::fprintf(stderr, "mediadb: cannot read \"%s\": %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    // Without a log that holds pages the file is opened immutable, so that
    // SQLite makes no log or shared-memory file beside it. Reading a log
    // needs a shared-memory file (an immutable open would skip the log's
    // commits), so then the file and its log are read from a private copy.
    struct stat log;
    const bool pendingLog = stat((file + "-wal").c_str(), &log) == 0 && log.st_size > 0;
    const PrivateCopy copy(pendingLog ? file : std::string());
    if (pendingLog && copy.path().empty()) {
        std::fprintf(stderr, "mediadb: cannot copy \"%s\" and its log to a temporary folder\n", file.c_str());
        return 1;
    }
    try {
        qrn::cppsqlite::Database db;
        if (pendingLog) {
            db.open(qrn::cppsqlite::Database::fileUri(copy.path(), "unix"), SQLITE_OPEN_READWRITE, "NORMAL", true);
        } else {
            db.open(qrn::cppsqlite::Database::fileUri(file, "unix") + "&immutable=1", SQLITE_OPEN_READONLY, "NORMAL",
                    true);
        }
        db.createCollation(qrn::media::database::Connection::CollationName, &byteOrder, nullptr);
        qrn::cppsqlite::Query keys = db.executeQuery("SELECT Key,Value FROM DatabaseInfo ORDER BY Key");
        for (; !keys.atEnd(); keys.step()) {
            std::printf("DatabaseInfo %d: %lld\n", keys.readIntColumn(0),
                        static_cast<long long>(keys.readInt64Column(1)));
        }
        printCounts(db);
    } catch (const qrn::cppsqlite::LowLevelException& e) {
        std::fprintf(stderr, "mediadb: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The list's metadata type, or -1 for an unknown category.
int categoryType(const std::string& category)
{
    static const struct {
        const char* name;
        int type;
    } kCategories[] = {{"titles", MetadataTypeList::BuiltInType_Title},
                       {"playlists", MetadataTypeList::BuiltInType_Playlist},
                       {"albums", MetadataTypeList::BuiltInTypeCount + 0},
                       {"artists", MetadataTypeList::BuiltInTypeCount + 1},
                       {"genres", MetadataTypeList::BuiltInTypeCount + 2}};
    for (const auto& c : kCategories) {
        if (category == c.name) {
            return c.type;
        }
    }
    return -1;
}

// The sort language at the end of a database file's name: the name is the
// medium identifier, the language ("de_DE") and an optional decimal stamp,
// and both stay plain in the file name unless a long identifier made the
// name a hash. Empty when the name holds none.
std::string databaseLanguage(const std::string& file)
{
    std::string name = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
    std::string stem;
    qrn::media::database::DatabaseFileKind kind;
    if (!qrn::media::database::parseDatabaseFileName(name, stem, kind) ||
        kind != qrn::media::database::DatabaseFileKind::Main) {
        return std::string();
    }
    size_t end = stem.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(stem[end - 1]))) {
        --end;
    }
    // "ll_CC": two lower-case letters, "_", two capitals.
    if (end < 5) {
        return std::string();
    }
    const std::string language = stem.substr(end - 5, 5);
    const bool shaped = std::islower(static_cast<unsigned char>(language[0])) &&
                        std::islower(static_cast<unsigned char>(language[1])) && language[2] == '_' &&
                        std::isupper(static_cast<unsigned char>(language[3])) &&
                        std::isupper(static_cast<unsigned char>(language[4]));
    return shaped ? language : std::string();
}

// Tabs, line ends, backslashes and other control bytes as escapes.
std::string escapeName(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Prints the entry count (count true) or the window [from, from + count)
// of a category list.
int browse(const std::string& file, const std::string& category, bool countOnly, uint32_t from, uint32_t count,
           const std::string& askedLanguage)
{
    const int type = categoryType(category);
    if (type < 0) {
        std::fprintf(stderr, "mediadb: unknown category \"%s\"\n", category.c_str());
        return usage();
    }
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        std::fprintf(stderr, "mediadb: cannot read \"%s\": %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    if (!setUpRootAndIcuData()) {
        return 1;
    }
    try {
        // The names are compared only once the cache prepares its list, so
        // the predicate takes its language after the opening.
        FSSortPredicate predicate;
        qrn::media::common::Loggable owner("qrn.media.mediadb");
        qrn::media::database::Connection connection(&owner, file, std::string(), false, Database::Settings,
                                                    Database::makeCallbacks(predicate));
        std::string language = ImportPass::readSortLanguage(connection);
        if (language.empty()) {
            language = databaseLanguage(file);
        }
        if (language.empty()) {
            std::fprintf(stderr, "mediadb: \"%s\" is no medium database with a sort language in its name\n",
                         file.c_str());
            return 1;
        }
        if (!askedLanguage.empty() && askedLanguage != language) {
            std::fprintf(stderr, "mediadb: the database is sorted for %s, not for %s\n", language.c_str(),
                         askedLanguage.c_str());
            return 1;
        }
        predicate.setLanguage(language);
        MetadataEntryCache cache(connection, 1);
        cache.setTargetType(static_cast<uint8_t>(type));
        const uint32_t entries = cache.prepare();
        if (countOnly) {
            std::printf("%u\n", entries);
            return 0;
        }
        for (uint64_t i = from; i < entries && i < static_cast<uint64_t>(from) + count; ++i) {
            const uint32_t index = static_cast<uint32_t>(i);
            const qrn::media::database::MetadataEntry entry =
                type == MetadataTypeList::BuiltInType_Title ? cache.getTrackEntry(index) : cache.getEntry(index);
            std::printf("%u\t%u\t%s\n", index, entry.getEntryID(), escapeName(entry.getName()).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mediadb: %s\n", e.what());
        return 1;
    }
    return 0;
}

bool parseNumber(const char* text, uint32_t& value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || parsed > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "import") == 0) {
        std::string identifier;
        std::string language = "en_US";
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--id") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
                identifier = argv[++i];
            } else if (std::strcmp(argv[i], "--language") == 0 && i + 1 < argc) {
                language = argv[++i];
            } else {
                return usage();
            }
        }
        return importFolder(argv[2], identifier, language);
    }
    if (argc == 3 && std::strcmp(argv[1], "info") == 0) {
        return info(argv[2]);
    }
    if (argc >= 4 && (std::strcmp(argv[1], "list") == 0 || std::strcmp(argv[1], "count") == 0)) {
        const bool countOnly = std::strcmp(argv[1], "count") == 0;
        const int positional = countOnly ? 4 : 6;
        uint32_t from = 0;
        uint32_t count = 0;
        if (argc < positional ||
            (!countOnly && (!parseNumber(argv[4], from) || !parseNumber(argv[5], count)))) {
            return usage();
        }
        std::string language;
        for (int i = positional; i < argc; ++i) {
            if (std::strcmp(argv[i], "--language") == 0 && i + 1 < argc) {
                language = argv[++i];
            } else {
                return usage();
            }
        }
        return browse(argv[2], argv[3], countOnly, from, count, language);
    }
    return usage();
}
