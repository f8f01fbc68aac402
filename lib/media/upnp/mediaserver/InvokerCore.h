// What the four client stubs share: the service proxy and the stub's own
// tables of actions (NullFunctions, descriptions only) and state variables,
// built from the static table of its service. The generated invokers hold
// one and run every operation through it; tools run any action by name.
// Destroying it cancels a running call first, so that the call's job never
// reads a deleted action.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/OwningList.h"
#include "lib/media/upnp/soap/ServiceProxy.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace media { namespace upnp {

namespace http { class JobHandler; }

namespace mediaserver {

struct StubVariable {
    const char* name;
    const char* dataType;
    bool sendEvents;
};

struct StubArgument {
    const char* name;
    uint32_t variable;   // index into the variable table
    int32_t direction;
};

struct StubAction {
    const char* name;
    const StubArgument* arguments;
    uint32_t argumentCount;
};

struct StubTable {
    const StubVariable* variables;
    uint32_t variableCount;
    const StubAction* actions;
    uint32_t actionCount;
};

class InvokerCore {
public:
    InvokerCore(http::JobHandler& client, const std::string& serviceType, const URL& controlUrl,
                const StubTable& table);
    InvokerCore(const InvokerCore&) = delete;
    InvokerCore& operator=(const InvokerCore&) = delete;
    ~InvokerCore();

    const soap::Function& action(uint32_t index) const { return *m_Actions[index]; }
    void invoke(soap::Invocation& invocation) { m_Proxy.invoke(invocation); }
    soap::ServiceProxy& proxy() { return m_Proxy; }

    // Runs the named action with in-arguments by name and returns the
    // out-arguments in table order; unknown names throw Fault 401 or 402.
    std::vector<std::pair<std::string, std::string>> invokeByName(
        const std::string& actionName, const std::map<std::string, std::string>& inArguments);

    const soap::OwningList<soap::Function>& getActions() const { return m_Actions; }
    const soap::OwningList<soap::Variable>& getVariables() const { return m_Variables; }

private:
    soap::ServiceProxy m_Proxy;
    soap::OwningList<soap::Function> m_Actions;
    soap::OwningList<soap::Variable> m_Variables;
};

}

}}}
