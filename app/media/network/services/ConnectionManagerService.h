// The ConnectionManager:3 service of the unit's renderer: its state variables
// and actions in the order of the service description; each action reads its
// arguments and calls the ConnectionManager interface. The implementation owns
// it and the MediaRenderer device serves it beneath "/cm".
#pragma once

#include <string>

#include "app/media/network/services/ConnectionManager.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

class ConnectionManagerService : public qrn::media::upnp::soap::Service {
public:
    static const char* const TYPE;
    static const char* const ID;

    explicit ConnectionManagerService(ConnectionManager& manager);

    void setSourceProtocolInfo(const std::string& value) { m_SourceProtocolInfo->setValue(value); }
    std::string getSourceProtocolInfo() { return m_SourceProtocolInfo->getValue(); }
    void setSinkProtocolInfo(const std::string& value) { m_SinkProtocolInfo->setValue(value); }
    std::string getSinkProtocolInfo() { return m_SinkProtocolInfo->getValue(); }
    void setCurrentConnectionIDs(const std::string& value) { m_CurrentConnectionIDs->setValue(value); }
    std::string getCurrentConnectionIDs() { return m_CurrentConnectionIDs->getValue(); }
    void setFeatureList(const std::string& value) { m_FeatureList->setValue(value); }
    std::string getFeatureList() { return m_FeatureList->getValue(); }

    class GetProtocolInfo;
    class GetCurrentConnectionIDs;
    class GetCurrentConnectionInfo;
    class GetFeatureList;

private:
    qrn::media::upnp::soap::Variable* m_SourceProtocolInfo = nullptr;
    qrn::media::upnp::soap::Variable* m_SinkProtocolInfo = nullptr;
    qrn::media::upnp::soap::Variable* m_CurrentConnectionIDs = nullptr;
    qrn::media::upnp::soap::Variable* m_FeatureList = nullptr;
};

}}}}}
