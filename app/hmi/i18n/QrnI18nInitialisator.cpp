/*
 * Looks for a directory whose ICU data package ICU accepts and records the success in two flags.
 * initICUData is the entry point: it answers from the flags when it can and otherwise tries the
 * directories one after the other under a mutex. checkI18nData only reads the result and never
 * starts a search, so initICUData has to succeed before it.
 */
#include "app/hmi/i18n/QrnI18nInitialisator.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <unicode/putil.h>
#include <unicode/uclean.h>
#include <unicode/utypes.h>

#include "common/errors/FatalError.h"
#include "common/logging/LogLevel.h"
#include "common/logging/Logger.h"
#include "common/system/Mutex.h"
#include "common/utils/Paths.h"

namespace qrn { namespace hmi { namespace i18n {

using qrn::common::system::Mutex;
using qrn::common::system::MutexGuard;

namespace {

// Both flags only ever change from unset to set, after a successful attempt,
// so readers may test them without the lock.
std::atomic<bool> s_Init{false};
std::atomic<unsigned char> s_Found{0};

Mutex& setupMutex()
{
    static Mutex mutex;
    return mutex;
}

// Header of an ICU data file: header size (2 bytes), magic 0xda 0x27, then
// the UDataInfo record whose data format of a common package is "CmnD".
bool hasCommonDataHeader(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char header[16] = {};
    // A missing file and one shorter than 16 bytes both fail here, so the comparison below sees a
    // complete header.
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) {
        return false;
    }
    return header[2] == 0xda && header[3] == 0x27 && std::memcmp(header + 12, "CmnD", 4) == 0;
}

bool tryDirectory(const std::string& directory)
{
    // Takes ICU back to its unloaded state, so that nothing from a directory tried before remains
    // when the next one is set. ICU permits this only while none of its objects are in use.
    u_cleanup();
    if (!holdsIcuDataPackage(directory)) {
        return false;
    }
    u_setDataDirectory(directory.c_str());
    UErrorCode status = U_ZERO_ERROR;
    u_init(&status);
    // A warning counts as failure as well as an error.
    return status == U_ZERO_ERROR;
}

bool attempt()
{
    // The first directory that works ends the search, so a package in the working directory wins
    // over the installed one.
    for (const std::string& directory : i18nDataDirectories()) {
        if (tryDirectory(directory)) {
            return true;
        }
    }
    std::fputs("ICU data was not found!\n", stderr);
    std::fflush(stderr);
    return false;
}

}

bool QrnI18nInitialisator::isInitialised()
{
    return s_Init.load();
}

void QrnI18nInitialisator::setInitialised(bool initialised)
{
    s_Init.store(initialised);
}

std::string icuDataPackageName()
{
    return std::string(U_ICUDATA_NAME) + ".dat";
}

bool holdsIcuDataPackage(const std::string& directory)
{
    return hasCommonDataHeader(directory + "/" + icuDataPackageName());
}

std::vector<std::string> i18nDataDirectories()
{
    return {".", qrn::common::utils::Paths::resolve(qrn::common::utils::Paths::I18N)};
}

bool initICUData()
{
    if (QrnI18nInitialisator::isInitialised()) {
        return true;
    }
    // Reached when s_Init was cleared through setInitialised after a successful search. ICU is
    // still set up then, so only the flag is restored and no second u_cleanup runs.
    if (s_Found.load()) {
        QrnI18nInitialisator::setInitialised(true);
        return true;
    }
    bool result;
    {
        MutexGuard guard(setupMutex());
        // Another thread may have finished the set-up while this one waited for the mutex; a
        // repeated attempt would unload ICU under its users.
        result = s_Found.load() != 0;
        if (!result && attempt()) {
            s_Found.store(1);
            result = true;
        }
    }
    QrnI18nInitialisator::setInitialised(result);
    return result;
}

void checkI18nData()
{
    if (QrnI18nInitialisator::isInitialised()) {
        return;
    }
    static const char* const kMessage = "I18n data was not found!";
    qrn::common::logging::Logger logger("qrn::hmi::i18n::converter");
    logger.at(qrn::common::logging::LogLevel::ERROR) << kMessage;
    throw qrn::common::errors::FatalError(kMessage);
}

}}}
