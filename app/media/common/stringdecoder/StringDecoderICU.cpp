/*
 * Holds bonus tables by country and the decoding that uses them. setLanguage picks a country
 * group, which sets the default charset, the score to beat and the bonus table. decode then tries,
 * in order, UTF-8 as it stands, a marked UTF-16 text, the best-scored detector match, the default
 * charset and windows-1252, and stops at the first that converts. Both run under m_Mutex because
 * they share those three settings.
 */
#include "app/media/common/stringdecoder/StringDecoderICU.h"

#include <cstring>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include "app/hmi/i18n/converter/ConverterFactory.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::common::system::MutexGuard;
using Candidate = StringDecoderICU::Candidate;

namespace {

// Stands in as the default until a language is set and for countries in no group; it is also
// decode's last attempt.
const char* const kFallbackCharset = "windows-1252";
// A score has to exceed this, not just reach it: confidence 20 plus bonus 40 makes 60 and leaves
// the default in place.
const int32_t kDefaultConfidence = 60;
// With a bonus of 40 a match needs a confidence above 50 to displace the Baltic default, where the
// usual minimum of 60 asks for more than 20.
const int32_t kBalticConfidence = 90;

// Candidate tables by country group. A detection of UTF-8 never wins: real
// UTF-8 has been passed through before detection runs.
const Candidate kUtf8Only[] = {{"UTF-8", -200}, {"", 0}};

// The arguments are the bonuses in row order. Walks over a table stop at the first bonus of 0, so
// a real row must not have that value.
#define EAST_ASIAN_TABLE(sjis, eucjp, euckr, big5, gb)                                        \
    {{"Shift_JIS", sjis}, {"EUC-JP", eucjp}, {"EUC-KR", euckr}, {"Big5", big5}, {"GB18030", gb}, \
     {"UTF-8", -200}, {"", 0}}
// GB18030 can win here from confidence 1 (1 + 60 = 61, above 60), the other four East Asian
// charsets only from 21.
const Candidate kChina[] = EAST_ASIAN_TABLE(40, 40, 40, 40, 60);
const Candidate kTaiwan[] = EAST_ASIAN_TABLE(40, 40, 40, 60, 40);
const Candidate kKorea[] = EAST_ASIAN_TABLE(40, 40, 60, 40, 40);
const Candidate kJapan[] = EAST_ASIAN_TABLE(60, 40, 40, 40, 40);
#undef EAST_ASIAN_TABLE

// The sixteen single-byte rows share one order; the tables differ by the
// bonuses of the rows that are the region's own (60) and of KOI8-R.
#define SINGLE_BYTE_TABLE(w1252, w1250, i8859_5, i8859_6, w1253, w1254, w1256, w1251, koi8r)       \
    {{"windows-1252", w1252}, {"ISO-8859-1", w1252}, {"windows-1250", w1250}, {"ISO-8859-2", w1250}, \
     {"ISO-8859-5", i8859_5}, {"ISO-8859-6", i8859_6}, {"windows-1253", w1253},                      \
     {"ISO-8859-7", w1253}, {"windows-1255", 40}, {"ISO-8859-8", 40}, {"ISO-8859-8-I", 40},          \
     {"windows-1254", w1254}, {"ISO-8859-9", w1254}, {"windows-1256", w1256},                        \
     {"windows-1251", w1251}, {"KOI8-R", koi8r}, {"UTF-8", -200}, {"", 0}}
const Candidate kTurkey[] = SINGLE_BYTE_TABLE(40, 40, 40, 40, 40, 60, 40, 40, 30);
const Candidate kArabia[] = SINGLE_BYTE_TABLE(40, 40, 40, 60, 40, 40, 60, 40, 30);
// KOI8-R stays below windows-1251: with confidences of 35 and 30 the sums are 85 and 90, and
// windows-1251 wins.
const Candidate kCyrillic[] = SINGLE_BYTE_TABLE(40, 40, 40, 40, 40, 40, 40, 60, 50);
// No row is raised to 60 because windows-1257 has none; it is reached as the group's default, when
// no match scores above 90.
const Candidate kBaltic[] = SINGLE_BYTE_TABLE(40, 40, 40, 40, 40, 40, 40, 40, 30);
const Candidate kGreece[] = SINGLE_BYTE_TABLE(40, 40, 40, 40, 60, 40, 40, 40, 30);
const Candidate kCentral[] = SINGLE_BYTE_TABLE(40, 60, 40, 40, 40, 40, 40, 40, 30);
// Serbian is written in Latin and Cyrillic script, so the windows-1250 and windows-1251 rows are
// both raised.
const Candidate kSerbia[] = SINGLE_BYTE_TABLE(40, 60, 40, 40, 40, 40, 40, 60, 30);
const Candidate kWestern[] = SINGLE_BYTE_TABLE(60, 40, 40, 40, 40, 40, 40, 40, 30);
#undef SINGLE_BYTE_TABLE

// The strings and tables have static lifetime, so m_Candidates can keep pointing at a group's
// table without owning it.
struct CountryGroup {
    const char* countries;  // two-letter codes separated by blanks
    const char* defaultCharset;
    int32_t minimumConfidence;
    const Candidate* table;
};

// The first group that lists the country is taken. Each code stands in one group only, so the
// order of the rows does not matter.
const CountryGroup kCountryGroups[] = {
    {"CN", "GB18030", kDefaultConfidence, kChina},
    {"TW HK", "Big5", kDefaultConfidence, kTaiwan},
    {"KR", "EUC-KR", kDefaultConfidence, kKorea},
    {"JP", "Shift_JIS", kDefaultConfidence, kJapan},
    {"TR", "windows-1254", kDefaultConfidence, kTurkey},
    {"SA", "windows-1256", kDefaultConfidence, kArabia},
    {"RU BG UA", "windows-1251", kDefaultConfidence, kCyrillic},
    {"EE LV LT", "windows-1257", kBalticConfidence, kBaltic},
    {"GR", "windows-1253", kDefaultConfidence, kGreece},
    {"CZ PL HR HU BA RO SK SI", "windows-1250", kDefaultConfidence, kCentral},
    {"RS", "windows-1250", kDefaultConfidence, kSerbia},
    {"BR MX NO SE PT NL ES IT FR GB US CA DE DK FI", "windows-1252", kDefaultConfidence, kWestern},
};

// Detected names whose ICU converter of the unit's mapping tables has
// another name. The detector reports UTF-16 and UTF-32 only when the text
// starts with a byte-order mark; the endian-neutral converters consume it
// instead of turning it into a character.
const struct {
    const char* detected;
    const char* converter;
} kNameMap[] = {
    {"EUC-KR", "windows-949"}, {"windows-1256", "ibm5352"}, {"windows-1257", "ibm5353"},
    {"Big5", "ibm1375"},       {"KOI8-R", "ibm1168"},       {"UTF-16LE", "UTF-16"},
    {"UTF-16BE", "UTF-16"},    {"UTF-32LE", "UTF-32"},      {"UTF-32BE", "UTF-32"},
};

bool isCountryOf(const CountryGroup& group, const std::string& country)
{
    // Without the length check a longer text such as "TW HK" would also be found in the list.
    if (country.size() != 2) {
        return false;
    }
    // Blanks at both ends let the first and last codes match like those in between: " HK " is
    // found in " TW HK ".
    std::string list = std::string(" ") + group.countries + " ";
    return list.find(" " + country + " ") != std::string::npos;
}

// Lets unique_ptr close the ICU handle on every return path; a null handle from a failed open is
// not passed on.
struct DetectorCloser {
    void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

} // namespace

// Until setLanguage is called no charset but UTF-8 has a bonus, so a match needs a confidence
// above 60 by itself.
StringDecoderICU::StringDecoderICU(qrn::media::common::Loggable* log)
    : m_DefaultCharset(kFallbackCharset),
      m_MinimumConfidence(kDefaultConfidence),
      m_Candidates(kUtf8Only),
      m_Log(log)
{
    // Only for its effect: the factory's first creation makes sure the ICU
    // data is set up and throws FatalError when it is missing.
    qrn::hmi::i18n::converter::ConverterFactory::getInstance();
}

StringDecoderICU::~StringDecoderICU() = default;

// Returns an empty string for null or empty input and when every conversion fails.
std::string StringDecoderICU::decode(const char* bytes, uint32_t length)
{
    // Held through detection and conversion, so a language change on another thread cannot swap
    // the default or the table halfway.
    MutexGuard guard(m_Mutex);
    if (bytes == nullptr || length == 0) {
        return std::string();
    }
    // Has to come before detection: the tables take 200 from a UTF-8 match, so the detector's path
    // would choose another charset for such text.
    if (isUtf8(bytes, length)) {
        return std::string(bytes, length);
    }
    std::string out;
    // A UTF-16 byte-order mark is unambiguous; the detector would score it
    // 100, but the Western tables' bonus lets ISO-8859-1 beat it.
    if (hasUtf16ByteOrderMark(bytes, length) && convertToUtf8(bytes, length, "UTF-16", out)) {
        return out;
    }
    std::string charset = detectCharset(bytes, length);
    if (convertToUtf8(bytes, length, charset.c_str(), out)) {
        return out;
    }
    // The chosen name is mapped and the default is not. In Korea "windows-949" differs from
    // "EUC-KR", so a failed first attempt is followed by one under the unmapped name.
    if (charset != m_DefaultCharset && convertToUtf8(bytes, length, m_DefaultCharset.c_str(), out)) {
        return out;
    }
    if (convertToUtf8(bytes, length, kFallbackCharset, out)) {
        return out;
    }
    return std::string();
}

void StringDecoderICU::setLanguage(const std::string& language)
{
    MutexGuard guard(m_Mutex);
    selectLanguageDefaults(language);
    onLanguageChanged();
}

// Hook without effect here. setLanguage calls it after the new settings are in place and while
// m_Mutex is still held.
void StringDecoderICU::onLanguageChanged() {}

// Checks the byte structure in one pass: a lead byte sets how many continuation bytes must follow.
// Plain ASCII passes, so it never reaches the detector.
bool StringDecoderICU::isUtf8(const char* bytes, uint32_t length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    // A leading UTF-8 marker settles the answer at once; decode returns the bytes with the marker
    // still in front.
    if (length == 0 || (length >= 4 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)) {
        return true;
    }
    uint32_t pending = 0;  // continuation bytes still due
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char c = p[i];
        if (pending > 0) {
            // Continuation bytes have the form 10xxxxxx. In windows-1252 text "é" is E9, which
            // asks for two of them, so a following letter ends the check here.
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            --pending;
            continue;
        }
        if (c < 0x80) {
            continue;
        }
        // The 0 only stands in at the end of the input; the tests below check the length again
        // before they judge it.
        unsigned char next = i + 1 < length ? p[i + 1] : 0;
        if ((c & 0xE0) == 0xC0) {
            if ((c & 0x1E) == 0) {
                return false;  // C0, C1: overlong
            }
            pending = 1;
        } else if ((c & 0xF0) == 0xE0) {
            // After E0 the next byte must be A0 or higher; E0 80 80 would be an overlong form of a
            // shorter sequence.
            if (c == 0xE0 && i + 1 < length && (next & 0x20) == 0) {
                return false;
            }
            pending = 2;
        } else if ((c & 0xF8) == 0xF0) {
            // After F0 the next byte must be 90 or higher, for the same reason: F0 80 80 80 is
            // overlong.
            if (c == 0xF0 && i + 1 < length && (next & 0x30) == 0) {
                return false;
            }
            pending = 3;
        } else {
            return false;
        }
    }
    // A sequence cut off by the end of the input makes the text invalid, so a tag truncated inside
    // a character goes to detection.
    return pending == 0;
}

// UTF-16 consists of two-byte units, so an odd length rules it out even when the first two bytes
// look like a marker.
bool StringDecoderICU::hasUtf16ByteOrderMark(const char* bytes, uint32_t length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    return length >= 2 && length % 2 == 0 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
}

// Charsets without a row get 0 and compete with their bare confidence.
int32_t StringDecoderICU::bonusOf(const std::string& name) const
{
    for (const Candidate* row = m_Candidates; row->bonus != 0; ++row) {
        if (equalsString(name, row->name)) {
            return row->bonus;
        }
    }
    return 0;
}

// The default holds its place with the minimum confidence as its score, and each match must beat
// the best so far. On equal sums the earlier match stays. For example, in Greece ISO-8859-1 at 50
// + 40 = 90 loses to ISO-8859-7 at 35 + 60 = 95.
std::string StringDecoderICU::chooseCharset(const std::vector<Match>& matches, int32_t* score) const
{
    std::string best = m_DefaultCharset;
    int32_t bestScore = m_MinimumConfidence;
    for (const Match& match : matches) {
        int32_t sum = match.confidence + bonusOf(match.name);
        if (sum > bestScore) {
            best = match.name;
            bestScore = sum;
        }
    }
    // When no match wins, the score reported is the minimum confidence itself.
    if (score != nullptr) {
        *score = bestScore;
    }
    // Mapping comes last because the bonus rows use the detector's names; the default is mapped
    // here as well.
    return mapName(best);
}

// Any ICU error and a missing result lead to the default charset, so the caller always gets a name
// to try.
std::string StringDecoderICU::detectCharset(const char* bytes, uint32_t length)
{
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&error));
    const UCharsetMatch** found = nullptr;
    int32_t count = 0;
    if (U_SUCCESS(error)) {
        // The detector refers to the caller's bytes instead of copying them, so they must stay
        // valid until detectAll is done.
        ucsdet_setText(detector.get(), bytes, static_cast<int32_t>(length), &error);
    }
    if (U_SUCCESS(error)) {
        found = ucsdet_detectAll(detector.get(), &count, &error);
    }
    // Takes the error by reference, so the log shows its value at the time of the call, and
    // returns the default unmapped.
    auto failed = [this, &error]() {
        if (m_Log != nullptr) {
            m_Log->logLevel(4, "StringDecoderICU: Error determining charset, using default: %s. error: %i",
                            m_DefaultCharset.c_str(), static_cast<int>(error));
        }
        return m_DefaultCharset;
    };
    if (U_FAILURE(error) || found == nullptr) {
        return failed();
    }
    // The matches belong to the detector and end with it; copying them also lets chooseCharset
    // work without ICU objects.
    std::vector<Match> matches;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = ucsdet_getName(found[i], &error);
        int32_t confidence = ucsdet_getConfidence(found[i], &error);
        if (U_FAILURE(error) || name == nullptr) {
            return failed();
        }
        matches.push_back(Match{name, confidence});
    }
    int32_t score = 0;
    std::string charset = chooseCharset(matches, &score);
    if (charset != m_DefaultCharset && m_Log != nullptr) {
        m_Log->log("StringDecoderICU: charset: %s, qual: %d, l: %d", charset.c_str(), static_cast<int>(score),
                   static_cast<int>(length));
    }
    return charset;
}

// Writes `out` only on success, so decode can pass the same string to one attempt after another.
// Bytes the charset does not define are normally replaced by ICU instead of failing, so a wrong
// charset usually still converts.
bool StringDecoderICU::convertToUtf8(const char* bytes, uint32_t length, const char* charset, std::string& out)
{
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> source(ucnv_open(charset, &error));
    if (U_FAILURE(error)) {
        if (m_Log != nullptr) {
            m_Log->logLevel(4, "StringDecoderICU: error during open of converter string %.*s. Charset: %s, error: %i.",
                            static_cast<int>(length), bytes, charset, static_cast<int>(error));
        }
        return false;
    }
    std::unique_ptr<UConverter, ConverterCloser> target(ucnv_open("utf-8", &error));
    if (U_FAILURE(error)) {
        if (m_Log != nullptr) {
            m_Log->logLevel(4, "StringDecoderICU: error during open of utf-8 converter for string, Charset: %s, error: %i.",
                            charset, static_cast<int>(error));
        }
        return false;
    }
    // The output is sized to the input: no code page gives more than four
    // UTF-8 bytes per input byte; a converter that still overflows gets a
    // buffer twice as large.
    size_t capacity = static_cast<size_t>(length) * 4 + 16;
    // For 10 input bytes the three attempts have room for 56, 112 and 224 bytes.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string buffer(capacity, '\0');
        char* to = &buffer[0];
        const char* from = bytes;
        // ICU calls do nothing when entered with a failure code, so the overflow of the last
        // attempt must be cleared.
        error = U_ZERO_ERROR;
        // Each attempt starts from the first byte: `from` is set back and the reset flag clears
        // both converters. The flush flag marks the input as complete, which ICU requires when no
        // pivot buffer is given.
        ucnv_convertEx(target.get(), source.get(), &to, to + capacity, &from, bytes + length, nullptr, nullptr,
                       nullptr, nullptr, true, true, &error);
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            capacity *= 2;
            continue;
        }
        if (U_FAILURE(error)) {
            break;
        }
        // Cuts the unused zero bytes off; `to` stands just behind the last byte written.
        buffer.resize(static_cast<size_t>(to - buffer.data()));
        out.swap(buffer);
        return true;
    }
    if (m_Log != nullptr) {
        m_Log->logLevel(4, "StringDecoderICU: error during converting string %.*s. Charset: %s, error: %i.",
                        static_cast<int>(length), bytes, charset, static_cast<int>(error));
    }
    return false;
}

void StringDecoderICU::selectLanguageDefaults(const std::string& language)
{
    // Takes the country from a form like "de_DE": characters 3 and 4 give "DE". A shorter text
    // gives an empty country, which no group matches.
    std::string country = language.size() >= 5 ? language.substr(3, 2) : std::string();
    // Reset first because the branch for unknown countries does not set it; otherwise the 90 of a
    // Baltic language would remain.
    m_MinimumConfidence = kDefaultConfidence;
    const CountryGroup* selected = nullptr;
    for (const CountryGroup& group : kCountryGroups) {
        if (isCountryOf(group, country)) {
            selected = &group;
            break;
        }
    }
    if (selected != nullptr) {
        m_DefaultCharset = selected->defaultCharset;
        m_MinimumConfidence = selected->minimumConfidence;
        m_Candidates = selected->table;
    } else {
        m_DefaultCharset = kFallbackCharset;
        m_Candidates = kUtf8Only;
        if (m_Log != nullptr) {
            m_Log->logLevel(4, "StringDecoderICU: Language code %s not recognized, using windows-1252 as default encoding.",
                            country.c_str());
        }
    }
    if (m_Log != nullptr) {
        m_Log->log("StringDecoderICU: language code used is: %s, default encoding: %s", country.c_str(),
                   m_DefaultCharset.c_str());
    }
}

bool StringDecoderICU::equalsString(const std::string& text, const char* characters)
{
    return std::strcmp(text.c_str(), characters) == 0;
}

// Names without an entry are returned unchanged, so the result can always be handed to ucnv_open.
std::string StringDecoderICU::mapName(const std::string& detected)
{
    for (const auto& entry : kNameMap) {
        if (equalsString(detected, entry.detected)) {
            return entry.converter;
        }
    }
    return detected;
}

// Collects names from the tables themselves, so new rows in kNameMap or kCountryGroups are
// included without a change here. A name may occur more than once.
std::vector<std::string> StringDecoderICU::converterNames()
{
    std::vector<std::string> names{kFallbackCharset, "utf-8"};
    const Candidate* tables[] = {kChina, kWestern};  // together they hold every candidate
    for (const Candidate* table : tables) {
        for (const Candidate* row = table; row->bonus != 0; ++row) {
            names.push_back(mapName(row->name));
        }
    }
    for (const CountryGroup& group : kCountryGroups) {
        // Both forms are needed: chooseCharset returns the mapped default, while decode's second
        // attempt opens the unmapped one.
        names.push_back(group.defaultCharset);
        names.push_back(mapName(group.defaultCharset));
    }
    for (const auto& entry : kNameMap) {
        names.push_back(entry.converter);
    }
    return names;
}

}}}}
