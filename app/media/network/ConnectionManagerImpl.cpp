/*
 * Answers the ConnectionManager actions with fixed values. The constructor stores the connection
 * id and both protocol lists in the service object, and the getters for them read from there, so
 * the service's state and the action answers share one source. The connection info and the feature
 * list are constants that bypass the service.
 */
#include "app/media/network/ConnectionManagerImpl.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

const char* const ConnectionManagerImpl::SINK_PROTOCOL_INFO =
    "http-get:*:audio/aac:*,http-get:*:audio/L16:*,http-get:*:audio/mp3:*,http-get:*:audio/mp4:*,"
    "http-get:*:audio/mpeg:*,http-get:*:audio/x-mpeg:*,http-get:*:audio/mpeg3:*,http-get:*:audio/x-mpeg-3:*,"
    "http-get:*:audio/flac:*,http-get:*:audio/x-flac:*,http-get:*:audio/vorbis:*,http-get:*:audio/ogg:*,"
    "http-get:*:audio/x-ms-wma:*,http-get:*:audio/x-wav:*,http-get:*:audio/wav:*";

const char* const ConnectionManagerImpl::FEATURE_LIST =
    "<Features xmlns=\"urn:schemas-upnp-org:av:cm-featureList\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"urn:schemas-upnp-org:av:cm-featureList "
    "http://www.upnp.org/schemas/av/cm-featureList.xsd\"></Features>";

ConnectionManagerImpl::ConnectionManagerImpl() : m_Service(*this)
{
    // By the UPnP convention, a device without PrepareForConnection reports the single id 0 for
    // its implicit connection.
    m_Service.setCurrentConnectionIDs("0");
    m_Service.setSinkProtocolInfo(SINK_PROTOCOL_INFO);
    m_Service.setSourceProtocolInfo("");
}

void ConnectionManagerImpl::getProtocolInfo(std::string& source, std::string& sink)
{
    source = m_Service.getSourceProtocolInfo();
    sink = m_Service.getSinkProtocolInfo();
}

std::string ConnectionManagerImpl::getCurrentConnectionIDs()
{
    return m_Service.getCurrentConnectionIDs();
}

// The renderer has one implicit connection, so every id describes it.
void ConnectionManagerImpl::getCurrentConnectionInfo(int32_t, int32_t& rcsId, int32_t& avTransportId,
                                                     std::string& protocolInfo, std::string& peerConnectionManager,
                                                     int32_t& peerConnectionId, std::string& direction,
                                                     std::string& status)
{
    // Both ids are 0, the instance that goes with the implicit connection.
    rcsId = 0;
    avTransportId = 0;
    // The strings belong to the caller and may hold older text, so they are emptied explicitly.
    protocolInfo.clear();
    peerConnectionManager.clear();
    // In UPnP, -1 says that the peer's connection id is unknown.
    peerConnectionId = -1;
    direction = "Input";
    status = "OK";
}

std::string ConnectionManagerImpl::getFeatureList()
{
    return FEATURE_LIST;
}

}}}}
