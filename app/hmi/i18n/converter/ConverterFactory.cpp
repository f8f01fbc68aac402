/*
 * Maps code-page numbers to ICU converter names and makes opened converters from them. The single
 * factory object is kept by I18nInstance, while the name lookup is static and works without it.
 */
#include "app/hmi/i18n/converter/ConverterFactory.h"

#include "app/hmi/i18n/I18nInstance.h"

namespace qrn { namespace hmi { namespace i18n { namespace converter {

namespace {

// Indexed by code-page number. Big5-HKSCS is "ibm-1375_P100-2008" in the ICU
// we link; older ICU releases named the same table "ibm-1375_P100-2007".
const char* const kConverterNames[cp_Count] = {
    "US-ASCII",
    "ibm-1375_P100-2008",
    "ibm-5346_P100-1998",
    "ibm-33722_P12A_P12A-2004_U2",
    "ibm-970_P110_P110-2006_U2",
    "gb18030",
    "ibm-1383_P110-1999",
    "ibm-1386_P100-2001",
    "ibm-1375_P100-2008",
    "ibm-1375_P100-2008",
    "ibm-912_P100-1995",
    "ibm-913_P100-2000",
    "ibm-914_P100-1995",
    "ibm-915_P100-1995",
    "ibm-1089_P100-1995",
    "ibm-4909_P100-1999",
    "ibm-5012_P100-1999",
    "ibm-920_P100-1995",
    "iso-8859_10-1998",
    "iso-8859_11-2001",
    "ibm-901_P100-1999",
    "iso-8859_14-1998",
    "ibm-923_P100-1998",
    "shift-jis",
    "ibm-943_P15A-2003",
    "ibm-943_P130-1999",
    "ibm-5350_P100-1998",
    "utf-8",
};

}

ConverterFactory* ConverterFactory::getInstance()
{
    return I18nInstance<ConverterFactory>::get([] { return new ConverterFactory(); });
}

void ConverterFactory::destroyInstance()
{
    // Pointers obtained from getInstance dangle afterwards; a later getInstance makes a new
    // factory.
    I18nInstance<ConverterFactory>::destroy();
}

std::string ConverterFactory::getConverterName(uint32_t codePage)
{
    // The table has 28 names, so 27 gives "utf-8" and 28 is already outside. Numbers 1, 8 and 9
    // share one ICU table.
    return codePage < cp_Count ? kConverterNames[codePage] : "";
}

ConverterFactory::ConverterRef ConverterFactory::createConverter(uint32_t codePage)
{
    // The reference owns the converter before open can throw, so a failure frees it.
    ConverterRef converter(new Converter(getConverterName(codePage)));
    converter->open();
    return converter;
}

}}}}
