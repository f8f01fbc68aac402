// The renderer's ConnectionManager: fixed answers about the one implicit
// connection and the sink protocol-info list of the audio formats the stream
// decoder plays over HTTP GET. Owns its service object, which the
// MediaRenderer device serves; nothing changes its values after construction.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/network/services/ConnectionManager.h"
#include "app/media/network/services/ConnectionManagerService.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class ConnectionManagerImpl : public services::ConnectionManager {
public:
    static const char* const SINK_PROTOCOL_INFO;
    static const char* const FEATURE_LIST;

    ConnectionManagerImpl();
    ConnectionManagerImpl(const ConnectionManagerImpl&) = delete;
    ConnectionManagerImpl& operator=(const ConnectionManagerImpl&) = delete;

    services::ConnectionManagerService& getService() { return m_Service; }

    void getProtocolInfo(std::string& source, std::string& sink) override;
    std::string getCurrentConnectionIDs() override;
    void getCurrentConnectionInfo(int32_t connectionId, int32_t& rcsId, int32_t& avTransportId,
                                  std::string& protocolInfo, std::string& peerConnectionManager,
                                  int32_t& peerConnectionId, std::string& direction, std::string& status) override;
    std::string getFeatureList() override;

private:
    services::ConnectionManagerService m_Service;
};

}}}}
