// Decoder of tag texts whose encoding the tag does not declare. Every tag
// reader turns such bytes into UTF-8 through this interface; the ICU-based
// implementation detects the code page and follows the user's language.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace demux {

class StringDecoder {
public:
    virtual ~StringDecoder() {}

    // The bytes (not NUL-terminated, of any single- or multi-byte encoding)
    // as UTF-8.
    virtual std::string decode(const char* bytes, uint32_t length) = 0;
    // The user's locale, such as "en_US"; implementations call
    // onLanguageChanged at its end.
    virtual void setLanguage(const std::string& locale) = 0;
    virtual void onLanguageChanged() = 0;
};

}}}
