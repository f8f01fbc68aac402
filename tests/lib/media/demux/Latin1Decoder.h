// The tag-text decoder of the reader tests: every undeclared text is
// ISO-8859-1.
#pragma once

#include <string>

#include "common/charset/Charset.h"
#include "lib/media/demux/StringDecoder.h"

namespace qrn { namespace media { namespace demux { namespace test {

class Latin1Decoder : public StringDecoder {
public:
    std::string decode(const char* bytes, uint32_t length) override
    {
        return qrn::common::charset::latin1ToUtf8(bytes, length);
    }
    void setLanguage(const std::string&) override {}
    void onLanguageChanged() override {}
};

}}}}
