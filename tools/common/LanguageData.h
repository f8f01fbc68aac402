// ICU data for the tools that run the language services (the ordering of
// names, the tag-text converters): found in one of the usual places, or an
// empty package made with icupkg below QRN_ROOT. False when neither works.
#pragma once

#include <cstdlib>
#include <exception>
#include <string>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "common/utils/Paths.h"

namespace qrn { namespace tools {

inline bool setUpLanguageData()
{
    if (std::getenv("QRN_ROOT") == nullptr) {
        return qrn::hmi::i18n::initICUData();
    }
    bool found = false;
    for (const std::string& d : qrn::hmi::i18n::i18nDataDirectories()) {
        found = found || qrn::hmi::i18n::holdsIcuDataPackage(d);
    }
    if (!found) {
        const std::string dir = qrn::common::utils::Paths::resolve(qrn::common::utils::Paths::I18N);
        qrn::common::utils::Paths::makeDirectories(dir);
        const std::string command =
            "icupkg -tl new '" + dir + "/" + qrn::hmi::i18n::icuDataPackageName() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return false;
        }
    }
    try {
        return qrn::hmi::i18n::initICUData();
    } catch (const std::exception&) {
        return false;
    }
}

}}
