/*
 * Fills a logging configuration from one INI section and hands it to the logging manager. init
 * lets read work on a fresh configuration and passes that on only after success, so a file that
 * fails halfway changes nothing in force.
 */
#include "common/ini/LoggingSection.h"


#include "common/errors/BaseException.h"
#include "common/ini/Document.h"
#include "common/logging/Logger.h"
#include "common/logging/LoggingManager.h"

namespace qrn { namespace common { namespace ini {

bool LoggingSection::read(const std::string& path, const std::string& section,
                          logging::LogManagerConfiguration& configuration, std::string& error)
{
    try {
        // The empty name makes the constructor load nothing, so that tryLoad can do it and give
        // the reason for a failure.
        Document document("", true);
        if (!document.tryLoad(path, error)) {
            return false;
        }
        for (const Section& s : document.getSections()) {
            if (s.getName() != section) {
                continue;
            }
            // Cleared only once the section is found; until then the caller's descriptions stay.
            configuration.clearLoggerDescriptions();
            for (const Entry& entry : s.getEntries()) {
                configuration.setLoggerDescription(entry.getName(), entry.getValue());
            }
            return true;
        }
        error = path + " has no section [" + section + "]";
    } catch (const errors::BaseException& e) {
        // Syntax errors and duplicate sections or keys arrive here as exceptions.
        error = path + ": " + e.what();
    }
    return false;
}

bool LoggingSection::init(const std::string& path, const std::string& section)
{
    types::SmartPtr<logging::LogManagerConfiguration> configuration(new logging::LogManagerConfiguration());
    std::string error;
    if (!read(path, section, *configuration, error)) {
        logging::Logger("qrn.common.logging").at(5) << "logging configuration not changed: " << error;
        return false;
    }
    logging::LoggingManager::getInstance().init(configuration);
    return true;
}

}}}
