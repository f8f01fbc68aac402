// Import of a 20000-file medium whose items are already in memory (2000
// folders, 50 playlists, tags read) through the item processor, beside a
// plain-SQLite lower bound that makes the same rows with prepared inserts in
// one transaction, on the same schema and collation, without reading
// anything back.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/media/common/database/DatabaseProjectSettings.h"
#include "cppsqlite/Database.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/ItemProcessor.h"
#include "lib/media/database/Manager.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/File.h"
#include "lib/media/playlist/Playlist.h"

namespace {

using qrn::media::database::DatabaseCallbacks;
using qrn::media::database::DatabaseContext;
using qrn::media::database::Manager;
using qrn::media::database::PendingOperations;
using qrn::media::playlist::Directory;
using qrn::media::playlist::File;
using qrn::media::playlist::Item;
using qrn::media::playlist::Playlist;

// Times two ways of writing one in-memory medium to a new database file. Medium builds the tree
// once; importFolder() feeds it to the item processor and runs the operations this queues, while
// insertFolder() steps prepared statements directly and keeps its own maps from names to IDs. Both
// databases collate with byteOrder(), which compares the common length bytewise and then puts the
// shorter text first, so "ab" sorts before "abc". Every pass gets its own temporary folder, made
// and removed while the timer is paused.
int byteOrder(void*, int length1, const void* text1, int length2, const void* text2)
{
    const int common = std::memcmp(text1, text2, static_cast<size_t>(std::min(length1, length2)));
    return common != 0 ? common : length1 - length2;
}

// One instance serves both cases, so the plain database gets its schema from the same settings
// that the Manager is given.
qrn::halden2::media::common::database::DatabaseProjectSettings& settings()
{
    static qrn::halden2::media::common::database::DatabaseProjectSettings s;
    return s;
}

// Builds 50 top folders with 39 subfolders each, 2000 folders in all, and ten files in every one
// of them, which makes 20000. IDs run on across folders, playlists and files: the root has 1 and
// the 22050 items below it take 2 to 22051.
struct Medium {
    Medium() : root(new Directory(nullptr, "/medium", 1))
    {
        uint32_t id = 2;
        uint32_t n = 0;
        for (uint32_t t = 0; t < 50; ++t) {
            Directory* top = add(root.get(), "Folder " + std::to_string(t), id++);
            auto* list = new Playlist(top, 0, "list.m3u", id++);
            top->addChild(list);
            for (uint32_t s = 0; s < 40; ++s) {
                // The first round puts its files straight into the top folder; the other 39 each
                // make a subfolder.
                Directory* folder = s == 0 ? top : add(top, "Sub " + std::to_string(s), id++);
                // i restarts in each folder, while n numbers the files across the whole medium.
                for (uint32_t i = 0; i < 10; ++i, ++n) {
                    auto* f = new File(folder, "track" + std::to_string(i) + ".mp3", id++, 1, 1000);
                    f->getMetadata().setTitle("Title " + std::to_string(n));
                    // Each folder is one album, so there are 2000 album names, against 97 artists
                    // and 11 genres that keep recurring. File 100, for example, gets Artist 3 and
                    // Genre 1.
                    f->getMetadata().setAlbum("Album " + std::to_string(t) + "." + std::to_string(s));
                    f->getMetadata().setArtist("Artist " + std::to_string(n % 97));
                    f->getMetadata().setGenre("Genre " + std::to_string(n % 11));
                    f->getMetadata().setTrackNumber(static_cast<int32_t>(i + 1));
                    folder->addChild(f);
                }
            }
        }
    }
    Directory* add(Directory* parent, const std::string& name, uint32_t id)
    {
        auto* d = new Directory(parent, name, id);
        parent->addChild(d);
        return d;
    }
    // Back to "found, tags read" so that the next run imports everything.
    void reset(Item* item)
    {
        // Files go back to Read because their tags are already set in memory; folders and
        // playlists go back to Unread.
        item->setStatus(item->getKind() == Item::KindFile ? Item::Read : Item::Unread);
        if (item->getKind() == Item::KindDirectory) {
            Directory* d = static_cast<Directory*>(item);
            for (uint32_t i = 0; i < d->getNumItems(); ++i) {
                reset(d->getChild(i));
            }
        }
    }

    std::unique_ptr<Directory> root;
};

Medium& medium()
{
    // Built on the first call, which both cases make ahead of their loops, so building the tree is
    // not timed.
    static Medium m;
    return m;
}

std::string tempFolder()
{
    char pattern[] = "/tmp/qrn-importbench-XXXXXX";
    // The trailing slash matters: the plain case appends its file name directly.
    return std::string(mkdtemp(pattern)) + "/";
}

void importFolder(qrn::media::database::ItemProcessor& processor, PendingOperations& pending, Directory* folder)
{
    // A folder is imported before anything inside it, and the recursion below keeps that order at
    // every level.
    processor.importDirectory(folder);
    for (uint32_t i = 0; i < folder->getNumItems(); ++i) {
        Item* child = folder->getChild(i);
        if (child->getKind() == Item::KindDirectory) {
            importFolder(processor, pending, static_cast<Directory*>(child));
        } else {
            processor.importItem(child);
        }
        // Operations queued by one child are finished before the next child is handed over, so the
        // queue does not build up over the medium.
        while (pending.hasOperation(PendingOperations::AllOperations)) {
            pending.performOperation();
        }
    }
}

void BM_ItemProcessorImport(benchmark::State& state)
{
    Medium& m = medium();
    DatabaseCallbacks callbacks;
    callbacks.m_Compare = &byteOrder;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = tempFolder();
        // The tree outlives the pass, and the previous import may have changed the item states.
        m.reset(m.root.get());
        Manager manager(folder, settings(), 6);
        state.ResumeTiming();
        std::unique_ptr<DatabaseContext> context = manager.openDatabase("bench", true, callbacks, "bench");
        context->setupMainDatabase();
        context->createItemProcessor(false);
        PendingOperations& pending = context->m_PendingOperations;
        pending.setMainChangeLimit(200);
        pending.setTransactionWanted(true);
        importFolder(context->getItemProcessor(), pending, m.root.get());
        // The call in the condition does the work: it gets step 0, 1, 2 and so on until it returns
        // a positive value.
        for (int step = 0; context->getItemProcessor().finishSync(step) <= 0; ++step) {
        }
        pending.setTransactionWanted(false);
        // What is still queued when the import ends is carried out here, inside the timed part,
        // before the database is closed.
        while (pending.hasWorkLeft()) {
            pending.performOperation();
        }
        // Gives up ownership of the context. pending refers to a member of it and must not be used
        // from here on.
        manager.closeDatabase(std::move(context));
        state.PauseTiming();
        // The timer is paused again, so deleting the files does not count.
        system(("rm -rf '" + folder + "'").c_str());
        state.ResumeTiming();
    }
    // A fixed figure that has to be kept in step with the loops in Medium.
    state.counters["files"] = 20000;
}
// Exactly three passes, instead of letting the library search for a suitable number.
BENCHMARK(BM_ItemProcessorImport)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same rows, written blind: prepared inserts in one transaction.
void insertFolder(sqlite3* db, sqlite3_stmt* dir, sqlite3_stmt* file, sqlite3_stmt* list, sqlite3_stmt* name[3],
                  std::map<std::string, int64_t> ids[3], Directory* folder)
{
    // Writes only the children; the row of the folder itself must already be there. The caller
    // sees to that, for the root with a separate INSERT.
    for (uint32_t i = 0; i < folder->getNumItems(); ++i) {
        Item* child = folder->getChild(i);
        if (child->getKind() == Item::KindDirectory) {
            sqlite3_bind_int64(dir, 1, child->getId());
            sqlite3_bind_int64(dir, 2, folder->getId());
            sqlite3_bind_text(dir, 3, child->getName().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(dir);
            // The recursive call binds this same statement again, so it must be reset first.
            sqlite3_reset(dir);
            insertFolder(db, dir, file, list, name, ids, static_cast<Directory*>(child));
        } else if (child->getKind() == Item::KindPlaylist) {
            sqlite3_bind_int64(list, 1, folder->getId());
            sqlite3_bind_int64(list, 2, child->getId());
            sqlite3_bind_text(list, 3, child->getName().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(list);
            sqlite3_reset(list);
        } else {
            File* f = static_cast<File*>(child);
            const std::string* values[3] = {&f->getMetadata().getAlbum(), &f->getMetadata().getArtist(),
                                            &f->getMetadata().getGenre()};
            int64_t metadata[3];
            for (int t = 0; t < 3; ++t) {
                // A name gets a row only the first time it is seen. For this medium that is 2000 +
                // 97 + 11 = 2108 inserts for 60000 lookups.
                auto found = ids[t].find(*values[t]);
                if (found == ids[t].end()) {
                    sqlite3_bind_text(name[t], 1, values[t]->c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_step(name[t]);
                    sqlite3_reset(name[t]);
                    // The row ID must be fetched before the next insert on this connection
                    // replaces it. emplace returns the new entry, so found is valid on both paths.
                    found = ids[t].emplace(*values[t], sqlite3_last_insert_rowid(db)).first;
                }
                metadata[t] = found->second;
            }
            sqlite3_bind_int64(file, 1, folder->getId());
            sqlite3_bind_int64(file, 2, f->getId());
            sqlite3_bind_text(file, 3, f->getName().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(file, 4, f->getTime());
            sqlite3_bind_int64(file, 5, f->getType());
            sqlite3_bind_int(file, 6, 0);
            sqlite3_bind_text(file, 7, f->getMetadata().getTitle().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(file, 8, f->getMetadata().getTrackNumber());
            for (int t = 0; t < 3; ++t) {
                // Parameters 9, 10 and 11 take the album, artist and genre IDs, in the order of
                // values.
                sqlite3_bind_int64(file, 9 + t, metadata[t]);
            }
            sqlite3_step(file);
            sqlite3_reset(file);
        }
    }
}

void BM_PlainSqliteInserts(benchmark::State& state)
{
    Medium& m = medium();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = tempFolder();
        state.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_open_v2((folder + "plain.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // SQLite has to know a collation before it can prepare a statement that uses it, so this
        // comes ahead of the schema.
        sqlite3_create_collation(db, "EXTERNALCOLLATOR", SQLITE_UTF8, nullptr, &byteOrder);
        sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA page_size=4096; PRAGMA journal_mode=WAL; "
                         "PRAGMA foreign_keys=ON; BEGIN",
                     nullptr, nullptr, nullptr);
        for (const std::string& sql : qrn::media::database::Connection::mainSchemaStatements(settings(), true)) {
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_stmt* dir = nullptr;
        sqlite3_stmt* file = nullptr;
        sqlite3_stmt* list = nullptr;
        sqlite3_stmt* name[3] = {nullptr, nullptr, nullptr};
        // Preparing compiles against the schema, so the tables must exist by now.
        sqlite3_prepare_v2(db, "INSERT INTO Directories VALUES(?,?,?)", -1, &dir, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO Files VALUES(?,?,?,?,?,?,?,?,?,?,?)", -1, &file, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO Playlists VALUES(?,?,?)", -1, &list, nullptr);
        const char* tables[3] = {"Albums", "Artists", "Genres"};
        for (int t = 0; t < 3; ++t) {
            // A table name cannot be a bound parameter, which is why the text is put together
            // here. The null ID lets SQLite assign one.
            sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + tables[t] + " (ID,Name) VALUES(null,?)").c_str(), -1,
                               &name[t], nullptr);
        }
        // ID 1 is the root's ID in Medium, which the top folders and their contents lead back to.
        sqlite3_exec(db, "INSERT INTO Directories VALUES(1,NULL,'/medium')", nullptr, nullptr, nullptr);
        std::map<std::string, int64_t> ids[3];
        insertFolder(db, dir, file, list, name, ids, m.root.get());
        // The checkpoint needs the transaction closed first. It copies the log into the database
        // file, so that cost is part of the timing.
        sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(RESTART)", nullptr, nullptr, nullptr);
        // sqlite3_close refuses with SQLITE_BUSY while a statement is still open.
        for (sqlite3_stmt* s : {dir, file, list, name[0], name[1], name[2]}) {
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        state.PauseTiming();
        system(("rm -rf '" + folder + "'").c_str());
        state.ResumeTiming();
    }
    state.counters["files"] = 20000;
}
BENCHMARK(BM_PlainSqliteInserts)->Unit(benchmark::kMillisecond)->Iterations(3);

}

BENCHMARK_MAIN();
