// Process-wide factory of character-set converters by code-page number.
// Created on first use and only once the ICU data is set up, so asking for it
// is also how other modules make sure the language data is there (the
// tag-text decoder does so when it is built).
#pragma once

#include <cstdint>
#include <string>

#include "app/hmi/i18n/converter/CodePage.h"
#include "app/hmi/i18n/converter/Converter.h"
#include "common/props/Uncopyable.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace hmi { namespace i18n { namespace converter {

class ConverterFactory : private qrn::common::props::Uncopyable {
public:
    typedef qrn::common::types::SmartPtr<Converter> ConverterRef;

    // Throws FatalError "I18n data was not found!" while the ICU data is not
    // set up; the next call checks again.
    static ConverterFactory* getInstance();
    static void destroyInstance();

    // ICU's name of the code page; empty for numbers outside the table.
    static std::string getConverterName(uint32_t codePage);

    // An opened converter; throws FatalError "ICU data file was not found!"
    // when ICU cannot open the code page's converter.
    ConverterRef createConverter(uint32_t codePage);

private:
    ConverterFactory() = default;
};

}}}}
