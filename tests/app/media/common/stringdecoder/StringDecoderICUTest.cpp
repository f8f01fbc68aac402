// Tag-text decoder: texts encoded by the C library's iconv in every code page
// of the detection tables decode back to their UTF-8 form under the matching
// language; UTF-8 and UTF-16 with byte-order mark; the UTF-8 test's edge
// cases; the scoring by language; fallbacks and log lines.
#include <gtest/gtest.h>

#include <iconv.h>
#include <unicode/ucnv.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "app/media/common/stringdecoder/StringDecoderICU.h"
#include "common/errors/FatalError.h"
#include "app/hmi/i18n/converter/ConverterFactory.h"
#include "common/logging/LoggingManager.h"

namespace {

using qrn::halden2::media::common::StringDecoderICU;
using namespace qrn::common::logging;

// Keeps the text of each log record in memory, so that a test can search for what the decoder
// logged. The fixture below registers one with the logging manager for the length of a test, and
// the decoder's messages reach it through write. All access to the lines goes through the one
// mutex, so a record written on another thread cannot move the vector while a search walks it.
class CaptureBackEnd : public LogBackEnd {
public:
    void write(const LogRecord& record) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.push_back(record.text);
    }
    // Matches a part of a line, so a caller may leave out the end of a message when that varies.
    // It searches everything gathered since construction or the last clear.
    bool contains(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const std::string& line : m_Lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.clear();
    }
private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
};

// The UTF-8 text in another encoding, by glibc's iconv.
std::string encode(const std::string& utf8, const char* charset)
{
    iconv_t cd = iconv_open(charset, "UTF-8");
    // iconv_open takes the target charset first and reports failure as -1, not as null.
    // ADD_FAILURE records the error without leaving the function, which gtest's ASSERT macros
    // could not do here because of the return value.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv does not know " << charset;
        return std::string();
    }
    // Four bytes for each input byte, plus 8, leave room for the widest growth used here: ASCII
    // doubles in UTF-16, and the plain UTF-16 form adds a two-byte mark.
    std::string out(utf8.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = &out[0];
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    // A character that the charset lacks makes iconv return -1. The test is then marked as failed
    // but goes on with the bytes converted so far.
    EXPECT_NE(rc, static_cast<size_t>(-1)) << "iconv to " << charset;
    // iconv lowers outLeft by what it wrote. For "é" to windows-1252 the buffer has 2 * 4 + 8 = 16
    // bytes, 15 are left over, and the result is 1 byte long.
    out.resize(out.size() - outLeft);
    return out;
}

// The process start-up sets the ICU data up before any decoder is built; the
// ICU linked here carries its data inside the library.
bool markI18nReady()
{
    qrn::hmi::i18n::QrnI18nInitialisator::setInitialised(true);
    return true;
}

// Members are built in the order of their declaration and SetUp runs after them, so the capture is
// attached only once the decoder exists. Keep m_Ready and m_Log ahead of m_Decoder.
class StringDecoderICUTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogConfig config;
        config.threshold = 1;
        LoggingManager::getInstance().init(config);
        LoggingManager::getInstance().addLogBackEnd(m_Capture);
    }
    // The logging manager outlives the fixture; without this the captures of finished tests would
    // stay registered and keep receiving records.
    void TearDown() override { LoggingManager::getInstance().removeLogBackEnd(m_Capture); }

    // The length is passed along, so the zero bytes inside UTF-16 text do not end the input early.
    std::string decode(const std::string& bytes) { return m_Decoder.decode(bytes.data(), bytes.size()); }

    std::shared_ptr<CaptureBackEnd> m_Capture = std::make_shared<CaptureBackEnd>();
    // Declared for the sake of its initialiser: the decoder's constructor throws FatalError while
    // the i18n flag is unset.
    bool m_Ready = markI18nReady();
    qrn::media::common::Loggable m_Log{"qrn.test.StringDecoderICU"};
    StringDecoderICU m_Decoder{&m_Log};
};

// One row: the language given to setLanguage, the charset under the name iconv knows it by, and
// the UTF-8 text that has to come back.
struct CodePageCase {
    const char* language;
    const char* iconvName;
    const char* text;
};

// A text must be encodable in every code page it is paired with below. A euro sign here would suit
// windows-1252 but make the ISO-8859-1 row fail in encode.
const char* const kGerman = "Größere Äpfel über der Straße, schöne Grüße aus Köln und München";
const char* const kPolish = "Zażółć gęślą jaźń, pchnąć w tę łódź jeża lub ośm skrzyń fig. Żółw źle śpi";
// Tags are short, but the detector needs some text to be confident about a
// single-byte Cyrillic code page.
const char* const kRussian = "В лесу родилась ёлочка, в лесу она росла. Зимой и летом стройная, зелёная была. "
                             "Метель ей пела песенку: спи, ёлочка, бай-бай. Мороз снежком укутывал: смотри, не замерзай.";
const char* const kGreek = "Η γλώσσα μου είναι η ελληνική και το σπίτι μου βρίσκεται στην Αθήνα. Σήμερα ο καιρός είναι ωραίος.";
const char* const kTurkish = "Pijamalı hasta yağız şoföre çabucak güvendi. Şişli'de güzel bir gün geçirdik";
const char* const kArabic = "نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر ومغلف بجلد أزرق";
const char* const kHebrew = "דג סקרן שט בים מאוכזב ולפתע מצא חברה. שלום לכם מירושלים";
const char* const kJapanese = "日本語の歌詞です。私は東京に住んでいます。今日はいい天気ですね。";
const char* const kKorean = "다람쥐 헌 쳇바퀴에 타고파. 키스의 고유조건은 입술끼리 만나야 하고 특별한 기술은 필요치 않다.";
const char* const kTraditional = "繁體中文的歌曲名稱，我們住在台北市。今天天氣很好，我們去看電影吧。";
const char* const kSimplified = "简体中文的歌曲名称，我们住在北京市。今天天气很好，我们去看电影吧。";
const char* const kLithuanian = "Įlinkdama fechtuotojo špaga sublykčiojusi pragręžė apvalų arbūzą";

// A plain TEST, because the fixture would set the flag and build a decoder before the body could
// run.
TEST(StringDecoderICUSetUpTest, MissingI18nDataStopsConstruction)
{
    qrn::hmi::i18n::converter::ConverterFactory::destroyInstance();
    qrn::hmi::i18n::QrnI18nInitialisator::setInitialised(false);
    try {
        StringDecoderICU decoder(nullptr);
        FAIL() << "no exception";
    } catch (const qrn::common::errors::FatalError& e) {
        EXPECT_STREQ(e.what(), "I18n data was not found!");
    }
    // The flag belongs to the whole process, so it is set again before the second half, which
    // shows that a decoder without a logger and without a chosen language reads 0xE9 as
    // windows-1252.
    markI18nReady();
    StringDecoderICU decoder(nullptr);
    EXPECT_EQ(decoder.decode("Caf\xE9", 4), "Caf\xC3\xA9");
}

TEST_F(StringDecoderICUTest, CodePagesDecodeUnderTheirLanguage)
{
    const CodePageCase cases[] = {
        {"de_DE", "WINDOWS-1252", kGerman},      {"de_DE", "ISO-8859-1", kGerman},
        {"pl_PL", "WINDOWS-1250", kPolish},      {"pl_PL", "ISO-8859-2", kPolish},
        {"ru_RU", "WINDOWS-1251", kRussian},     {"ru_RU", "ISO-8859-5", kRussian},
        {"ru_RU", "KOI8-R", kRussian},           {"el_GR", "WINDOWS-1253", kGreek},
        {"el_GR", "ISO-8859-7", kGreek},         {"tr_TR", "WINDOWS-1254", kTurkish},
        {"tr_TR", "ISO-8859-9", kTurkish},       {"ar_SA", "WINDOWS-1256", kArabic},
        {"ar_SA", "ISO-8859-6", kArabic},        {"lt_LT", "WINDOWS-1257", kLithuanian},
        // No Hebrew country in the tables: the Middle-East table's bonus lets
        // the detected logical Hebrew win.
        {"ar_SA", "WINDOWS-1255", kHebrew},      {"ar_SA", "ISO-8859-8", kHebrew},
        {"ja_JP", "SHIFT_JIS", kJapanese},       {"ja_JP", "EUC-JP", kJapanese},
        {"ko_KR", "EUC-KR", kKorean},            {"zh_TW", "BIG5", kTraditional},
        {"zh_CN", "GB18030", kSimplified},
    };
    for (const CodePageCase& c : cases) {
        // All rows share one decoder, so each call must fully replace the language of the row
        // before.
        m_Decoder.setLanguage(c.language);
        std::string bytes = encode(c.text, c.iconvName);
        EXPECT_EQ(decode(bytes), c.text) << c.iconvName << " under " << c.language;
        // Guards the row itself: had the encoding left the bytes as UTF-8, the check above would
        // pass without any code page being used.
        EXPECT_NE(bytes, c.text);
    }
}

TEST_F(StringDecoderICUTest, UnicodeFormsDecode)
{
    m_Decoder.setLanguage("en_US");
    const std::string utf8 = kGerman;
    EXPECT_EQ(decode(utf8), utf8);
    const std::string withBom = "\xEF\xBB\xBF" + utf8;
    EXPECT_EQ(decode(withBom), withBom);  // a UTF-8 byte-order mark stays
    for (const char* name : {"UTF-16", "UTF-16LE", "UTF-16BE"}) {
        std::string bytes = encode(kRussian, name);
        // glibc writes a byte-order mark for plain UTF-16 but not for the LE and BE forms.
        // Encoding U+FEFF in the same charset supplies it: FF FE or FE FF.
        if (std::string(name) != "UTF-16") {
            bytes = encode("\xEF\xBB\xBF", name) + bytes;
        }
        // Unlike the UTF-8 mark above, the UTF-16 one does not appear in the result.
        EXPECT_EQ(decode(bytes), kRussian) << name << " with byte-order mark";
    }
}

TEST_F(StringDecoderICUTest, Utf8TestRefusesOverlongsAndUnfinishedSequences)
{
    struct Case { std::string bytes; std::string expected; };
    // Input that fails the UTF-8 test is read byte by byte in the German default, windows-1252: C0
    // 80 becomes À (C3 80) and € (E2 82 AC). ED A0 80 encodes a surrogate, which strict UTF-8
    // forbids, yet it passes through unchanged.
    const Case cases[] = {
        {"", ""},
        {"Caf\xE9", "Caf\xC3\xA9"},                            // no continuation byte
        {"\xC0\x80", "\xC3\x80\xE2\x82\xAC"},                  // overlong: read as windows-1252
        {"\xE0\x80\x80", "\xC3\xA0\xE2\x82\xAC\xE2\x82\xAC"},
        {"\xF0\x80\x80\x80", "\xC3\xB0\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
        {"\xED\xA0\x80", "\xED\xA0\x80"},                      // accepted as it stands
        {"ab\xC3", "ab\xC3\x83"},                              // unfinished at the end
    };
    m_Decoder.setLanguage("de_DE");
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.bytes), c.expected) << testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(m_Decoder.decode(nullptr, 0), "");
}

TEST_F(StringDecoderICUTest, LanguageSelectsDefaultsAndLogs)
{
    struct Case { const char* language; const char* charset; int confidence; };
    // The charset follows the country part after the underscore. The rows with windows-1257 ask
    // for a confidence of 90, the others for 60.
    const Case cases[] = {
        {"zh_CN", "GB18030", 60},     {"zh_HK", "Big5", 60},        {"ko_KR", "EUC-KR", 60},
        {"ja_JP", "Shift_JIS", 60},   {"tr_TR", "windows-1254", 60}, {"ar_SA", "windows-1256", 60},
        {"uk_UA", "windows-1251", 60}, {"et_EE", "windows-1257", 90}, {"el_GR", "windows-1253", 60},
        {"hu_HU", "windows-1250", 60}, {"sr_RS", "windows-1250", 60}, {"fi_FI", "windows-1252", 60},
        {"xx_ZZ", "windows-1252", 60}, {"lt_LT", "windows-1257", 90}, {"de", "windows-1252", 60},
    };
    for (const Case& c : cases) {
        m_Decoder.setLanguage(c.language);
        EXPECT_EQ(m_Decoder.getDefaultCharset(), c.charset) << c.language;
        EXPECT_EQ(m_Decoder.getMinimumConfidence(), c.confidence) << c.language;
    }
    // "de" has no country part, hence the two spaces in a row in this message.
    EXPECT_TRUE(m_Capture->contains(
        "StringDecoderICU: Language code  not recognized, using windows-1252 as default encoding."));
    EXPECT_TRUE(m_Capture->contains(
        "StringDecoderICU: Language code ZZ not recognized, using windows-1252 as default encoding."));
    EXPECT_TRUE(m_Capture->contains("StringDecoderICU: language code used is: LT, default encoding: windows-1257"));
}

TEST_F(StringDecoderICUTest, ScoresAddTheLanguageBonus)
{
    m_Decoder.setLanguage("lt_LT");
    int32_t score = 0;
    // ibm5353 is ICU's windows-1257, the default here. It stands at the minimum confidence of 90
    // and a candidate must exceed that: 51 ends up as 91, a bonus of 40, while 45 would reach only
    // 85.
    EXPECT_EQ(m_Decoder.chooseCharset({{"ISO-8859-1", 45}}, &score), "ibm5353");
    EXPECT_EQ(score, 90);
    EXPECT_EQ(m_Decoder.chooseCharset({{"ISO-8859-1", 51}}, &score), "ISO-8859-1");
    EXPECT_EQ(score, 91);
    // A UTF-8 guess is passed over even at full confidence.
    EXPECT_EQ(m_Decoder.chooseCharset({{"UTF-8", 100}}), "ibm5353");

    m_Decoder.setLanguage("ko_KR");
    EXPECT_EQ(m_Decoder.chooseCharset({{"ISO-8859-1", 55}, {"Big5", 10}}), "windows-949");
    // The bonus for EUC-KR is 20 above that for Big5, so 25 draws level with 45 and 26 wins.
    EXPECT_EQ(m_Decoder.chooseCharset({{"Big5", 45}, {"EUC-KR", 25}}), "ibm1375");  // ties keep the earlier
    EXPECT_EQ(m_Decoder.chooseCharset({{"Big5", 45}, {"EUC-KR", 26}}), "windows-949");

    m_Decoder.setLanguage("ru_RU");
    EXPECT_EQ(m_Decoder.chooseCharset({{"KOI8-R", 30}}), "ibm1168");
    EXPECT_EQ(m_Decoder.chooseCharset({{"windows-1256", 21}}), "ibm5352");
}

TEST_F(StringDecoderICUTest, EveryConverterNameOpensInIcu)
{
    for (const std::string& name : StringDecoderICU::converterNames()) {
        // Must start afresh for each name: ICU calls return at once when handed a failed code, so
        // one bad name would fail all those after it.
        UErrorCode error = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(name.c_str(), &error);
        EXPECT_TRUE(U_SUCCESS(error)) << name << ": " << u_errorName(error);
        ucnv_close(converter);
    }
}

TEST_F(StringDecoderICUTest, LongTextDecodesWhole)
{
    m_Decoder.setLanguage("de_DE");
    std::string utf8;
    // Whole sentences are appended, so no multi-byte character is cut at the end.
    while (utf8.size() < 6000) {
        utf8 += kGerman;
        utf8 += ". ";
    }
    EXPECT_EQ(decode(encode(utf8, "WINDOWS-1252")), utf8);
    // A lone 0x80 is no valid UTF-8, so windows-1252 turns each into a euro sign: 2000 bytes in,
    // 6000 out, which shows up any output space sized too close to the input.
    std::string euros(2000, '\x80');  // 3 UTF-8 bytes for every input byte
    std::string expected;
    for (size_t i = 0; i < euros.size(); ++i) {
        expected += "\xE2\x82\xAC";
    }
    EXPECT_EQ(decode(euros), expected);
}

TEST_F(StringDecoderICUTest, DetectedCharsetIsLogged)
{
    m_Decoder.setLanguage("ru_RU");
    m_Capture->clear();
    decode(encode(kRussian, "KOI8-R"));
    // The log carries the converter's name, not the detector's KOI8-R. The search text stops
    // before the number, which depends on ICU's detector.
    EXPECT_TRUE(m_Capture->contains("StringDecoderICU: charset: ibm1168, qual: ")) ;
}

}  // namespace
