// Sorting of lists by a language's collation and case mapping by a
// language's rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/hmi/i18n/sort/SortLocale.h"
#include "app/hmi/i18n/sort/StringTools.h"
#include "common/logging/LoggingManager.h"
#include "tests/app/hmi/i18n/I18nTestData.h"

namespace {

using namespace qrn::hmi::i18n::sort;
using qrn::common::logging::LoggingManager;

// unsupportedLines() needs this logger name and a piece of the message as the sort code writes
// them. If the wording there changes, change it here too, since a count of zero is also an
// expected result below.
const char* const kSortLogger = "qrn.halden2.hmi.i18n [Sort.cpp]";
const char* const kUnsupported = "is not compatible with the valid sort language";

// Each test gets a new SortLocale and an empty log recorder, so no language or counted line
// carries over from one test to the next.
class StringToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ICU data is set up before the SortLocale instance is fetched, as the tests need it
        // for the locales and collators they request.
        qrn::hmi::i18n::test::setUpI18nData();
        locale = SortLocale::getInstance();
        backEnd = std::make_shared<qrn::hmi::i18n::test::RecordingLogBackEnd>();
        LoggingManager::getInstance().setLogBackEnds({backEnd});
    }
    void TearDown() override
    {
        // The recorder is taken out of the process-wide logging manager so that later tests do not
        // log into it.
        LoggingManager::getInstance().setLogBackEnds({});
        SortLocale::destroyInstance();
    }

    SortLocale* locale = nullptr;
    std::shared_ptr<qrn::hmi::i18n::test::RecordingLogBackEnd> backEnd;
    // Counts over the whole test, not since the last call, so a second logged sort raises the
    // result from 1 to 2.
    int unsupportedLines() { return backEnd->count(kSortLogger, 5, kUnsupported); }
};

TEST_F(StringToolsTest, SortsByTheLanguageWithNumbersByValueAndTiesInInputOrder)
{
    struct Case {
        const char* language;
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    // Umlauts compare by base letter first: "Öl" follows "Ofen" because l comes after f, and
    // "Über" precedes "Ufer" because b comes before f. By plain characters "Song 10" would come
    // before "Song 9"; by value 9 comes first. The last two rows cover duplicates, which must all
    // survive, and an empty list.
    const Case cases[] = {
        {"de_DE", {"Zucker", "Öl", "Apfel", "Über", "Äpfel", "Ufer", "Ofen"},
                  {"Apfel", "Äpfel", "Ofen", "Öl", "Über", "Ufer", "Zucker"}},
        {"sv_SE", {"ödla", "zebra", "åka", "apa", "äpple"}, {"apa", "zebra", "åka", "äpple", "ödla"}},
        {"ru_RU", {"яблоко", "ёж", "арбуз", "щука", "ель"}, {"арбуз", "ёж", "ель", "щука", "яблоко"}},
        {"en_US", {"Song 10", "Song 9", "Song 1"}, {"Song 1", "Song 9", "Song 10"}},
        {"en_US", {"b", "a", "b", "a"}, {"a", "a", "b", "b"}},
        {"en_US", {}, {}},
    };
    for (const Case& c : cases) {
        StringTools tools;
        EXPECT_EQ(c.expected, tools.sorted(c.language, c.input)) << c.language;
        // The case table is const and sort() changes its argument, so the in-place form works on a
        // copy.
        std::vector<std::string> inPlace = c.input;
        tools.sort(c.language, inPlace);
        EXPECT_EQ(c.expected, inPlace) << c.language;
    }
    EXPECT_EQ(0, unsupportedLines());
}

TEST_F(StringToolsTest, EqualTextsKeepTheirInputOrder)
{
    // Identical under the collation at every level: "ｶ" (half-width) and
    // "カ" differ, so take texts that differ only in ignorable code points.
    const std::string plain = "abc";
    // The literal is split because c is a hex digit: written in one piece, the escape \x8B would
    // run on into the c.
    const std::string withIgnorable = "ab\xE2\x80\x8B" "c";  // U+200B is ignorable
    std::vector<std::string> list = {withIgnorable, "aaa", plain};
    StringTools tools;
    std::vector<std::string> sorted = tools.sorted("en_US", list);
    ASSERT_EQ(3u, sorted.size());
    EXPECT_EQ("aaa", sorted[0]);
    // Equal keys keep input order, whichever order the input has.
    EXPECT_EQ(withIgnorable, sorted[1]);
    EXPECT_EQ(plain, sorted[2]);
    // The same texts with the tied pair swapped. A tie broken by comparing bytes would give the
    // same order both times, so the two runs together show that input order decides.
    std::vector<std::string> reversed = tools.sorted("en_US", {plain, "aaa", withIgnorable});
    EXPECT_EQ(plain, reversed[1]);
    EXPECT_EQ(withIgnorable, reversed[2]);
}

TEST_F(StringToolsTest, LongTitlesSortByTheirCompleteKeys)
{
    // The stem has 70 characters and the titles differ only after it. Keys cut off before that
    // point would tie and leave the input order Two, One, Three.
    const std::string stem = "The Very Long Title Of A Live Recording From The Summer Festival Part ";
    std::vector<std::string> list = {stem + "Two", stem + "One", stem + "Three"};
    EXPECT_EQ((std::vector<std::string>{stem + "One", stem + "Three", stem + "Two"}),
              StringTools().sorted("en_US", list));
}

TEST_F(StringToolsTest, UnsupportedLanguageIsLoggedOncePerSortAndStillSorts)
{
    std::vector<std::string> list = {"b", "c", "a"};
    StringTools tools;
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), tools.sorted("tlh_XX", list));
    // One line for a sort of three texts: the message belongs to the sort, not to each comparison
    // or key.
    EXPECT_EQ(1, unsupportedLines());
    EXPECT_NE(std::string::npos, backEnd->last(kSortLogger, 5, kUnsupported).find("The requested sort language tlh_XX is not compatible"));
    // The same StringTools object logs again for the same language, so an earlier message does not
    // suppress a later one.
    tools.sort("tlh_XX", list);
    EXPECT_EQ(2, unsupportedLines());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), list);
}

TEST_F(StringToolsTest, SortLocaleSortsWithItsLanguage)
{
    locale->setLanguage("sv_SE");
    std::vector<std::string> list = {"ödla", "zebra", "apa"};
    EXPECT_EQ((std::vector<std::string>{"apa", "zebra", "ödla"}), locale->sorted(list));
    // Swedish puts ö after z, German puts it with o. A collator kept from the Swedish sort would
    // leave "zebra" before "ödla" here.
    locale->setLanguage("de_DE");
    locale->sort(list);
    EXPECT_EQ((std::vector<std::string>{"apa", "ödla", "zebra"}), list);
}

TEST_F(StringToolsTest, MapsCaseByTheLanguagesRules)
{
    StringTools tools;
    // Turkish dotted and dotless i, German sharp s, Greek final sigma.
    EXPECT_EQ("İSTANBUL", tools.toUpper("istanbul", "tr_TR"));
    EXPECT_EQ("ISTANBUL", tools.toUpper("istanbul", "en_US"));
    EXPECT_EQ("ıi", tools.toLower("Iİ", "tr_TR"));
    // Outside Turkish rules the dot of İ is kept as a separate combining mark, U+0307, whose UTF-8
    // bytes are CC 87.
    EXPECT_EQ("ii\xCC\x87", tools.toLower("Iİ", "en_US"));
    // One letter becomes two, so the result can have more characters than the input.
    EXPECT_EQ("STRASSE", tools.toUpper("straße", "de_DE"));
    // Capital sigma at the end of a word becomes the final form ς.
    EXPECT_EQ("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", tools.toLower("ΟΔΟΣ", "el_GR"));
    std::string text = "ÅSA";
    tools.toLower(text, "sv_SE");
    EXPECT_EQ("åsa", text);
    EXPECT_EQ("", tools.toUpper("", "en_US"));
    // A text longer than the first buffer of 64 units.
    std::string longText(100, 'x');
    EXPECT_EQ(std::string(100, 'X'), tools.toUpper(longText.c_str(), "en_US"));
}

TEST_F(StringToolsTest, SortLocaleCaseVariantsPickTheirLocale)
{
    locale->setLanguage("tr_TR");
    EXPECT_EQ("İ", locale->toUpper("i"));
    std::string text = "i";
    locale->toUpper(text);
    EXPECT_EQ("İ", text);
    // A language passed in the call takes precedence over the tr_TR set above, which would give İ.
    EXPECT_EQ("I", locale->toUpper("i", "en_US"));
    EXPECT_EQ("I", locale->toUpperInLocale("i", "en_US"));
    // "az" is not in the fallback table, so both forms use it as given.
    EXPECT_EQ("İ", locale->toUpper("i", "az"));
    std::string mapped = "ÆØÅ";
    // The fallback table maps no_NO to nb_NO, so this call goes through a replaced code.
    locale->toLower(mapped, "no_NO");
    EXPECT_EQ("æøå", mapped);
    std::string unchanged = "I";
    locale->toLowerInLocale(unchanged, "tr");
    EXPECT_EQ("ı", unchanged);
    EXPECT_EQ("i", locale->toLower("I", "en_US"));
}

}
