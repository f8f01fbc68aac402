// Turns tag and CD-Text bytes of an undeclared code page into UTF-8. Valid
// UTF-8 passes unchanged; anything else goes to ICU's charset detector, whose
// candidates get bonuses by the unit's country (from the language setting),
// and is converted with ICU; when that fails the country's default charset and
// finally "windows-1252" are tried. The decoder thread, the CD task and the
// file-system player's tag reader each own one and hand it to the tag readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/system/Mutex.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/demux/StringDecoder.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class StringDecoderICU : public qrn::media::demux::StringDecoder {
public:
    // One row of a candidate table: a detected charset and the bonus added to
    // its confidence. A table ends with a row of bonus 0.
    struct Candidate {
        char name[16];
        int32_t bonus;
    };

    // One match of the detector, in the detector's order.
    struct Match {
        std::string name;
        int32_t confidence;
    };

    // `log` receives the decoder's log lines; not owned, may be null. Throws
    // FatalError "I18n data was not found!" when the ICU data is not set up.
    explicit StringDecoderICU(qrn::media::common::Loggable* log);
    ~StringDecoderICU() override;

    std::string decode(const char* bytes, uint32_t length) override;
    void setLanguage(const std::string& language) override;
    void onLanguageChanged() override;

    const std::string& getDefaultCharset() const { return m_DefaultCharset; }
    int32_t getMinimumConfidence() const { return m_MinimumConfidence; }

    // The charset chosen among the detector's matches under the current
    // language: the default unless a match's confidence plus its bonus
    // exceeds the minimum confidence; mapped to its converter name.
    std::string chooseCharset(const std::vector<Match>& matches, int32_t* score = nullptr) const;

    // Every converter name this decoder may hand to ICU.
    static std::vector<std::string> converterNames();

private:
    static bool isUtf8(const char* bytes, uint32_t length);
    static bool hasUtf16ByteOrderMark(const char* bytes, uint32_t length);
    std::string detectCharset(const char* bytes, uint32_t length);
    bool convertToUtf8(const char* bytes, uint32_t length, const char* charset, std::string& out);
    void selectLanguageDefaults(const std::string& language);
    static bool equalsString(const std::string& text, const char* characters);
    static std::string mapName(const std::string& detected);
    int32_t bonusOf(const std::string& name) const;

    std::string m_DefaultCharset;
    int32_t m_MinimumConfidence;
    const Candidate* m_Candidates;
    qrn::common::system::Mutex m_Mutex;
    qrn::media::common::Loggable* m_Log;
};

}}}}
