// Reads a UPnP service description (SCPD) into a new Service: one Variable
// per state variable, one Function per action made by the given factory,
// and the arguments linked to their related variables once the whole
// document is read. Lenient: unknown parts are skipped, incomplete or
// repeated entries dropped with a log line, and a service is always
// returned. The network source reads remote renderers' descriptions with it.
#pragma once

#include <string>
#include <vector>

#include "common/logging/Logger.h"
#include "common/types/BufferDescriptor.h"

namespace qrn { namespace media { namespace upnp {

namespace xml { class NamespaceReader; }

namespace soap {

class Function;
class FunctionFactory;
class Service;

class ServiceParser {
public:
    ServiceParser(const std::string& serviceType, const std::string& serviceId, FunctionFactory* pFactory);

    // A new service owned by the caller, never null.
    Service* parse(qrn::common::types::BufferDescriptor<const char> document);

    struct PendingArgument {
        Function* m_pFunction;
        std::string name;
        std::string relatedStateVariable;
        int32_t direction;
    };

private:
    void readScpd(xml::NamespaceReader& reader, Service& service);
    void readStateVariable(xml::NamespaceReader& reader, Service& service);
    void readAllowedValues(xml::NamespaceReader& reader, class Variable& variable);
    void readAllowedRange(xml::NamespaceReader& reader, class Variable& variable);
    void readAction(xml::NamespaceReader& reader, Service& service);
    void readArgumentList(xml::NamespaceReader& reader, std::vector<PendingArgument>& arguments);
    void readArgument(xml::NamespaceReader& reader, std::vector<PendingArgument>& arguments);
    void linkArguments(Service& service);

    std::vector<PendingArgument> m_Pending;
    std::string m_ServiceType;
    std::string m_ServiceId;
    FunctionFactory* m_pFactory;
    qrn::common::logging::Logger m_Logger;
};

}

}}}
