/*
 * Turns the command line into an options object in one pass: a control argument sets a name, and
 * each other argument must equal a table entry, whose bit is added. Parsing stops at the first
 * argument matching neither, and what was read before it stays set.
 */
#include "app/media/process/RuntimeOptions.h"

#include <cstring>

namespace qrn { namespace halden2 { namespace media { namespace process {

namespace {

const char CONTROL_PREFIX[] = "-control=";

struct Flag {
    const char* text;
    uint32_t bit;
};

const Flag FLAGS[] = {
    {"-clear_lsm", RuntimeOptions::CLEAR_LSM}, {"-npe", RuntimeOptions::NO_PLAY_ERRORS},
    {"-nt", RuntimeOptions::NO_TEMPERATURE},   {"-ethupnp", RuntimeOptions::ETHERNET_UPNP},
    {"-allapps", RuntimeOptions::ALL_APPS},
};

}

bool RuntimeOptions::parse(int argc, const char* const* argv, std::string& bad)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, CONTROL_PREFIX, sizeof CONTROL_PREFIX - 1) == 0) {
            hasControl = true;
            // sizeof counts the terminating zero, so the prefix is 10 - 1 = 9 characters:
            // "-control=abc" leaves "abc".
            controlName = arg + sizeof CONTROL_PREFIX - 1;
            continue;
        }
        bool known = false;
        for (const Flag& flag : FLAGS) {
            if (std::strcmp(arg, flag.text) == 0) {
                bits |= flag.bit;
                known = true;
                break;
            }
        }
        if (!known) {
            bad = arg;
            return false;
        }
    }
    return true;
}

}}}}
