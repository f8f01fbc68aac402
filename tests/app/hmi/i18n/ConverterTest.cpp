// Character-set converters: the code-page table, the conversions of every
// code page checked against ICU's uconv tool and, where glibc has the same
// table, against iconv; the buffer growth rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include "app/hmi/i18n/converter/ConverterFactory.h"
#include "common/errors/FatalError.h"
#include "tests/app/hmi/i18n/I18nTestData.h"

namespace {

using namespace qrn::hmi::i18n::converter;
using qrn::common::errors::FatalError;
namespace t = qrn::hmi::i18n::test;

class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The data set-up works once per process, whereas the temporary directory below is new for
        // each test.
        t::setUpI18nData();
        factory = ConverterFactory::getInstance();
        dir = t::makeTempDir("qrn-cnv-");
    }
    // Removes the files that tool() leaves behind. The factory pointer is borrowed and is not
    // released here.
    void TearDown() override { t::runCommand("rm -rf '" + dir + "'"); }

    // UTF-8 text of characters the code page maps both ways, spread over
    // its whole repertoire, in lines of 40 characters.
    static std::string sampleText(const std::string& name)
    {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* cnv = ucnv_open(name.c_str(), &status);
        icu::UnicodeSet set;
        // The round-trip set leaves out one-way fallback mappings, whose characters would not come
        // back as themselves and would break the comparison with the sample.
        ucnv_getUnicodeSet(cnv, set.toUSet(), UCNV_ROUNDTRIP_SET, &status);
        ucnv_close(cnv);
        // Takes out the control characters and the surrogates. U+0000 would end the text early, as
        // the converters take C strings, and a lone surrogate has no valid UTF-8 form. Line feeds
        // come back only through the loop below.
        set.remove(0, 0x1F).remove(0x7F, 0x9F).remove(0xD800, 0xDFFF);
        const int32_t wanted = 3000;
        int32_t size = set.size();
        // The division rounds down, so 3000 is a target and not a limit: 7000 characters give step
        // 2 and a sample of 3500. A set of 3000 or fewer is taken whole.
        int32_t step = size > wanted ? size / wanted : 1;
        icu::UnicodeString text;
        int32_t n = 0;
        for (int32_t i = 0; i < size; i += step) {
            text.append(set.charAt(i));
            if (++n % 40 == 0) {
                text.append(static_cast<UChar>(0x0A));
            }
        }
        std::string utf8;
        text.toUTF8String(utf8);
        return utf8;
    }

    // Runs an external converter on the input and returns its output. The bytes travel through
    // files and not through the command line, so quotes and bytes of any value reach the tool
    // unchanged. A failing exit status marks the test as failed and shows the tool's error text,
    // but the run goes on.
    std::string tool(const std::string& command, const std::string& input)
    {
        t::writeFile(dir + "/in", input);
        int rc = t::runCommand(command + " < '" + dir + "/in' > '" + dir + "/out' 2>'" + dir + "/err'");
        EXPECT_EQ(0, rc) << command << ": " << t::readFile(dir + "/err");
        return t::readFile(dir + "/out");
    }

    ConverterFactory* factory = nullptr;
    std::string dir;
};

TEST_F(ConverterTest, NamesEveryCodePageOfTheTable)
{
    EXPECT_EQ("US-ASCII", ConverterFactory::getConverterName(cp_UsAscii));
    EXPECT_EQ("utf-8", ConverterFactory::getConverterName(cp_Utf8));
    EXPECT_EQ("gb18030", ConverterFactory::getConverterName(cp_Gb18030));
    EXPECT_EQ("shift-jis", ConverterFactory::getConverterName(cp_ShiftJis));
    // Big5-HKSCS under its name in the linked ICU.
    for (uint32_t cp : {1u, 8u, 9u}) {
        EXPECT_EQ("ibm-1375_P100-2008", ConverterFactory::getConverterName(cp)) << cp;
        EXPECT_EQ("ibm-1375_P100-2008", factory->createConverter(cp)->getName()) << cp;
    }
    // Numbers without an entry give an empty name and no exception; it is createConverter that
    // throws for them.
    EXPECT_EQ("", ConverterFactory::getConverterName(28));
    EXPECT_EQ("", ConverterFactory::getConverterName(0xFFFFFFFFu));
    try {
        factory->createConverter(28);
        FAIL() << "a converter without a name was created";
    } catch (const FatalError& e) {
        EXPECT_STREQ("ICU data file was not found!", e.what());
    }
    // Repeated calls hand out the same factory, even after a failed createConverter.
    EXPECT_EQ(factory, ConverterFactory::getInstance());
}

TEST_F(ConverterTest, EveryCodePageOpensAndRoundTripsLikeUconv)
{
    for (uint32_t cp = 0; cp < cp_Count; ++cp) {
        const std::string name = ConverterFactory::getConverterName(cp);
        ConverterFactory::ConverterRef converter = factory->createConverter(cp);
        const std::string utf8 = sampleText(name);
        // Guards against a sample so short that the comparisons would prove little. The smallest
        // repertoire, US-ASCII, gives 95 printable characters and two line feeds, 97 bytes.
        ASSERT_GT(utf8.size(), 90u) << name;

        std::string encoded = converter->fromUtf8(utf8.c_str());
        // The conversion is checked in both directions and crosswise: our bytes against those of
        // uconv, our own way back to the sample, and uconv reading our bytes. Two errors that
        // cancel out in a round trip would still show up.
        EXPECT_EQ(tool("uconv -f utf-8 -t " + name, utf8), encoded) << name;
        EXPECT_EQ(utf8, converter->toUtf8(encoded.c_str())) << name;
        EXPECT_EQ(utf8, tool("uconv -f " + name + " -t utf-8", encoded)) << name;
    }
}

TEST_F(ConverterTest, CodePagesWithGlibcTablesMatchIconv)
{
    // iconv has its own names for the code pages, so each is paired with the name passed on the
    // command line.
    struct Case { uint32_t codePage; const char* iconvName; };
    const Case cases[] = {
        {cp_UsAscii, "ASCII"}, {cp_Windows1250, "CP1250"}, {cp_Gb18030, "GB18030"},
        {cp_Iso8859_2, "ISO-8859-2"}, {cp_Iso8859_3, "ISO-8859-3"}, {cp_Iso8859_4, "ISO-8859-4"},
        {cp_Iso8859_5, "ISO-8859-5"}, {cp_Iso8859_6, "ISO-8859-6"}, {cp_Iso8859_8, "ISO-8859-8"},
        {cp_Iso8859_9, "ISO-8859-9"}, {cp_Iso8859_10, "ISO-8859-10"}, {cp_Iso8859_11, "ISO-8859-11"},
        {cp_Iso8859_14, "ISO-8859-14"}, {cp_Iso8859_15, "ISO-8859-15"}, {cp_Windows1254, "CP1254"},
        {cp_Utf8, "UTF-8"},
    };
    for (const Case& c : cases) {
        ConverterFactory::ConverterRef converter = factory->createConverter(c.codePage);
        const std::string utf8 = sampleText(ConverterFactory::getConverterName(c.codePage));
        std::string encoded = converter->fromUtf8(utf8.c_str());
        EXPECT_EQ(tool(std::string("iconv -f UTF-8 -t ") + c.iconvName, utf8), encoded) << c.iconvName;
        // Both sides decode the same bytes, so this checks decoding even if the encoding above
        // differs.
        EXPECT_EQ(tool(std::string("iconv -f ") + c.iconvName + " -t UTF-8", encoded),
                  converter->toUtf8(encoded.c_str())) << c.iconvName;
    }
}

TEST_F(ConverterTest, ConvertsLatinAndJapaneseTexts)
{
    ConverterFactory::ConverterRef latin2 = factory->createConverter(cp_Iso8859_2);
    // The letter d is written as \x64 because a plain d after \xF3 would be read as another digit
    // of the escape.
    EXPECT_EQ("Łódź", latin2->toUtf8("\xA3\xF3\x64\xBC"));
    std::string text = "Łódź";
    // Given a std::string, the call converts in place: the seven UTF-8 bytes shrink to four. The
    // form taking a C string returns the result instead.
    latin2->fromUtf8(text);
    EXPECT_EQ("\xA3\xF3\x64\xBC", text);

    ConverterFactory::ConverterRef sjis = factory->createConverter(cp_Ibm943);
    EXPECT_EQ("日本", sjis->toUtf8("\x93\xFA\x96\x7B"));
    // Conversion ends at the first zero byte.
    EXPECT_EQ("ab", sjis->toUtf8(std::string("ab\0cd", 5).c_str()));
    // A character the code page lacks becomes its substitution byte.
    EXPECT_EQ("a\x1A" "b", factory->createConverter(cp_UsAscii)->fromUtf8("aäb"));
}

TEST_F(ConverterTest, EmptyTextsAndListsKeepTheirShape)
{
    ConverterFactory::ConverterRef converter = factory->createConverter(cp_Iso8859_15);
    EXPECT_EQ("", converter->toUtf8(""));
    EXPECT_EQ("", converter->fromUtf8(""));
    // Byte A4 is the euro sign in ISO-8859-15 but the currency sign in ISO-8859-1, so the wrong
    // table would be noticed. The empty element has to stay, so that positions in input and output
    // match.
    std::vector<std::string> list = {"\xA4 5", "", "caf\xE9"};
    EXPECT_EQ((std::vector<std::string>{"€ 5", "", "café"}), converter->toUtf8List(list));
    // The pointer form overwrites the list, while the call above returned a new one and left this
    // list in its code page.
    converter->toUtf8List(&list);
    EXPECT_EQ((std::vector<std::string>{"€ 5", "", "café"}), list);
    EXPECT_EQ((std::vector<std::string>{"\xA4 5", "", "caf\xE9"}), converter->fromUtf8List(list));
    converter->fromUtf8List(&list);
    EXPECT_EQ((std::vector<std::string>{"\xA4 5", "", "caf\xE9"}), list);
    EXPECT_TRUE(converter->toUtf8List(std::vector<std::string>()).empty());
}

TEST_F(ConverterTest, BuffersGrowByTheCapacityRule)
{
    ConverterFactory::ConverterRef converter = factory->createConverter(cp_Iso8859_2);
    // No buffer exists before the first conversion; five characters then raise the capacity to 64.
    EXPECT_EQ(0, converter->getUnicodeCapacity());
    // A text that fits the first buffer exactly converts completely.
    converter->toUtf8("short");
    EXPECT_EQ(64, converter->getUnicodeCapacity());
    // Exactly 64 characters still fit, so the capacity needs no spare place for a terminator.
    const std::string exact(64, 'e');
    EXPECT_EQ(exact, converter->toUtf8(exact.c_str()));
    EXPECT_EQ(64, converter->getUnicodeCapacity());

    // A new converter starts again from 0, so 100 characters lead to 101 and not to a multiple of
    // 64.
    ConverterFactory::ConverterRef fresh = factory->createConverter(cp_Iso8859_2);
    const std::string hundred(100, 'h');
    EXPECT_EQ(hundred, fresh->toUtf8(hundred.c_str()));
    EXPECT_EQ(101, fresh->getUnicodeCapacity());
    const std::string threeHundred(300, 't');
    EXPECT_EQ(threeHundred, fresh->toUtf8(threeHundred.c_str()));
    // Growth from an existing buffer follows its old size: 404 is four times 101, not the 301 that
    // length plus one would give.
    EXPECT_EQ(404, fresh->getUnicodeCapacity());
    // Buffers never shrink.
    fresh->toUtf8("x");
    EXPECT_EQ(404, fresh->getUnicodeCapacity());

    // Bytes have a buffer of their own, which the toUtf8 calls so far have left at 0.
    EXPECT_EQ(0, fresh->getByteCapacity());
    EXPECT_EQ(hundred, fresh->fromUtf8(hundred.c_str()));
    EXPECT_EQ(101, fresh->getByteCapacity());
}

}
