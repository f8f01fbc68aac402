// Initialises the logging manager from one section of an INI file: every
// entry of the section is a logger description (logger name = description,
// in the form LoggingManager's header gives). Lives beside the INI reader
// because the logging manager itself does not read files.
#pragma once

#include <string>

#include "common/logging/LogManagerConfiguration.h"

namespace qrn { namespace common { namespace ini {

class LoggingSection {
public:
    // Reads the section's descriptions into `configuration`; false with
    // `error` set when the file cannot be read, is ill-formed or has no such
    // section.
    static bool read(const std::string& path, const std::string& section,
                     logging::LogManagerConfiguration& configuration, std::string& error);
    // Reads the section and hands it to the logging manager. A file that
    // cannot be used is logged (level 5) and the configuration in force
    // stays; returns whether the new one was taken.
    static bool init(const std::string& path, const std::string& section);
};

}}}
