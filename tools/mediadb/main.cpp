// mediadb: runs the media database on a real folder.
//
//   mediadb import FOLDER [--id IDENTIFIER] [--language CODE]
//       reads FOLDER through the file-system tree reader and the tag readers
//       and imports it into the medium database of IDENTIFIER (default: the
//       folder's real path) sorted for CODE (default en_US), in the media
//       folder below $QRN_ROOT (./qrn-root when QRN_ROOT is not set; kept
//       after the run); prints the database file and the row counts.
//   mediadb info DBFILE
//       opens DBFILE read-only (nothing is written) and prints its
//       DatabaseInfo keys and row counts.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "common/utils/Paths.h"
#include "cppsqlite/Database.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/DatabaseFileName.h"
#include "lib/media/database/Manager.h"
#include "lib/media/playlist/TreeContext.h"

using qrn::common::utils::Paths;
using qrn::halden2::media::common::FSDirectory;
using qrn::halden2::media::common::FSSortPredicate;
using qrn::halden2::media::common::FSTreeReader;
using qrn::halden2::media::common::database::Database;
using qrn::halden2::media::common::database::ImportPass;
using qrn::media::database::DatabaseContext;
using qrn::media::database::Manager;

namespace {

const char* const kTables[] = {"Directories", "Files", "Playlists", "Albums", "Artists", "Genres"};
const uint8_t kMaxOpenDatabases = 6;

int usage()
{
    std::fprintf(stderr,
                 "usage: mediadb import FOLDER [--id IDENTIFIER] [--language CODE]\n"
                 "       mediadb info DBFILE\n");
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
    if (std::getenv("QRN_ROOT") == nullptr) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return 1;
        }
        setenv("QRN_ROOT", (std::string(cwd) + "/qrn-root").c_str(), 1);
    }
    if (!setUpIcuData()) {
        std::fprintf(stderr, "mediadb: no ICU data (is icupkg installed?)\n");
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
    const std::string name = Database::makeName(identifier, language, 0);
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

int info(const std::string& file)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        std::fprintf(stderr, "mediadb: cannot read \"%s\": %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    try {
        qrn::cppsqlite::Database db;
        // Without a log that holds pages the file is opened immutable, so
        // that SQLite makes no log or shared-memory file beside it.
        struct stat log;
        const bool pendingLog = stat((file + "-wal").c_str(), &log) == 0 && log.st_size > 0;
        db.open(qrn::cppsqlite::Database::fileUri(file, "unix") + (pendingLog ? "&mode=ro" : "&immutable=1"),
                SQLITE_OPEN_READONLY, "NORMAL", true);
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

}

int main(int argc, char** argv)
{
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
    return usage();
}
