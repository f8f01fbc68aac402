// The renderer's AVTransport:3 service as the UPnP stack sees it: the 41
// state variables and 15 actions in the order of its service description,
// each action a nested Function that converts the SOAP arguments and calls
// the AVTransport interface. AVTransportImpl owns it, keeps the transport's
// state in its variables through the accessors below, and watches the
// LastChange list; the device serves it under "/avt".
//
// The accessors take the variables' own lock, so the HTTP server thread,
// the network task thread and the GENA notifier may use them at once.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/network/services/AVTransport.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

class AVTransportService : public qrn::media::upnp::soap::Service {
public:
    static const char* const TYPE;
    static const char* const ID;

    // The state variables the transport keeps, in declaration order; the
    // first 19 are the ones LastChange carries.
    enum StateVariable {
        TransportState,
        TransportStatus,
        CurrentMediaCategory,
        PlaybackStorageMedium,
        RecordStorageMedium,
        PossiblePlaybackStorageMedia,
        PossibleRecordStorageMedia,
        CurrentPlayMode,
        TransportPlaySpeed,
        RecordMediumWriteStatus,
        CurrentRecordQualityMode,
        PossibleRecordQualityModes,
        NumberOfTracks,
        CurrentTrack,
        CurrentTrackDuration,
        CurrentMediaDuration,
        CurrentTrackMetaData,
        CurrentTrackURI,
        AVTransportURI,
        AVTransportURIMetaData,
        NextAVTransportURI,
        NextAVTransportURIMetaData,
        RelativeTimePosition,
        AbsoluteTimePosition,
        RelativeCounterPosition,
        AbsoluteCounterPosition,
        LastChange,
        STATE_VARIABLE_COUNT
    };
    static constexpr int LAST_CHANGE_VARIABLES = AVTransportURI + 1;

    explicit AVTransportService(AVTransport* transport);

    void set(StateVariable which, const std::string& value) { m_Variables[which]->setValue(value); }
    std::string get(StateVariable which) const { return m_Variables[which]->getValue(); }
    // NumberOfTracks, CurrentTrack and AbsoluteCounterPosition.
    void setNumber(StateVariable which, uint32_t value);
    uint32_t getNumber(StateVariable which) const;
    // RelativeCounterPosition.
    void setSignedNumber(StateVariable which, int32_t value);
    int32_t getSignedNumber(StateVariable which) const;

    qrn::media::upnp::soap::Variable* variable(StateVariable which) const { return m_Variables[which]; }
    static const char* nameOf(StateVariable which);

private:
    class SetAVTransportURI;
    class GetMediaInfo;
    class GetMediaInfo_Ext;
    class GetTransportInfo;
    class GetPositionInfo;
    class GetDeviceCapabilities;
    class GetTransportSettings;
    class Stop;
    class Play;
    class Pause;
    class Seek;
    class Next;
    class Previous;
    class SetStaticPlaylist;
    class GetPlaylistInfo;

    void declareVariables();
    void declareActions(AVTransport* transport);

    qrn::media::upnp::soap::Variable* m_Variables[STATE_VARIABLE_COUNT];
};

}}}}}
