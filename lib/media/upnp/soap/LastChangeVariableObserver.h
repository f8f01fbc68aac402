// Folds the changes of several state variables into the one evented variable
// LastChange of the UPnP AV service templates: its value is an XML document
// listing the watched variables with their values, grouped by instance
// element. The network source creates one for its AVTransport service; the
// Notifier owns it from then on and asks it for the documents it sends.
#pragma once

#include <string>
#include <vector>

#include "common/props/Uncopyable.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

class Notifier;
class Service;

class LastChangeVariableObserver : public VariableObserver, private qrn::common::props::Uncopyable {
public:
    // Makes the observer of `carrier` and hands it to the notifier, filed
    // under `owner`; returns it so that variables can be added.
    static LastChangeVariableObserver* create(Variable* carrier, Notifier* notifier, Service* owner,
                                              const std::string& root);
    // Detaches itself from every watched variable and from the carrier.
    ~LastChangeVariableObserver() override;

    // Watches `variable`, written as element text (or in `attribute` of an
    // empty element), at root level or inside the `instance` element.
    LastChangeVariableObserver* addVariable(const std::string& name, Variable* variable);
    LastChangeVariableObserver* addVariable(const std::string& name, const std::string& attribute, Variable* variable);
    LastChangeVariableObserver* addVariable(const std::string& instance, const std::string& name,
                                            const std::string& attribute, Variable* variable);
    // Instance element, element text form.
    LastChangeVariableObserver* addInstanceVariable(const std::string& instance, const std::string& name,
                                                    Variable* variable);

    std::string getVariableName() override;
    // The document; `complete` lists every variable, otherwise only those
    // changed since last asked (asking clears their changed flags).
    std::string getEventValue(bool complete) override;
    qrn::common::system::Mutex& getMutex() override;
    void variableChanged(Variable& variable) override;

private:
    struct Entry {
        bool hasInstance;
        bool isAttribute;
        Variable* variable;
        std::string instance;
        std::string name;
        std::string attribute;
    };

    LastChangeVariableObserver(Variable* carrier, Notifier* notifier, const std::string& root);
    LastChangeVariableObserver* add(Entry entry);

    Variable* m_Carrier;
    Notifier* m_Notifier;
    std::string m_Root;
    std::vector<Entry> m_Entries;
};

}}}}
