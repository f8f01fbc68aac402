// The letter table (command 357) of a 10 000-title list, and the jump-list
// creator's order of work: titles whose first words start with every letter
// of the alphabet, accented letters, digits and punctuation, in tags
// written at test time. The pairs the player hands out, 15 per request and
// the next ones on a request that does not restart, equal the first list
// position of each letter that python3-icu computes from the database file
// on its own (letter_table.py). A partition playing that list from its
// database gets its jump list built before a browser's letter request is
// served.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabasePositionModifier.h"
#include "tests/app/media/common/database/BrowseMedium.h"
#include "tests/app/media/common/database/ManyTitlesMedium.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

namespace {

using qrn::common::ipc::RpcBuffer;

const uint32_t TITLES = 10000;
// The jump list of 10 000 titles is built in 20 background turns.
const uint32_t LETTERS_TIMEOUT_MS = 60000;
const int32_t MSG_QUERY_DONE = 34;
const int32_t MSG_LETTERS = 52;

class LetterTableTest : public test::BrowseMediumTest {
protected:
    // First words under every bucket: punctuation, digits, A-Z, and
    // accented or special letters that sort under a plain one.
    bool makeMedium() override
    {
        const std::vector<std::string> words = {
            "!Bang", "10", "2", "apple", "\xC4rger", "Blue", "caf\xE9", "Dusk", "\xC9t\xE9", "fox", "Gold",
            "hill", "\xCEle", "jazz", "Kite", "love", "Mist", "night", "\xF8re", "Piano", "quiet", "Rain",
            "Stra\xDF" "e", "the", "Umbra", "vale", "Wind", "xenon", "yarn", "Zebra"};
        return test::makeManyTitles(m_Dir, m_Medium, TITLES, words, 11);
    }
    std::string tmpfsSize() const override { return "128m"; }
    void SetUp() override
    {
        test::BrowseMediumTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            insertAndSync();
        }
    }
    // One letter request: -1 first, then Message 52, then the pairs.
    std::vector<std::string> letters(int32_t slot, bool restart)
    {
        const size_t from = h->messages().size();
        EXPECT_EQ(-1, h->command(357, {slot, restart ? 1 : 0}).getInt()) << "a new request answers -1";
        EXPECT_LE(0, h->waitForMessage(MSG_LETTERS, from, LETTERS_TIMEOUT_MS, slot)) << "no Message 52";
        RpcBuffer table = h->command(357, {slot, restart ? 1 : 0});
        const int32_t count = table.getInt();
        EXPECT_LE(count, 15);
        std::vector<std::string> pairs;
        for (int32_t i = 0; i < count && !table.hasError(); ++i) {
            const int32_t letter = table.getInt();
            pairs.push_back(std::to_string(letter) + " " + std::to_string(table.getInt()));
        }
        EXPECT_FALSE(table.hasError());
        return pairs;
    }
    std::vector<std::string> reference()
    {
        std::istringstream in(qrn::test::captureCommand(
            "/usr/bin/python3 '" + std::string(QRN_SOURCE_DIR) + "/tests/app/media/common/database/letter_table.py' '" +
            m_File + "' en_GB"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    FSPartitionContext& partition() { return *h->player().getPartition(0); }
};

TEST_F(LetterTableTest, TitleListHandsOutTheFirstPositionOfEachLetterFifteenAtATime)
{
    const std::vector<std::string> expected = reference();
    ASSERT_GT(expected.size(), 15u) << "the titles should start under more than 15 letters";
    EXPECT_EQ(0, ask(300, {0, 0, Database::qc_AllTitles, 0, 0, 0, 0}, 1, MSG_QUERY_DONE).getInt());
    ASSERT_EQ(static_cast<int32_t>(TITLES), h->command(350, {0}).getInt());

    std::vector<std::string> got = letters(0, true);
    EXPECT_EQ(15u, got.size());
    // Without restart the next request goes on after the pairs handed out.
    const std::vector<std::string> rest = letters(0, false);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, got);
    // A restart begins again at the first letter.
    EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.begin() + 15), letters(0, true));
}

TEST_F(LetterTableTest, PlayedListsJumpListIsBuiltBeforeABrowsersLetterRequest)
{
    const std::vector<std::string> files = rows("SELECT rowid FROM Files ORDER BY rowid LIMIT 1");
    ASSERT_EQ(1u, files.size());
    const DatabasePath list(Database::qc_AllTitles, 0, 0, 0);
    partition().setPlayModeRootDatabase(list);
    partition().setTrackDatabase(list, static_cast<uint32_t>(std::stoul(files[0])), -1);
    h->player().scheduleNextOperation();

    // The track changer was posted first; the browser's query and its
    // letter request come while the partition's jump list is still pending.
    bool pendingAtQuery = false;
    bool pendingAtLetters = true;
    h->onMessage = [&](const Message& m) {
        const bool pending = partition().getDatabasePosition().isPublishedJumpListPending();
        if (m.kind == MSG_QUERY_DONE && m.index == 1) {
            pendingAtQuery = pending;
        } else if (m.kind == MSG_LETTERS && m.index == 1) {
            pendingAtLetters = pending;
        }
    };
    // 300: partition 0, browser slot 1.
    EXPECT_EQ(0, ask(300, {0, 1, Database::qc_AllTitles, 0, 0, 0, 0}, 1, MSG_QUERY_DONE, {}, 1).getInt());
    EXPECT_TRUE(pendingAtQuery) << "the played list's jump list was not pending when the browser's list came";
    const std::vector<std::string> got = letters(1, true);
    EXPECT_FALSE(pendingAtLetters) << "the browser was served before the partition";
    h->onMessage = nullptr;
    EXPECT_TRUE(partition().getDatabasePosition().hasPublishedPosition());
    const std::vector<std::string> expected = reference();
    EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.begin() + std::min<size_t>(15, expected.size())),
              got);
}

}

}}}}}
