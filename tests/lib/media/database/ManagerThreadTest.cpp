// The manager from several threads at once, as the device tasks, their
// workers and the picture thread call it: opens and closes of different
// media, cover-art readers handed out and released, and "delete all", with
// the record list and the directory sweeps under the manager's locks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/media/database/CoverArtReader.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/Manager.h"
#include "tests/lib/media/database/CoreTestSupport.h"
#include "tests/lib/media/database/DatabaseTestSupport.h"

namespace qrn { namespace media { namespace database {

TEST(ManagerThreads, OpenCloseReadersAndDeleteAllConcurrently)
{
    test::LogCapture log;
    qrn::cppsqlite::test::TempDir dir;
    test::ProjectSettings settings(true);
    Manager manager(dir.path() + "/", settings, 6);
    std::atomic<int> opened{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> tasks;
    for (int t = 0; t < 3; ++t) {
        tasks.emplace_back([&, t] {
            for (int round = 0; round < 8; ++round) {
                const std::string id = "medium" + std::to_string(t);
                std::unique_ptr<DatabaseContext> c = manager.openDatabase(id, true, DatabaseCallbacks(), "test");
                if (!c) {
                    continue;
                }
                ++opened;
                c->setupMainDatabase();
                if (manager.prepareCADB(*c)) {
                    c->m_Connection.initCADB();
                }
                manager.closeDatabase(std::move(c));
            }
        });
    }
    std::thread pictures([&] {
        while (!stop) {
            for (int t = 0; t < 3; ++t) {
                CoverArtReader* reader = manager.getCoverArtReader("medium" + std::to_string(t));
                if (reader != nullptr) {
                    reader->openID(1);
                    manager.releaseCoverArtReader(reader);
                }
            }
        }
    });
    std::thread sweeper([&] {
        while (!stop) {
            manager.deleteAllDatabases();
            std::this_thread::yield();
        }
    });
    for (std::thread& task : tasks) {
        task.join();
    }
    stop = true;
    pictures.join();
    sweeper.join();
    EXPECT_EQ(24, opened.load());
    // Every database is closed: one more sweep leaves nothing of this layer.
    manager.deleteAllDatabases();
    EXPECT_EQ("", qrn::cppsqlite::test::run("ls -A " + qrn::cppsqlite::test::shellQuote(dir.path())));
    // No reader connection was ever opened on files while they were deleted.
    for (const std::string& text : log.texts()) {
        EXPECT_EQ(std::string::npos, text.find("disk I/O error")) << text;
    }
}

}}}
