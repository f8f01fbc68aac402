// File-name ordering: byte order without a language, the chosen language's
// collation after setLanguage (checked on real folder listings), the letter
// table of the alphabetic index, and name matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include <unicode/alphaindex.h>

#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/LanguageCollator.h"
#include "common/errors/Error.h"
#include "tests/app/hmi/i18n/I18nTestData.h"

namespace {

using qrn::halden2::media::common::FSSortPredicate;
using qrn::halden2::media::common::LanguageCollator;
using qrn::media::playlist::SortPredicate;
namespace t = qrn::hmi::i18n::test;

// Reads a folder as the play tree does: every entry's name, ordered by the
// predicate.
std::vector<std::string> readFolder(const std::string& path, SortPredicate& predicate)
{
    // The order in which readdir returns entries is unspecified, so the order of the result comes
    // from the sort alone.
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    // The three-way compare becomes a less-than test; names that compare equal give false both
    // ways, as std::sort requires.
    std::sort(names.begin(), names.end(), [&predicate](const std::string& a, const std::string& b) {
        return predicate.compare(a, b) < 0;
    });
    return names;
}

// The letter of a name by the table: the entry before the first one, from
// the second on, whose key is not below the name's key.
uint32_t letterOf(FSSortPredicate& predicate, const std::string& name)
{
    // The table must hold at least one entry, because the result is read from j - 1 even when the
    // loop never steps.
    const LanguageCollator::IndexList& table = predicate.getAlphabeticIndex();
    std::string key = predicate.getSortKey(name);
    // Starting at 1 gives names below the first real letter the code of entry 0. For "1999" in
    // German, entry 1 (0) is below the name and entry 2 (A) is not, so j stops at 2 and entry 1
    // answers. "Ωmega" passes every entry, j ends at 29 and entry 28, the overflow, answers.
    size_t j = 1;
    // An entry whose key equals the name's key does not count as passed. The keys therefore have
    // to lie strictly below their own label, or "A" would fall to the entry before A.
    while (j < table.size() && table[j].key < key) {
        ++j;
    }
    return table[j - 1].code;
}

uint32_t codeOf(const std::string& label)
{
    // Expected letters are written as readable labels and packed the same way as the codes in the
    // table.
    return LanguageCollator::letterCode(label);
}

class FSSortPredicateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        t::setUpI18nData();
        folder = t::makeTempDir("qrn-folder-");
    }
    // Runs after a failed assertion too, so no folder is left behind.
    void TearDown() override { t::runCommand("rm -rf '" + folder + "'"); }

    void makeFiles(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            // The content is arbitrary, since only the names are read back.
            t::writeFile(folder + "/" + name, "x");
        }
    }

    std::string folder;
};

TEST_F(FSSortPredicateTest, WithoutLanguageNamesOrderByTheirBytes)
{
    FSSortPredicate predicate;
    EXPECT_FALSE(predicate.hasLanguage());
    // Capital B is 0x42 and small a is 0x61, so bytes put B first, where a language would put a
    // first.
    EXPECT_LT(predicate.compare("B", "a"), 0);
    EXPECT_GT(predicate.compare("a", "B"), 0);
    EXPECT_EQ(0, predicate.compare("same", "same"));
    // Without a language the key is the name itself, so comparing keys gives byte order as well.
    EXPECT_EQ("Zebra", predicate.getSortKey("Zebra"));
    EXPECT_TRUE(predicate.getAlphabeticIndex().empty());
    // Asked a second time, because a repeated call must also answer with an empty table.
    EXPECT_TRUE(predicate.getAlphabeticIndex().empty());

    makeFiles({"b.mp3", "Äpfel.mp3", "a.mp3", "Zoo.mp3"});
    // Ä starts with the byte 0xC3 in UTF-8 and comes last only if bytes compare as unsigned.
    EXPECT_EQ((std::vector<std::string>{"Zoo.mp3", "a.mp3", "b.mp3", "Äpfel.mp3"}), readFolder(folder, predicate));
}

TEST_F(FSSortPredicateTest, FoldersReadInTheChosenLanguagesOrder)
{
    struct Case {
        const char* language;
        std::vector<std::string> expected;
    };
    // Each list is both the set of files to make and the order expected back. German treats an
    // umlaut as its base letter first, so Bär precedes Baum because r precedes u; Swedish puts Å,
    // Ä and Ö after Z; Russian ranks ё with е, so ёж precedes ель by its second letter.
    const Case cases[] = {
        {"de_DE", {"01 Intro.mp3", "Apfel.mp3", "Äpfel.mp3", "Bär.mp3", "Baum.mp3", "Ofen.mp3", "Öl.mp3",
                   "Über.mp3", "Ufer.mp3", "Zebra.mp3"}},
        {"sv_SE", {"apa.mp3", "Zebra.mp3", "Åsa.mp3", "Ärlig.mp3", "Östen.mp3"}},
        {"ru_RU", {"арбуз.mp3", "ёж.mp3", "ель.mp3", "жук.mp3", "щука.mp3", "эхо.mp3", "яблоко.mp3"}},
        {"ja_JP", {"あさ.mp3", "いぬ.mp3", "かさ.mp3", "さくら.mp3", "たこ.mp3", "はな.mp3", "わに.mp3"}},
        // Pinyin: běi, guǎng, shàng, zhōng.
        {"zh_CN", {"北京.mp3", "广州.mp3", "上海.mp3", "中国.mp3"}},
        // Digits sort as characters: 10 before 2.
        {"en_US", {"track1.mp3", "track10.mp3", "track2.mp3"}},
    };
    for (const Case& c : cases) {
        // The star stands outside the quotes so that the shell expands it, and -f keeps the first
        // round quiet, when the folder is still empty.
        t::runCommand("rm -f '" + folder + "'/*");
        makeFiles(c.expected);
        FSSortPredicate predicate;
        predicate.setLanguage(c.language);
        EXPECT_TRUE(predicate.hasLanguage());
        EXPECT_EQ(c.language, predicate.getLanguage());
        EXPECT_EQ(c.expected, readFolder(folder, predicate)) << c.language;
        // Keys order like the comparison.
        for (size_t i = 0; i + 1 < c.expected.size(); ++i) {
            // Strictly less: two neighbouring names may not share a key.
            EXPECT_LT(predicate.getSortKey(c.expected[i]), predicate.getSortKey(c.expected[i + 1]))
                << c.language << " " << c.expected[i];
        }
    }
}

TEST_F(FSSortPredicateTest, LetterTableGivesEachNameTheLetterOfItsLanguage)
{
    struct Case {
        const char* language;
        std::vector<std::pair<std::string, std::string>> names;
    };
    // The table labels the entries before the first and after the last letter with this character,
    // U+2026.
    const std::string ellipsis = "\xE2\x80\xA6";
    // Names go to the letter their language files them under: が with its voicing mark under か, ん
    // under わ, Chinese characters under the first Latin letter of their pinyin, and numbers under
    // 0.
    const Case cases[] = {
        {"de_DE", {{"a", "A"}, {"A", "A"}, {"Äpfel", "A"}, {"apfel", "A"}, {"Öl", "O"}, {"Über", "U"},
                   {"zebra", "Z"}, {"Z", "Z"}, {"1999", "0"}, {"0", "0"}, {"Ωmega", ellipsis}}},
        {"sv_SE", {{"Åsa", "Å"}, {"ärlig", "Ä"}, {"Östen", "Ö"}, {"Zorn", "Z"}, {"Anna", "A"}}},
        {"ru_RU", {{"ёлка", "Е"}, {"Щука", "Щ"}, {"яблоко", "Я"}, {"арбуз", "А"}, {"а", "А"}}},
        {"ja_JP", {{"さくら", "さ"}, {"がっこう", "か"}, {"パン", "は"}, {"ありがとう", "あ"}, {"ん", "わ"}}},
        {"zh_CN", {{"阿", "A"}, {"北京", "B"}, {"Berlin", "B"}, {"广州", "G"}, {"上海", "S"},
                   {"中国", "Z"}, {"Zoo", "Z"}, {"2046", "0"}}},
    };
    for (const Case& c : cases) {
        FSSortPredicate predicate;
        predicate.setLanguage(c.language);
        const LanguageCollator::IndexList& table = predicate.getAlphabeticIndex();
        // Fatal, because letterOf reads an entry without checking that there is one.
        ASSERT_FALSE(table.empty()) << c.language;
        for (size_t i = 1; i < table.size(); ++i) {
            // The scan in letterOf stops at the first key that is not below the name, which is
            // right only for ascending keys. Equal neighbours are allowed.
            EXPECT_LE(table[i - 1].key, table[i].key) << c.language;
        }
        for (const auto& name : c.names) {
            EXPECT_EQ(codeOf(name.second), letterOf(predicate, name.first)) << c.language << " " << name.first;
        }
    }
}

TEST_F(FSSortPredicateTest, DigitEntrySitsAtTheKeyOfZero)
{
    FSSortPredicate predicate;
    predicate.setLanguage("de_DE");
    const LanguageCollator::IndexList& table = predicate.getAlphabeticIndex();
    // Underflow, 0, A to Z, overflow.
    ASSERT_EQ(29u, table.size());
    EXPECT_EQ(0xE280A6u, table[0].code);
    EXPECT_EQ(0x30u, table[1].code);
    EXPECT_EQ(0x41u, table[2].code);
    // A is entry 2, so Z is entry 2 + 25 = 27.
    EXPECT_EQ(0x5Au, table[27].code);
    EXPECT_EQ(0xE280A6u, table[28].code);
    // Strictly below, so that the name "0" itself passes the entry and gets its code.
    EXPECT_LT(table[1].key, predicate.getSortKey("0"));
    EXPECT_LT(table[1].key, predicate.getSortKey("A"));
    // Two-byte labels pack both bytes.
    predicate.setLanguage("sv_SE");
    EXPECT_EQ(0xC385u, predicate.getAlphabeticIndex()[28].code);  // Å after 0 and A..Z
}

TEST_F(FSSortPredicateTest, LanguageChangeRebuildsTheLetterTable)
{
    FSSortPredicate predicate;
    predicate.setLanguage("de_DE");
    size_t german = predicate.getAlphabeticIndex().size();
    predicate.setLanguage("sv_SE");
    // Å, Ä and Ö add three entries: 29 become 32.
    EXPECT_EQ(german + 3, predicate.getAlphabeticIndex().size());
    predicate.setLanguage("");
    EXPECT_FALSE(predicate.hasLanguage());
    EXPECT_TRUE(predicate.getAlphabeticIndex().empty());
}

TEST_F(FSSortPredicateTest, FailedLanguageFallsBackToByteOrder)
{
    FSSortPredicate predicate;
    predicate.setLanguage("de_DE");
    // German order puts apple first; the same pair turns round below once byte order is back.
    EXPECT_LT(predicate.compare("apple", "Zebra"), 0);
    const std::string bad = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnop";
    EXPECT_THROW(predicate.setLanguage(bad), qrn::common::errors::Error);
    // The name of the failed language is kept even though names now order by bytes.
    EXPECT_EQ(bad, predicate.getLanguage());
    EXPECT_GT(predicate.compare("apple", "Zebra"), 0);
    EXPECT_EQ("Zebra", predicate.getSortKey("Zebra"));
}

TEST_F(FSSortPredicateTest, SameNameFoldsOnlyAsciiCapitals)
{
    FSSortPredicate predicate;
    predicate.setLanguage("de_DE");
    EXPECT_TRUE(predicate.isSameName("Music", "MUSIC"));
    EXPECT_TRUE(predicate.isSameName("", ""));
    EXPECT_FALSE(predicate.isSameName("Music", "Musik"));
    EXPECT_FALSE(predicate.isSameName("Music", "Music "));
    // Ä and ä differ in a byte outside ASCII, which is not folded, even with German set.
    EXPECT_FALSE(predicate.isSameName("Äpfel", "äpfel"));
    // Both names start with the same Ä bytes, and only the ASCII letters after them differ in
    // case.
    EXPECT_TRUE(predicate.isSameName("Äpfel", "ÄPFEL"));
}

TEST_F(FSSortPredicateTest, ComparisonsSurviveLanguageChangesOnAnotherThread)
{
    FSSortPredicate predicate;
    predicate.setLanguage("de_DE");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread comparer([&] {
        while (!stop.load()) {
            // Under every language set below, and under none, "a" < "b".
            if (predicate.compare("a", "b") >= 0) {
                // Counted here and checked after the join, so a failure in the loop does not flood
                // the output.
                wrong.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 50; ++i) {
        predicate.setLanguage(i % 2 ? "sv_SE" : "de_DE");
    }
    // Has to come before the join, since the other thread loops until it sees the flag.
    stop.store(true);
    comparer.join();
    EXPECT_EQ(0, wrong.load());
}

TEST(LanguageCollatorTest, LetterCodePacksUpToFourBytes)
{
    EXPECT_EQ(0u, LanguageCollator::letterCode(""));
    EXPECT_EQ(0x41u, LanguageCollator::letterCode("A"));
    EXPECT_EQ(0xC384u, LanguageCollator::letterCode("Ä"));
    // Only the first four bytes fit; the E is dropped.
    EXPECT_EQ(0x41424344u, LanguageCollator::letterCode("ABCDE"));
    // The code ends on a whole UTF-8 character.
    EXPECT_EQ(0x414243u, LanguageCollator::letterCode("ABC\xC3\x84"));
    // A and Ä take three bytes, and Ö would need two more, so it is left out whole rather than cut
    // in half.
    EXPECT_EQ(0x41C384u, LanguageCollator::letterCode("A\xC3\x84\xC3\x96"));
    EXPECT_EQ(0xE38184u, LanguageCollator::letterCode("\xE3\x81\x84\xE3\x81\x84"));
    // One four-byte character fills the code, so the x after it has no room.
    EXPECT_EQ(0xF09D849Eu, LanguageCollator::letterCode("\xF0\x9D\x84\x9Ex"));
}

}
