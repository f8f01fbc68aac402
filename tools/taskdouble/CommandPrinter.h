// Prints a device command the way the protocol tables name it: the id, the
// command's name and its arguments in order ("10 c_SetLanguage \"en_US\""),
// integers in decimal, strings in double quotes, blobs and whatever follows
// the known arguments in hex. The task double and the appcore tool show what
// reaches a task with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qrn { namespace tools {

class CommandPrinter {
public:
    static std::string print(const uint8_t* data, size_t size);
    // Lower-case hex, two digits a byte, no separators.
    static std::string hex(const uint8_t* data, size_t size);
    // The command's name, "?" for an id the protocol does not have.
    static const char* name(int32_t id);
};

}}
