// The actions of the renderer's ConnectionManager service as the service
// object calls them; ConnectionManagerImpl answers them. Called on the HTTP
// server thread.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

class ConnectionManager {
public:
    virtual ~ConnectionManager() {}

    virtual void getProtocolInfo(std::string& source, std::string& sink) = 0;
    virtual std::string getCurrentConnectionIDs() = 0;
    virtual void getCurrentConnectionInfo(int32_t connectionId, int32_t& rcsId, int32_t& avTransportId,
                                          std::string& protocolInfo, std::string& peerConnectionManager,
                                          int32_t& peerConnectionId, std::string& direction,
                                          std::string& status) = 0;
    virtual std::string getFeatureList() = 0;
};

}}}}}
