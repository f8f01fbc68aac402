// The actions of the renderer's AVTransport:3 service as one abstract
// interface: AVTransportService's action objects convert the SOAP arguments
// and call it on the HTTP server thread; AVTransportImpl carries them out.
// Out parameters are references the operation fills. Every operation takes
// the InstanceID first; the unit has one transport, so it is not used.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

// AVTransportService's actions keep a plain pointer to the implementation, so it must outlive
// every call they make. String results are written straight into the invocation's argument slots,
// while numeric results go to locals that start at 0 and are converted to text after the call; a
// number left untouched is therefore reported as 0.
class AVTransport {
public:
    virtual ~AVTransport() {}

    // Both texts arrive as the invocation holds them, with no parsing on the way.
    virtual void setAVTransportURI(uint32_t instanceId, const std::string& uri, const std::string& uriMetaData) = 0;
    virtual void getMediaInfo(uint32_t instanceId, uint32_t& nrTracks, std::string& mediaDuration,
                              std::string& currentUri, std::string& currentUriMetaData, std::string& nextUri,
                              std::string& nextUriMetaData, std::string& playMedium, std::string& recordMedium,
                              std::string& writeStatus) = 0;
    // The results of getMediaInfo() with currentType put in front, which moves each of the others
    // one argument further.
    virtual void getMediaInfoExt(uint32_t instanceId, std::string& currentType, uint32_t& nrTracks,
                                 std::string& mediaDuration, std::string& currentUri, std::string& currentUriMetaData,
                                 std::string& nextUri, std::string& nextUriMetaData, std::string& playMedium,
                                 std::string& recordMedium, std::string& writeStatus) = 0;
    virtual void getTransportInfo(uint32_t instanceId, std::string& currentTransportState,
                                  std::string& currentTransportStatus, std::string& currentSpeed) = 0;
    // relCount is signed and absCount unsigned, matching their i4 and ui4 state variables.
    virtual void getPositionInfo(uint32_t instanceId, uint32_t& track, std::string& trackDuration,
                                 std::string& trackMetaData, std::string& trackUri, std::string& relTime,
                                 std::string& absTime, int32_t& relCount, uint32_t& absCount) = 0;
    virtual void getDeviceCapabilities(uint32_t instanceId, std::string& playMedia, std::string& recMedia,
                                       std::string& recQualityModes) = 0;
    virtual void getTransportSettings(uint32_t instanceId, std::string& playMode, std::string& recQualityMode) = 0;
    virtual void stop(uint32_t instanceId) = 0;
    // The speed is handed over as text, so reading it is up to the implementation.
    virtual void play(uint32_t instanceId, const std::string& speed) = 0;
    virtual void pause(uint32_t instanceId) = 0;
    // The meaning of target depends on unit, and both come as unparsed text.
    virtual void seek(uint32_t instanceId, const std::string& unit, const std::string& target) = 0;
    virtual void next(uint32_t instanceId) = 0;
    virtual void previous(uint32_t instanceId) = 0;
    // The three lengths and seamless are already parsed, but the caller does not compare the
    // lengths with each other or with the size of data.
    virtual void setStaticPlaylist(uint32_t instanceId, const std::string& data, uint32_t dataLength,
                                   uint32_t offset, uint32_t totalLength, const std::string& mimeType,
                                   const std::string& extendedType, const std::string& startObj,
                                   const std::string& startGroup, uint8_t seamless) = 0;
    // The one operation that hands back its result as a return value; the action stores it in the
    // out argument.
    virtual std::string getPlaylistInfo(uint32_t instanceId, const std::string& playlistType) = 0;
};

}}}}}
