// Sort locale and collators: the language fallbacks, numeric collation and
// sort keys, checked against orders written out from the languages' alphabets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/hmi/i18n/sort/SortCollator.h"
#include "app/hmi/i18n/sort/SortLocale.h"
#include "common/errors/Error.h"
#include "tests/app/hmi/i18n/I18nTestData.h"

namespace {

using namespace qrn::hmi::i18n::sort;
using qrn::common::errors::Error;

class SortLocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qrn::hmi::i18n::test::setUpI18nData();
        locale = SortLocale::getInstance();
    }
    void TearDown() override { SortLocale::destroyInstance(); }

    // The texts ordered by their sort keys from the collator.
    static std::vector<std::string> byKeys(SortCollator& collator, std::vector<std::string> texts)
    {
        std::sort(texts.begin(), texts.end(), [&collator](const std::string& a, const std::string& b) {
            return collator.getSortKeyUTF8(a) < collator.getSortKeyUTF8(b);
        });
        return texts;
    }

    SortLocale* locale = nullptr;
};

TEST_F(SortLocaleTest, MapsTheFallbackLanguagesExactly)
{
    struct Case { const char* code; const char* used; };
    const Case cases[] = {
        {"zh_CN", "zh_Hans_CN"}, {"zh_HK", "zh_Hant_HK"}, {"zh_TW", "zh_Hant_TW"},
        {"no_NO", "nb_NO"}, {"en_JP", "ja_JP"}, {"en_KR", "ko_KR"},
        {"zh_tw", "zh_tw"}, {"NO_NO", "NO_NO"}, {"de_DE", "de_DE"}, {"zh_CN ", "zh_CN "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.used, SortLocale::mapLanguage(c.code)) << c.code;
    }
    locale->setLanguage("zh_TW");
    EXPECT_EQ("zh_Hant_TW", locale->getLanguage());
    locale->setLanguage("no_NO");
    EXPECT_EQ("nb_NO", locale->getLanguage());
    // Not a table entry: the locale is built from the code as given.
    locale->setLanguage("zh_tw");
    EXPECT_EQ("zh_TW", locale->getLanguage());
}

TEST_F(SortLocaleTest, StartsWithoutLanguageOnTheDefaultLocale)
{
    EXPECT_EQ("", locale->getLanguage());
    EXPECT_EQ(std::string(icu::Locale().getName()), locale->getLocale().getName());
}

TEST_F(SortLocaleTest, FailedLanguageNamesTheCallersCodeAndEmptiesTheLanguage)
{
    locale->setLanguage("de_DE");
    const std::string tooLong = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnop";
    try {
        locale->setLanguage(tooLong);
        FAIL() << "no error for a language ICU cannot make a locale of";
    } catch (const Error& e) {
        EXPECT_EQ("Locale couldn't be created for language '" + tooLong + "'", e.getMessage());
    }
    EXPECT_EQ("", locale->getLanguage());
    EXPECT_TRUE(locale->getLocale().isBogus());
}

TEST_F(SortLocaleTest, NumericCollationOrdersTrailingNumbersByValue)
{
    SortCollator::Ref numeric = locale->createCollator("en_US");
    EXPECT_EQ("en_US", locale->getLanguage());
    EXPECT_EQ("en_US", numeric->getLanguage());
    const std::vector<std::string> names = {"track10", "track2", "track1", "track9"};
    EXPECT_EQ((std::vector<std::string>{"track1", "track2", "track9", "track10"}), byKeys(*numeric, names));

    numeric->setNumeric(false);
    EXPECT_EQ((std::vector<std::string>{"track1", "track10", "track2", "track9"}), byKeys(*numeric, names));

    SortCollator::Ref plain = locale->createCollator("en_US", false);
    EXPECT_EQ((std::vector<std::string>{"track1", "track10", "track2", "track9"}), byKeys(*plain, names));
}

TEST_F(SortLocaleTest, SortKeysFollowEachLanguagesAlphabet)
{
    struct Case {
        const char* language;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // German: umlauts sort with their base letters.
        {"de_DE", {"Apfel", "Äpfel", "Bär", "Baum", "Ofen", "Öl", "Über", "Ufer", "Zucker"}},
        // Swedish: å, ä and ö are letters of their own after z.
        {"sv_SE", {"apa", "zebra", "åka", "äpple", "ödla", "ör"}},
        // Russian: а б в г д е ё ж з и й к л м н о п р с т у ф х ц ч ш щ ъ ы ь э ю я,
        // ё counted as е.
        {"ru_RU", {"арбуз", "ёж", "ель", "жук", "шар", "щука", "эхо", "юла", "яблоко"}},
        // Japanese: the gojūon order of the kana.
        {"ja_JP", {"あさ", "いぬ", "うみ", "かさ", "さくら", "たこ", "なつ", "はな", "まど", "やま", "らいおん", "わに"}},
    };
    for (const Case& c : cases) {
        SortCollator::Ref collator = locale->createCollator(c.language);
        std::vector<std::string> shuffled(c.expected.rbegin(), c.expected.rend());
        std::rotate(shuffled.begin(), shuffled.begin() + shuffled.size() / 2, shuffled.end());
        EXPECT_EQ(c.expected, byKeys(*collator, shuffled)) << c.language;
        // Direct comparison of UTF-8 texts agrees with the keys.
        for (size_t i = 0; i + 1 < c.expected.size(); ++i) {
            UErrorCode status = U_ZERO_ERROR;
            EXPECT_EQ(UCOL_LESS, collator->m_Collator->compareUTF8(c.expected[i], c.expected[i + 1], status))
                << c.language << ": " << c.expected[i] << " < " << c.expected[i + 1];
        }
    }
}

TEST_F(SortLocaleTest, LongKeysAreCompleteAndGrowTheBufferByDoubling)
{
    SortCollator::Ref collator = locale->createCollator("en_US");
    EXPECT_EQ(64, collator->getKeyCapacity());
    const std::string stem(120, 'x');
    std::string longKey = collator->getSortKeyUTF8(stem + "a");
    ASSERT_GT(longKey.size(), 64u);
    // The smallest doubling of 64 that holds the key.
    int32_t expected = 64;
    while (expected < static_cast<int32_t>(longKey.size())) {
        expected *= 2;
    }
    EXPECT_EQ(expected, collator->getKeyCapacity());
    // The key ends with ICU's terminating zero, and the difference at the very
    // end of the text is still in the key.
    EXPECT_EQ('\0', longKey.back());
    EXPECT_LT(longKey, collator->getSortKeyUTF8(stem + "b"));
    EXPECT_GT(longKey, collator->getSortKeyUTF8(stem));
    // Short keys after a long one use the grown buffer as they are.
    EXPECT_LT(collator->getSortKeyUTF8("a"), collator->getSortKeyUTF8("b"));
    EXPECT_EQ(expected, collator->getKeyCapacity());
}

TEST_F(SortLocaleTest, CollatorsOfTheDefaultLocaleBeforeAnyLanguage)
{
    SortCollator::Ref collator = SortCollator::create(locale->getLocale());
    EXPECT_EQ(std::string(icu::Locale::getDefault().getBaseName()), collator->getLanguage());
    EXPECT_LT(collator->getSortKeyUTF8("file2"), collator->getSortKeyUTF8("file10"));
}

}
