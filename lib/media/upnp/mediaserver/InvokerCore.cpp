/*
 * Turns a service's static table into soap objects and runs the service's actions through one
 * proxy. The lists are filled in table order, so a table index is also a list index. A call by
 * name finds the action, checks and sets its in-arguments, goes through the proxy and then pairs
 * the out-argument names with their values.
 */
#include "lib/media/upnp/mediaserver/InvokerCore.h"

#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/Invocation.h"

namespace qrn { namespace media { namespace upnp { namespace mediaserver {

InvokerCore::InvokerCore(http::JobHandler& client, const std::string& serviceType, const URL& controlUrl,
                         const StubTable& table)
    : m_Proxy(client, serviceType, controlUrl)
{
    // Variables come first, because the arguments below refer to them by index.
    for (uint32_t i = 0; i < table.variableCount; ++i) {
        const StubVariable& v = table.variables[i];
        m_Variables.append(new soap::Variable(v.name, v.dataType, v.sendEvents));
    }
    for (uint32_t i = 0; i < table.actionCount; ++i) {
        const StubAction& a = table.actions[i];
        soap::Function* function = m_Actions.append(new soap::NullFunction(a.name));
        for (uint32_t k = 0; k < a.argumentCount; ++k) {
            const StubArgument& argument = a.arguments[k];
            function->addArgument(argument.name, m_Variables[argument.variable], argument.direction);
        }
    }
}

InvokerCore::~InvokerCore()
{
    // Members are destroyed in reverse order, the proxy last, so without this explicit close the
    // lists would go while a call could still read them.
    m_Proxy.close();
    m_Variables.clear();
    m_Actions.clear();
}

std::vector<std::pair<std::string, std::string>> InvokerCore::invokeByName(
    const std::string& actionName, const std::map<std::string, std::string>& inArguments)
{
    const soap::Function* function = nullptr;
    for (const soap::Function* candidate : m_Actions) {
        if (candidate->getName() == actionName) {
            function = candidate;
        }
    }
    if (function == nullptr) {
        throw soap::Fault(soap::Fault::INVALID_ACTION);
    }
    soap::Invocation invocation(*function);
    for (const auto& argument : inArguments) {
        uint32_t index = 0;
        // An out-argument's name given as input is refused like an unknown one. In-arguments that
        // the caller leaves out are not reported here.
        if (!invocation.findIndex(argument.first, index)
            || function->getArguments()[index].direction != soap::Function::In) {
            throw soap::Fault(soap::Fault::INVALID_ARGS.code, "no in-argument " + argument.first);
        }
        invocation.set(index, argument.second);
    }
    // Names are taken before the call: nothing of the tables is read after it.
    std::vector<std::pair<std::string, std::string>> out;
    // Runs parallel to out: for the directions in, out, in, out it holds 1 and 3.
    std::vector<uint32_t> indexes;
    const auto& arguments = function->getArguments();
    for (uint32_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i].direction != soap::Function::In) {
            out.emplace_back(arguments[i].name, std::string());
            indexes.push_back(i);
        }
    }
    m_Proxy.invoke(invocation);
    for (size_t k = 0; k < out.size(); ++k) {
        out[k].second = invocation.get(indexes[k]);
    }
    return out;
}

}}}}
