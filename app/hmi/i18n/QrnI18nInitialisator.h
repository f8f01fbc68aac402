// Set-up of ICU's data for the language services (collation, converters,
// locale data). The process start-up calls initICUData once, before logging
// exists; the converter factory and the sort locale call checkI18nData before
// they create their process-wide objects, so that a missing set-up shows as a
// FatalError wherever the services are used.
//
// A directory counts as holding the data when it carries ICU's data package
// of the linked ICU version (for example "icudt72l.dat") and ICU then
// initialises with that directory as its data directory. Directories tried,
// in order: the working directory "." and "/qrn/etc/i18n" (below QRN_ROOT).
#pragma once

#include <string>
#include <vector>

namespace qrn { namespace hmi { namespace i18n {

class QrnI18nInitialisator {
public:
    static bool isInitialised();
    static void setInitialised(bool initialised);
};

// Finds the data directory and initialises ICU with it. True when ICU is set
// up; once it has succeeded, later calls return true at once. On failure it
// writes "ICU data was not found!" to standard error.
bool initICUData();

// Returns when the data is set up; otherwise logs "I18n data was not found!"
// at level 5 on "qrn::hmi::i18n::converter" and throws FatalError with it.
void checkI18nData();

// The data directories in the order they are tried.
std::vector<std::string> i18nDataDirectories();

// True when the directory holds ICU's data package of the linked version.
bool holdsIcuDataPackage(const std::string& directory);

// The file name of that package ("icudt72l.dat" for ICU 72, little endian).
std::string icuDataPackageName();

}}}
