/*
 * Looks up a service's variables and actions by name, switches their hidden flag, and assembles
 * the SCPD text from the pieces each of them writes. Lookups and output both walk the owning lists
 * in the order of adding.
 */
#include "lib/media/upnp/soap/Service.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

namespace {

template <typename T>
T* findByName(const OwningList<T>& list, const std::string& name)
{
    for (T* item : list) {
        if (item->getName() == name) {
            return item;
        }
    }
    return nullptr;
}

}

Service::~Service()
{
    // Clearing by hand fixes the order here, so it does not depend on how the two members are
    // declared.
    m_Variables.clear();
    m_Functions.clear();
}

Variable* Service::findVariable(const std::string& name) const { return findByName(m_Variables, name); }
Function* Service::findFunction(const std::string& name) const { return findByName(m_Functions, name); }

Variable* Service::setVariableHidden(const std::string& name, bool hidden)
{
    // An unknown name changes nothing and gives null, so the caller can tell.
    Variable* variable = findVariable(name);
    if (variable != nullptr) {
        variable->setHidden(hidden);
    }
    return variable;
}

Function* Service::setFunctionHidden(const std::string& name, bool hidden)
{
    Function* function = findFunction(name);
    if (function != nullptr) {
        function->setHidden(hidden);
    }
    return function;
}

std::string Service::getDescription() const
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\n"
                       " <specVersion>\n  <major>1</major>\n  <minor>0</minor>\n </specVersion>\n"
                       " <actionList>\n";
    // Hidden actions are asked for their text too; nothing is filtered at this level.
    for (const Function* function : m_Functions) {
        text += function->getDescription();
    }
    text += " </actionList>\n <serviceStateTable>\n";
    for (const Variable* variable : m_Variables) {
        text += variable->getDescription();
    }
    text += " </serviceStateTable>\n</scpd>\n";
    return text;
}

}}}}
