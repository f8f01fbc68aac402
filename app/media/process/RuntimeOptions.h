// The media process's command line: the run-time option bits that start-up
// hands to the application (and logs), and the name of the lifecycle
// manager's object. main reads it before anything else is made, so that a bad
// argument ends the process with nothing registered.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace process {

struct RuntimeOptions {
    static constexpr uint32_t CLEAR_LSM = 1;
    static constexpr uint32_t NO_PLAY_ERRORS = 2;
    static constexpr uint32_t NO_TEMPERATURE = 4;
    static constexpr uint32_t ETHERNET_UPNP = 8;
    static constexpr uint32_t ALL_APPS = 16;

    uint32_t bits = 0;
    // "-control=NAME"; the last one counts, an empty name counts too.
    bool hasControl = false;
    std::string controlName;

    // Reads argv[1..]; false on the first argument that is no option, which
    // is left in `bad`.
    bool parse(int argc, const char* const* argv, std::string& bad);
};

}}}}
