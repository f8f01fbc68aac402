/*
 * Maps each name to one object, taking a kernel reference when it is added and dropping it on
 * removal.
 */
#include "common/ipc/Registry.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

Registry& Registry::instance()
{
    static Registry* r = new Registry;
    return *r;
}

bool Registry::add(const std::string& name, Core* core)
{
    // A name already taken keeps its object, and no reference is added.
    if (!m_Names->emplace(name, core).second) {
        return false;
    }
    Kernel::addRef(core);
    return true;
}

bool Registry::remove(const std::string& name)
{
    auto it = m_Names->find(name);
    if (it == m_Names->end()) {
        return false;
    }
    Core* core = it->second;
    m_Names->erase(it);
    Kernel::dropRef(core);
    return true;
}

// The pointer is borrowed: no reference is taken for the caller.
Core* Registry::find(const std::string& name) const
{
    auto it = m_Names->find(name);
    return it == m_Names->end() ? nullptr : it->second;
}

void Registry::forgetAll()
{
    // The old table is left as it is: its objects belong to the parent.
    m_Names = new std::map<std::string, Core*>;
}

}}}}
