// Alphabetic index lists of the sort locale. The bucket labels are checked
// against the languages' own alphabets, and every name must land in the
// bucket ICU itself puts it in when looked up by the derived boundaries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <unicode/alphaindex.h>
#include <unicode/coll.h>

#include "app/hmi/i18n/sort/SortCollator.h"
#include "app/hmi/i18n/sort/SortLocale.h"
#include "common/errors/Error.h"
#include "tests/app/hmi/i18n/I18nTestData.h"

namespace {

using namespace qrn::hmi::i18n::sort;

// The UTF-8 bytes of U+2026, the label ICU gives by default to the bucket before the first letter
// and to the one after the last.
const std::string kEllipsis = "\xE2\x80\xA6";

// Cuts the text at single blanks. Two blanks in a row would give an empty element, while a
// trailing blank adds nothing because the loop stops at the end of the text.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> result;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        result.push_back(text.substr(start, end - start));
        // Steps over the blank. After the last word end is text.size(), so start lands one past it
        // and the loop ends.
        start = end + 1;
    }
    return result;
}

// Keeps the order and repeated labels, so a comparison also covers zh_CN, where the letters occur
// twice.
std::vector<std::string> labelsOf(const AlphabeticIndexList& list)
{
    std::vector<std::string> labels;
    for (const AlphabeticIndexEntry& e : list) {
        labels.push_back(e.m_Label);
    }
    return labels;
}

// The label whose range holds the name: the last entry whose boundary is not
// above the name on primary strength, the strength ICU buckets with.
std::string labelByBoundaries(const AlphabeticIndexList& list, const std::string& name, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> primary(icu::Collator::createInstance(locale, status));
    // On the default strength "a" sorts before "A", so it would miss the A boundary and fall into
    // the bucket before it. On primary strength the two are equal and "a" gets the label A.
    primary->setStrength(icu::Collator::PRIMARY);
    std::string label;
    // There is no early exit: a later match overwrites an earlier one, which gives the right range
    // as long as the entries ascend by boundary. The label stays empty if every boundary is above
    // the name.
    for (const AlphabeticIndexEntry& e : list) {
        if (primary->compareUTF8(e.m_Boundary, name, status) != UCOL_GREATER) {
            label = e.m_Label;
        }
    }
    return label;
}

// Asks ICU directly, without SortLocale, and so gives an independent answer to compare
// labelByBoundaries with.
std::string labelByIcu(const std::string& name, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::AlphabeticIndex index(locale, status);
    int32_t bucket = index.getBucketIndex(icu::UnicodeString::fromUTF8(name), status);
    index.resetBucketIterator(status);
    // getBucketIndex returns a number only, and the label is read at the iterator's position. The
    // reset puts the iterator before the first bucket, so bucket 0 takes one step and bucket n
    // takes n + 1.
    for (int32_t i = 0; i <= bucket; ++i) {
        index.nextBucket(status);
    }
    std::string label;
    index.getBucketLabel().toUTF8String(label);
    return label;
}

struct LanguageCase {
    // The code handed to SortLocale. The field below names the ICU locale for the same language;
    // they differ for Chinese, zh_CN against zh_Hans_CN.
    const char* language;
    const char* locale;
    // Separated by single blanks, as split expects, and in the order of the buckets.
    std::string labels;                                   // written from the alphabet
    std::vector<std::pair<std::string, std::string>> names;  // name and its letter
};

const std::vector<LanguageCase>& languageCases()
{
    static const std::vector<LanguageCase> cases = {
        {"de_DE", "de_DE", kEllipsis + " A B C D E F G H I J K L M N O P Q R S T U V W X Y Z " + kEllipsis,
         {{"Äpfel", "A"}, {"apfel", "A"}, {"a", "A"}, {"Öl", "O"}, {"Über", "U"}, {"Straße", "S"},
          {"zebra", "Z"}, {"42 Tracks", kEllipsis}, {"Ωmega", kEllipsis}}},
        {"sv_SE", "sv_SE", kEllipsis + " A B C D E F G H I J K L M N O P Q R S T U V W X Y Z Å Ä Ö " + kEllipsis,
         {{"Åsa", "Å"}, {"ärlig", "Ä"}, {"Östen", "Ö"}, {"Zorn", "Z"}, {"Anna", "A"}, {"Örjan", "Ö"}}},
        // Russian: the letters that begin words; ё files under е, and ъ, ь never start one.
        {"ru_RU", "ru_RU",
         kEllipsis + " А Б В Г Д Е Ж З И Й К Л М Н О П Р С Т У Ф Х Ц Ч Ш Щ Ы Э Ю Я " + kEllipsis,
         {{"ёлка", "Е"}, {"Щука", "Щ"}, {"яблоко", "Я"}, {"арбуз", "А"}, {"эхо", "Э"}, {"йогурт", "Й"}}},
        // Japanese: the heads of the gojūon rows; voiced and katakana forms file under them.
        {"ja_JP", "ja_JP", kEllipsis + " あ か さ た な は ま や ら わ " + kEllipsis,
         {{"さくら", "さ"}, {"がっこう", "か"}, {"パン", "は"}, {"ありがとう", "あ"}, {"ゆき", "や"},
          {"りんご", "ら"}, {"ん", "わ"}, {"ヲタク", "わ"}, {"ツナ", "た"}}},
        // Chinese (simplified): Han names file under the first letter of their
        // Pinyin reading and sort before Latin names, which file under their
        // first letter. No Pinyin syllable begins with i, u or v, so those
        // letters have only their Latin range.
        {"zh_CN", "zh_Hans_CN",
         kEllipsis + " A B C D E F G H J K L M N O P Q R S T W X Y Z"
                     " A B C D E F G H I J K L M N O P Q R S T U V W X Y Z " + kEllipsis,
         {{"阿", "A"}, {"爸爸", "B"}, {"北京", "B"}, {"广州", "G"}, {"上海", "S"}, {"中国", "Z"},
          {"Apple", "A"}, {"Zoo", "Z"}, {"西安", "X"}, {"恩", "E"}}},
    };
    return cases;
}

class AlphabeticIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before getInstance, which throws a FatalError while the ICU data is not set
        // up.
        qrn::hmi::i18n::test::setUpI18nData();
        locale = SortLocale::getInstance();
    }
    // The instance is given up after each test and fetched anew by the next SetUp, since some
    // tests change its language with setLanguage.
    void TearDown() override { SortLocale::destroyInstance(); }

    SortLocale* locale = nullptr;
};

TEST_F(AlphabeticIndexTest, LabelsFollowEachLanguagesAlphabet)
{
    for (const LanguageCase& c : languageCases()) {
        AlphabeticIndexList list;
        // A leftover entry shows that the list is replaced and not appended to: it would break
        // both the label comparison and the zero counts.
        list.push_back({"stale", "stale", 7});
        locale->createAlphabeticIndex(list, c.language);
        // Order and repetitions count. For zh_CN that is 23 Pinyin letters, 26 Latin letters and
        // two ellipses, 51 labels in all.
        EXPECT_EQ(split(c.labels), labelsOf(list)) << c.language;
        for (const AlphabeticIndexEntry& e : list) {
            EXPECT_EQ(0, e.m_Count);
        }
    }
}

TEST_F(AlphabeticIndexTest, NamesLandInTheBucketOfTheirLetterAsIcuPutsThem)
{
    for (const LanguageCase& c : languageCases()) {
        icu::Locale icuLocale(c.locale);
        AlphabeticIndexList list;
        locale->createAlphabeticIndex(list, c.language);
        for (const auto& name : c.names) {
            // Checks the expected letter against ICU first, so that a mistake in the table can be
            // told from one in the boundaries. Only labels are compared: under zh_CN "阿" and
            // "Apple" both expect A although they belong to different ranges.
            EXPECT_EQ(name.second, labelByIcu(name.first, icuLocale)) << c.language << " " << name.first;
            EXPECT_EQ(name.second, labelByBoundaries(list, name.first, icuLocale)) << c.language << " " << name.first;
        }
    }
}

TEST_F(AlphabeticIndexTest, BoundariesPlaceEveryKanaAndLetterAsIcuDoes)
{
    // Every character of a few scripts, as one-letter names and with a tail.
    std::vector<std::string> names;
    // Both ends are included, so 0x21 to 0x7E gives 94 characters and 188 names. A bare letter
    // such as "A" can equal a boundary, while "Azz" lies above it; the pair probes the edge and
    // the inside of a range.
    auto addRange = [&names](UChar32 first, UChar32 last) {
        for (UChar32 c = first; c <= last; ++c) {
            std::string s;
            icu::UnicodeString(c).toUTF8String(s);
            names.push_back(s);
            names.push_back(s + "zz");
        }
    };
    addRange(0x21, 0x7E);      // ASCII
    addRange(0xC0, 0x17F);     // Latin-1 and Latin Extended-A
    addRange(0x391, 0x3C9);    // Greek
    addRange(0x410, 0x451);    // Cyrillic
    addRange(0x3041, 0x3096);  // Hiragana
    addRange(0x30A1, 0x30FA);  // Katakana
    addRange(0x4E00, 0x4E80);  // the first Han ideographs
    addRange(0xAC00, 0xAC40);  // Hangul
    // These are ICU locale names for the overload that takes an icu::Locale, hence zh_Hans_CN here
    // and not the code zh_CN.
    for (const char* language : {"de_DE", "sv_SE", "ru_RU", "ja_JP", "zh_Hans_CN", "zh_Hant_TW", "ko_KR"}) {
        icu::Locale icuLocale(language);
        AlphabeticIndexList list;
        locale->createAlphabeticIndex(list, icuLocale);
        int mismatches = 0;
        for (const std::string& name : names) {
            std::string expected = labelByIcu(name, icuLocale);
            std::string actual = labelByBoundaries(list, name, icuLocale);
            // The counter rises on a mismatch only, and the first five are printed for each
            // language. With 12 mismatches there are five messages, and the final expectation
            // reports 12.
            if (expected != actual && ++mismatches <= 5) {
                ADD_FAILURE() << language << ": '" << name << "' ICU " << expected << " boundaries " << actual;
            }
        }
        EXPECT_EQ(0, mismatches) << language;
    }
}

TEST_F(AlphabeticIndexTest, CountsOnlyBucketsThatReceivedNames)
{
    AlphabeticIndexList list;
    // Without names there are no entries at all, not even empty buckets, whereas
    // createAlphabeticIndex gives 28 for German.
    locale->countAlphabeticIndex(list, {}, "de_DE");
    EXPECT_TRUE(list.empty());

    // The names are unsorted on purpose: Zebra comes first here but last in the result, which
    // follows the alphabet. Äpfel counts under A together with Apfel and Apfelsine.
    locale->countAlphabeticIndex(list, {"Zebra", "Apfel", "Äpfel", "Öl", "Birne", "Apfelsine"}, "de_DE");
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ("A", list[0].m_Label);
    EXPECT_EQ(3, list[0].m_Count);
    EXPECT_EQ("B", list[1].m_Label);
    EXPECT_EQ(1, list[1].m_Count);
    EXPECT_EQ("O", list[2].m_Label);
    EXPECT_EQ(1, list[2].m_Count);
    EXPECT_EQ("Z", list[3].m_Label);
    EXPECT_EQ(1, list[3].m_Count);

    // Han and Latin names under one Pinyin letter form one counted bucket.
    locale->countAlphabeticIndex(list, {"北京", "Berlin", "上海"}, "zh_CN");
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("B", list[0].m_Label);
    EXPECT_EQ(2, list[0].m_Count);
    EXPECT_EQ("S", list[1].m_Label);
    EXPECT_EQ(1, list[1].m_Count);
}

TEST_F(AlphabeticIndexTest, OverloadsUseTheMappedCodeOrTheSortLocale)
{
    AlphabeticIndexList byCode;
    AlphabeticIndexList byLocale;
    AlphabeticIndexList bySortLocale;
    locale->createAlphabeticIndex(byCode, "zh_TW");
    locale->createAlphabeticIndex(byLocale, icu::Locale("zh_Hant_TW"));
    // The overload without a language uses the one set here, so this call has to come before it.
    locale->setLanguage("zh_TW");
    locale->createAlphabeticIndex(bySortLocale);
    // Traditional Chinese groups by stroke count.
    ASSERT_GT(byCode.size(), 3u);
    EXPECT_EQ("1\xE5\x8A\x83", byCode[1].m_Label);
    EXPECT_EQ(labelsOf(byLocale), labelsOf(byCode));
    EXPECT_EQ(labelsOf(byLocale), labelsOf(bySortLocale));

    AlphabeticIndexList counted;
    locale->setLanguage("sv_SE");
    // Swedish keeps Å apart from A. Under German rules both names would share the A bucket and the
    // list would have one entry.
    locale->countAlphabeticIndex(counted, {"Åsa", "Anna"});
    ASSERT_EQ(2u, counted.size());
    EXPECT_EQ("A", counted[0].m_Label);
    EXPECT_EQ("Å", counted[1].m_Label);
}

TEST_F(AlphabeticIndexTest, KeyedListHoldsTheSameLabelsInKeyOrder)
{
    for (const char* language : {"de_DE", "sv_SE", "ja_JP", "zh_CN"}) {
        SortCollator::Ref collator = locale->createCollator(language);
        AlphabeticIndexList keyed;
        AlphabeticIndexList plain;
        locale->createAlphabeticIndexKeys(keyed, *collator);
        locale->createAlphabeticIndex(plain, language);
        // Stops the test on different sizes, since the loop indexes both lists with the same i.
        ASSERT_EQ(plain.size(), keyed.size()) << language;
        for (size_t i = 0; i < keyed.size(); ++i) {
            EXPECT_EQ(plain[i].m_Label, keyed[i].m_Label) << language << " " << i;
            // The keys must come from the same collator that built the list, because sort keys of
            // different collators cannot be compared.
            EXPECT_EQ(collator->getSortKeyUTF8(plain[i].m_Boundary), keyed[i].m_Boundary) << language << " " << i;
            if (i > 0) {
                // Sort keys are ordered by comparing their bytes. Equal neighbours are allowed.
                EXPECT_LE(keyed[i - 1].m_Boundary, keyed[i].m_Boundary);
            }
        }
    }
}

}

namespace {

TEST_F(AlphabeticIndexTest, IcuFailureThrowsAndLeavesTheListEmpty)
{
    const std::string bogus = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnop";
    AlphabeticIndexList list;
    // Filled beforehand so that the empty list after the exception shows it was cleared on the
    // failing path too.
    list.push_back({"stale", "stale", 1});
    try {
        locale->createAlphabeticIndex(list, bogus);
        FAIL() << "no error for an index ICU cannot build";
    } catch (const qrn::common::errors::Error& e) {
        EXPECT_STREQ("Alphabetic index couldn't be created", e.what());
    }
    EXPECT_TRUE(list.empty());
    EXPECT_THROW(locale->countAlphabeticIndex(list, {"a"}, bogus), qrn::common::errors::Error);
    EXPECT_TRUE(list.empty());
}

}
