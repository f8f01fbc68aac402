// The process's table of named objects (inside of the IPC layer). Each entry
// holds a reference to its object. Names that are not local-only are also
// offered to other processes by the name server.
#pragma once

#include <map>
#include <string>

#include "common/ipc/Kernel.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class Registry {
public:
    static Registry& instance();

    // Lock held.
    bool add(const std::string& name, Core* core);
    bool remove(const std::string& name);
    Core* find(const std::string& name) const;
    // After fork: the child's names are the parent's objects; forget them
    // without touching the objects, so that the child reaches the parent's
    // names through their sockets.
    void forgetAll();

private:
    Registry() = default;
    std::map<std::string, Core*>* m_Names = new std::map<std::string, Core*>;
};

}}}}
