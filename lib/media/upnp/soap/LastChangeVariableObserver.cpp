/*
 * Gathers many variables into one XML event text that is sent under the name of a carrier
 * variable. It observes each added variable and the carrier; a change to one only tells the
 * notifier that this observer has news, and the text is built when getEventValue is called.
 * Entries and event text are guarded by the notifier's mutex. Output follows the order in which
 * variables were added.
 */
#include "lib/media/upnp/soap/LastChangeVariableObserver.h"

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/soap/Notifier.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

using qrn::common::system::Mutex;
using qrn::common::system::MutexGuard;

namespace {

// "</" and the tag text up to its first blank.
std::string closingTag(const std::string& tag)
{
    // A tag text may carry attributes, which a closing tag must not repeat: "Event a=\"1\"" closes
    // as "</Event>".
    return "</" + tag.substr(0, tag.find(' ')) + ">";
}

}

LastChangeVariableObserver* LastChangeVariableObserver::create(Variable* carrier, Notifier* notifier, Service* owner,
                                                               const std::string& root)
{
    LastChangeVariableObserver* observer = new LastChangeVariableObserver(carrier, notifier, root);
    notifier->addObserver(observer, owner);
    return observer;
}

LastChangeVariableObserver::LastChangeVariableObserver(Variable* carrier, Notifier* notifier, const std::string& root)
    : m_Carrier(carrier), m_Notifier(notifier), m_Root(root)
{
    m_Carrier->setObserver(this);
}

LastChangeVariableObserver::~LastChangeVariableObserver()
{
    // Detaches from the variables so that a later change does not call a deleted object. They and
    // the carrier must therefore still exist here.
    for (Entry& entry : m_Entries) {
        entry.variable->setObserver(nullptr);
    }
    m_Carrier->setObserver(nullptr);
}

LastChangeVariableObserver* LastChangeVariableObserver::addVariable(const std::string& name, Variable* variable)
{
    return add(Entry{false, false, variable, std::string(), name, std::string()});
}

LastChangeVariableObserver* LastChangeVariableObserver::addVariable(const std::string& name,
                                                                    const std::string& attribute, Variable* variable)
{
    return add(Entry{false, true, variable, std::string(), name, attribute});
}

LastChangeVariableObserver* LastChangeVariableObserver::addVariable(const std::string& instance,
                                                                    const std::string& name,
                                                                    const std::string& attribute, Variable* variable)
{
    return add(Entry{true, true, variable, instance, name, attribute});
}

LastChangeVariableObserver* LastChangeVariableObserver::addInstanceVariable(const std::string& instance,
                                                                            const std::string& name,
                                                                            Variable* variable)
{
    return add(Entry{true, false, variable, instance, name, std::string()});
}

LastChangeVariableObserver* LastChangeVariableObserver::add(Entry entry)
{
    MutexGuard guard(getMutex());
    m_Entries.push_back(entry);
    entry.variable->setObserver(this);
    return this;
}

std::string LastChangeVariableObserver::getVariableName()
{
    return m_Carrier->getName();
}

std::string LastChangeVariableObserver::getEventValue(bool complete)
{
    MutexGuard guard(getMutex());
    std::string text = "<" + m_Root + ">";
    // Instance element now open, or null. It points into m_Entries, which add cannot change while
    // the mutex is held.
    const std::string* open = nullptr;
    for (Entry& entry : m_Entries) {
        // A complete event takes every entry and leaves the changed marks alone, so a later
        // partial event still reports those changes. A partial one clears each mark as it reads
        // it.
        if (!complete && !entry.variable->testAndClearChanged()) {
            continue;
        }
        // Only neighbouring entries share an instance element: A, A, B opens two elements, but A,
        // B, A opens three. Add the variables of one instance in succession.
        if (open == nullptr || !entry.hasInstance || *open != entry.instance) {
            if (open != nullptr) {
                text += closingTag(*open);
            }
            open = entry.hasInstance ? &entry.instance : nullptr;
            if (open != nullptr) {
                text += "<" + entry.instance + ">";
            }
        }
        // Only the value is escaped; root, instance, name and attribute must already be valid tag
        // text.
        std::string value = escapeXml(entry.variable->getValue());
        if (entry.isAttribute) {
            text += "<" + entry.name + " " + entry.attribute + "=\"" + value + "\" />";
        } else {
            text += "<" + entry.name + ">" + value + closingTag(entry.name);
        }
    }
    if (open != nullptr) {
        text += closingTag(*open);
    }
    return text + closingTag(m_Root);
}

Mutex& LastChangeVariableObserver::getMutex()
{
    return m_Notifier->getMutex();
}

void LastChangeVariableObserver::variableChanged(Variable&)
{
    // Passes on the observer, not the variable; the changed marks tell getEventValue later which
    // entries to write.
    m_Notifier->notifyChange(this);
}

}}}}
