// Test support: a medium made with ffmpeg on a tmpfs for the database
// browsing and play-position tests (file names that sort against their
// track numbers, accents and case, several albums, artists and genres, long
// titles, a playlist, a cover picture file), synchronised by the player in
// the harness, and the reference lists that python3 sqlite3 with
// python3-icu computes from its database file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/common/database/BrowseMediumFiles.h"
#include "tests/app/media/common/database/GeneratedMedium.h"
#include "tools/fsplay/FSPlayerHarness.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database { namespace test {

const uint32_t SYNC_TIMEOUT_MS = 60000;
const uint32_t REPLY_TIMEOUT_MS = 10000;

class BrowseMediumTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qrn::hmi::i18n::test::setUpI18nData();
        m_Dir = qrn::hmi::i18n::test::makeTempDir("qrn-dbbrowse");
        ::setenv("QRN_ROOT", (m_Dir + "/root").c_str(), 1);
        m_Medium = m_Dir + "/medium";
        if (!mountTmpfs(m_Medium, tmpfsSize())) {
            GTEST_SKIP() << "cannot mount a tmpfs on " << m_Medium << " (needs root or a user namespace)";
        }
        m_Mounted = true;
        ASSERT_TRUE(makeMedium());
        h.reset(new FSPlayerHarness("test.sd", nullptr));
        ASSERT_TRUE(h->enableDatabase());
        h->setLanguage("en_GB");
        h->uncork();
    }
    void TearDown() override
    {
        h.reset();
        if (m_Mounted) {
            unmountTmpfs(m_Medium);
        }
        run("rm -rf '" + m_Dir + "'");
    }
    // The medium's files, and the size of the tmpfs that holds them.
    virtual bool makeMedium() { return makeBrowseMedium(m_Medium); }
    virtual std::string tmpfsSize() const { return "16m"; }
    // Synchronises the medium, ejects it so that the reference tools may
    // read the closed database, and inserts it again: the unchanged medium
    // reopens the same database.
    void insertAndSync()
    {
        h->insert(m_Medium, "SD1");
        ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS)) << "the synchronisation did not end";
        h->eject();
        m_File = h->ejectedDatabaseFile();
        ASSERT_FALSE(m_File.empty());
        h->insert(m_Medium, "SD1");
        ASSERT_TRUE(h->waitForQuiet(SYNC_TIMEOUT_MS)) << "the reopened database did not settle";
        ASSERT_EQ(m_File, h->databaseFile());
        ASSERT_NE(nullptr, h->player().getDatabaseBrowser(0));
    }
    // The reference's lines for a list: three filter names, then records.
    std::vector<std::string> reference(const std::vector<uint32_t>& path)
    {
        std::string args;
        for (uint32_t v : path) {
            args += " " + std::to_string(v);
        }
        std::istringstream in(qrn::test::captureCommand("/usr/bin/python3 '" + std::string(QRN_SOURCE_DIR) +
                                                        "/tests/app/media/common/database/database_lists.py' '" +
                                                        m_File + "' en_GB" + args));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // Sends a command until its first int is not `notYet`, waiting for the
    // completion message of the browser slot in between.
    qrn::common::ipc::RpcBuffer ask(int32_t id, const std::vector<int64_t>& args, int32_t notYet, int32_t completion,
                                    const std::vector<bool>& wide = {}, int32_t slot = 0)
    {
        for (int round = 0; round < 100; ++round) {
            const size_t from = h->messages().size();
            qrn::common::ipc::RpcBuffer reply = h->command(id, args, wide);
            if (reply.getSize() < 4 || reply.peekInt() != notYet) {
                return reply;
            }
            EXPECT_LE(0, h->waitForMessage(completion, from, REPLY_TIMEOUT_MS, slot))
                << "no Message " << completion << " after command " << id;
        }
        ADD_FAILURE() << "command " << id << " never answered";
        return qrn::common::ipc::RpcBuffer();
    }
    // Read past the player's lock: the rows are those of the first run.
    std::vector<std::string> rows(const std::string& sql)
    {
        return sqliteRows("file:" + m_File + "?immutable=1", sql);
    }

    std::string m_Dir;
    std::string m_Medium;
    std::string m_File;
    bool m_Mounted = false;
    std::unique_ptr<FSPlayerHarness> h;
};

// The numbers of a row "A|B|C".
inline std::vector<uint32_t> ids(const std::string& row)
{
    std::vector<uint32_t> out;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, '|');) {
        out.push_back(static_cast<uint32_t>(std::stoul(field)));
    }
    return out;
}

}}}}}}
