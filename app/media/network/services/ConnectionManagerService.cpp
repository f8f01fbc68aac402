/*
 * Turns each SOAP call on the service into one call of the ConnectionManager and puts the answers
 * back into the invocation. The constructor creates the variables first, because the actions take
 * pointers to them and bind them to argument names. The order of an action's addArgument calls
 * fixes the indexes its invoke uses, so the two must change together. The actions share one
 * manager through plain pointers, so it has to outlive the last call.
 */
#include "app/media/network/services/ConnectionManagerService.h"

#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/Values.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

using qrn::media::upnp::soap::Function;
using qrn::media::upnp::soap::Invocation;
using qrn::media::upnp::soap::Variable;
using qrn::media::upnp::soap::i4ToString;
using qrn::media::upnp::soap::parseI4;

const char* const ConnectionManagerService::TYPE = "urn:schemas-upnp-org:service:ConnectionManager:3";
const char* const ConnectionManagerService::ID = "urn:upnp-org:serviceId:ConnectionManager";

class ConnectionManagerService::GetProtocolInfo : public Function {
public:
    GetProtocolInfo(ConnectionManager& manager, Variable* source, Variable* sink)
        : Function("GetProtocolInfo"), m_Manager(&manager)
    {
        addArgument("Source", source, Out);
        addArgument("Sink", sink, Out);
    }
    void invoke(Invocation& invocation) override
    {
        // The manager fills both strings by reference, straight in slots 0 (Source) and 1 (Sink),
        // so no set call follows.
        m_Manager->getProtocolInfo(invocation.get(0), invocation.get(1));
    }

private:
    ConnectionManager* m_Manager;
};

class ConnectionManagerService::GetCurrentConnectionIDs : public Function {
public:
    GetCurrentConnectionIDs(ConnectionManager& manager, Variable* ids)
        : Function("GetCurrentConnectionIDs"), m_Manager(&manager)
    {
        addArgument("ConnectionIDs", ids, Out);
    }
    // The list is asked of the manager at each call; the bound variable describes the argument,
    // and its stored value is not read here.
    void invoke(Invocation& invocation) override { invocation.set(0, m_Manager->getCurrentConnectionIDs()); }

private:
    ConnectionManager* m_Manager;
};

// One input and seven outputs: the manager writes the four strings in place, while the three
// numbers pass through locals because the slots hold text.
class ConnectionManagerService::GetCurrentConnectionInfo : public Function {
public:
    // The argument-type variables in the order of the service's table.
    struct Types {
        Variable* status;
        Variable* manager;
        Variable* direction;
        Variable* protocolInfo;
        Variable* connectionId;
        Variable* avTransportId;
        Variable* rcsId;
    };

    // `types` is read only while the arguments are added, so the caller's struct may be a local.
    GetCurrentConnectionInfo(ConnectionManager& manager, const Types& types)
        : Function("GetCurrentConnectionInfo"), m_Manager(&manager)
    {
        addArgument("ConnectionID", types.connectionId, In);
        addArgument("RcsID", types.rcsId, Out);
        addArgument("AVTransportID", types.avTransportId, Out);
        addArgument("ProtocolInfo", types.protocolInfo, Out);
        addArgument("PeerConnectionManager", types.manager, Out);
        // Second use of the connectionId variable: both connection numbers are i4 and differ only
        // by argument name and slot.
        addArgument("PeerConnectionID", types.connectionId, Out);
        addArgument("Direction", types.direction, Out);
        addArgument("Status", types.status, Out);
    }
    void invoke(Invocation& invocation) override
    {
        // A number the manager leaves untouched goes out as 0.
        int32_t rcsId = 0;
        int32_t avTransportId = 0;
        int32_t peerConnectionId = 0;
        m_Manager->getCurrentConnectionInfo(parseI4(invocation.get(0)), rcsId, avTransportId, invocation.get(3),
                                            invocation.get(4), peerConnectionId, invocation.get(6),
                                            invocation.get(7));
        // Slots count from ConnectionID at 0, which puts RcsID at 1, AVTransportID at 2 and
        // PeerConnectionID at 5; an argument inserted ahead of them shifts all three. An exception
        // from the manager skips these lines.
        invocation.set(1, i4ToString(rcsId));
        invocation.set(2, i4ToString(avTransportId));
        invocation.set(5, i4ToString(peerConnectionId));
    }

private:
    ConnectionManager* m_Manager;
};

class ConnectionManagerService::GetFeatureList : public Function {
public:
    GetFeatureList(ConnectionManager& manager, Variable* featureList)
        : Function("GetFeatureList"), m_Manager(&manager)
    {
        addArgument("FeatureList", featureList, Out);
    }
    void invoke(Invocation& invocation) override { invocation.set(0, m_Manager->getFeatureList()); }

private:
    ConnectionManager* m_Manager;
};

ConnectionManagerService::ConnectionManagerService(ConnectionManager& manager) : Service(TYPE, ID)
{
    // The last argument is true for the variables whose changes are evented.
    m_SourceProtocolInfo = addNewVariable(new Variable("SourceProtocolInfo", "string", true));
    m_SinkProtocolInfo = addNewVariable(new Variable("SinkProtocolInfo", "string", true));
    m_CurrentConnectionIDs = addNewVariable(new Variable("CurrentConnectionIDs", "string", true));
    m_FeatureList = addNewVariable(new Variable("FeatureList", "string", false));
    // Filled by field name, so moving a line below changes the order of the variables in the
    // service, not which argument uses which variable.
    GetCurrentConnectionInfo::Types types;
    types.status = addNewVariable(new Variable("A_ARG_TYPE_ConnectionStatus", "string", false));
    types.manager = addNewVariable(new Variable("A_ARG_TYPE_ConnectionManager", "string", false));
    types.direction = addNewVariable(new Variable("A_ARG_TYPE_Direction", "string", false));
    types.protocolInfo = addNewVariable(new Variable("A_ARG_TYPE_ProtocolInfo", "string", false));
    types.connectionId = addNewVariable(new Variable("A_ARG_TYPE_ConnectionID", "i4", false));
    types.avTransportId = addNewVariable(new Variable("A_ARG_TYPE_AVTransportID", "i4", false));
    types.rcsId = addNewVariable(new Variable("A_ARG_TYPE_RcsID", "i4", false));

    addNewFunction(new GetProtocolInfo(manager, m_SourceProtocolInfo, m_SinkProtocolInfo));
    addNewFunction(new GetCurrentConnectionIDs(manager, m_CurrentConnectionIDs));
    addNewFunction(new GetCurrentConnectionInfo(manager, types));
    addNewFunction(new GetFeatureList(manager, m_FeatureList));
}

}}}}}
