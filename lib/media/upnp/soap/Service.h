// The in-memory description of one UPnP service: type, id, actions and state
// variables, owned and kept in the order added. The unit's services derive
// from it and the SOAP server serves them; the description parser builds one
// from a remote service's description. getDescription writes its SCPD.
#pragma once

#include <string>

#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/OwningList.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

class Service {
public:
    Service(const std::string& serviceType, const std::string& serviceId)
        : m_ServiceType(serviceType), m_ServiceId(serviceId)
    {
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    // Variables go first, then the actions, each last first.
    virtual ~Service();

    // Take ownership and return the same pointer.
    Function* addNewFunction(Function* p) { return m_Functions.append(p); }
    Variable* addNewVariable(Variable* p) { return m_Variables.append(p); }

    // The first of that exact name, or null.
    Variable* findVariable(const std::string& name) const;
    Function* findFunction(const std::string& name) const;
    Variable* setVariableHidden(const std::string& name, bool hidden);
    Function* setFunctionHidden(const std::string& name, bool hidden);

    const std::string& getServiceType() const { return m_ServiceType; }
    const std::string& getServiceId() const { return m_ServiceId; }
    const OwningList<Function>& getFunctions() const { return m_Functions; }
    const OwningList<Variable>& getVariables() const { return m_Variables; }

    std::string getDescription() const;

private:
    std::string m_ServiceType;
    std::string m_ServiceId;
    OwningList<Function> m_Functions;
    OwningList<Variable> m_Variables;
};

}}}}
