/*
 * Describes the transport service to the SOAP layer and turns each incoming action into one call
 * of the AVTransport interface. The constructor first registers the variables from one table and
 * then the actions, whose constructors look up those variables by name, so this order must stay.
 * An action's arguments are numbered in the order they are declared, and invoke() reads and writes
 * them by that number, so a declaration and its invoke() must be changed together. State values
 * are kept as text in the variables, and the number accessors at the end convert them in both
 * directions.
 */
#include "app/media/network/services/AVTransportService.h"

#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/Values.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

using qrn::media::upnp::soap::Function;
using qrn::media::upnp::soap::Invocation;
using qrn::media::upnp::soap::Variable;
using qrn::media::upnp::soap::i4ToString;
using qrn::media::upnp::soap::parseI4;
using qrn::media::upnp::soap::parseUi1;
using qrn::media::upnp::soap::parseUi4;
using qrn::media::upnp::soap::ui4ToString;

// The constructor passes both texts to the Service base. They are constants initialised at compile
// time, so they can be used even while other static objects are still being constructed.
const char* const AVTransportService::TYPE = "urn:schemas-upnp-org:service:AVTransport:3";
const char* const AVTransportService::ID = "urn:upnp-org:serviceId:AVTransport";

namespace {

// One row of VARIABLES. The position of a row matters as much as its content: StateVariable values
// index the table in nameOf(), and the leading rows fill m_Variables in the same order.
struct Declaration {
    const char* name;
    // The UPnP type name: ui4 and ui1 are unsigned numbers of four and one bytes, i4 is a signed
    // one of four bytes.
    const char* dataType;
    // True only for LastChange; in this service the other variables are not evented themselves.
    bool evented;
};

// The service description's order; the first STATE_VARIABLE_COUNT are the
// transport's state, the rest only type action arguments.
const Declaration VARIABLES[] = {
    {"TransportState", "string", false},
    {"TransportStatus", "string", false},
    {"CurrentMediaCategory", "string", false},
    {"PlaybackStorageMedium", "string", false},
    {"RecordStorageMedium", "string", false},
    {"PossiblePlaybackStorageMedia", "string", false},
    {"PossibleRecordStorageMedia", "string", false},
    {"CurrentPlayMode", "string", false},
    {"TransportPlaySpeed", "string", false},
    {"RecordMediumWriteStatus", "string", false},
    {"CurrentRecordQualityMode", "string", false},
    {"PossibleRecordQualityModes", "string", false},
    {"NumberOfTracks", "ui4", false},
    {"CurrentTrack", "ui4", false},
    {"CurrentTrackDuration", "string", false},
    {"CurrentMediaDuration", "string", false},
    {"CurrentTrackMetaData", "string", false},
    {"CurrentTrackURI", "string", false},
    {"AVTransportURI", "string", false},
    {"AVTransportURIMetaData", "string", false},
    {"NextAVTransportURI", "string", false},
    {"NextAVTransportURIMetaData", "string", false},
    {"RelativeTimePosition", "string", false},
    {"AbsoluteTimePosition", "string", false},
    {"RelativeCounterPosition", "i4", false},
    {"AbsoluteCounterPosition", "ui4", false},
    {"LastChange", "string", true},
    {"A_ARG_TYPE_SeekMode", "string", false},
    {"A_ARG_TYPE_SeekTarget", "string", false},
    {"A_ARG_TYPE_InstanceID", "ui4", false},
    {"A_ARG_TYPE_PlaylistData", "string", false},
    {"A_ARG_TYPE_PlaylistOffset", "ui4", false},
    {"A_ARG_TYPE_PlaylistDataLength", "ui4", false},
    {"A_ARG_TYPE_PlaylistTotalLength", "ui4", false},
    {"A_ARG_TYPE_PlaylistMIMEType", "string", false},
    {"A_ARG_TYPE_PlaylistExtendedType", "string", false},
    {"A_ARG_TYPE_PlaylistType", "string", false},
    {"A_ARG_TYPE_PlaylistInfo", "string", false},
    {"A_ARG_TYPE_PlaylistStartObjID", "string", false},
    {"A_ARG_TYPE_PlaylistStartGroupID", "string", false},
    {"A_ARG_TYPE_X_AVD_Seamless", "ui1", false},
};

// An action of this service: arguments named with their related variable
// by name, and the interface it calls. Argument 0 is always InstanceID.
class Action : public Function {
public:
    // Runs before the body of the derived constructor, which is what makes InstanceID argument 0
    // and puts the first argument of each action at 1. m_Service is set in the initialiser list
    // because in() already needs it here.
    Action(const char* name, AVTransportService& service, AVTransport* transport)
        : Function(name), m_Service(service), m_Transport(transport)
    {
        in("InstanceID", "A_ARG_TYPE_InstanceID");
    }

    // Argument declarations, chained.
    Action& in(const char* name, const char* variable) { return argument(name, variable, In); }
    Action& out(const char* name, const char* variable) { return argument(name, variable, Out); }

protected:
    // The GetMediaInfo out arguments, shared by GetMediaInfo_Ext.
    void mediaInfoArguments()
    {
        // Nine arguments whose order is fixed by the numbers used in both callers. They start at 1
        // in GetMediaInfo and at 2 in GetMediaInfo_Ext, which declares one argument before them.
        out("NrTracks", "NumberOfTracks").out("MediaDuration", "CurrentMediaDuration");
        out("CurrentURI", "AVTransportURI").out("CurrentURIMetaData", "AVTransportURIMetaData");
        out("NextURI", "NextAVTransportURI").out("NextURIMetaData", "NextAVTransportURIMetaData");
        out("PlayMedium", "PlaybackStorageMedium").out("RecordMedium", "RecordStorageMedium");
        out("WriteStatus", "RecordMediumWriteStatus");
    }
    // The argument is text until it is parsed here; the actions pass the number on without looking
    // at it.
    static uint32_t instanceOf(Invocation& invocation) { return parseUi4(invocation.get(0)); }

    // Used while the arguments are being declared, to find their related variables.
    AVTransportService& m_Service;
    // Shared by all actions of the service and not deleted by them.
    AVTransport* m_Transport;

private:
    // Binds the argument to a variable that is already registered, so a name used here must have a
    // row in VARIABLES. Returning the action itself lets declarations be chained, and the order in
    // the chain is the order of the argument numbers.
    Action& argument(const char* name, const char* variable, int32_t direction)
    {
        addArgument(name, m_Service.findVariable(variable), direction);
        return *this;
    }
};

}

class AVTransportService::SetAVTransportURI : public Action {
public:
    SetAVTransportURI(AVTransportService& s, AVTransport* t) : Action("SetAVTransportURI", s, t)
    {
        // These become arguments 1 and 2, as invoke() reads them.
        in("CurrentURI", "AVTransportURI").in("CurrentURIMetaData", "AVTransportURIMetaData");
    }
    void invoke(Invocation& inv) override
    {
        m_Transport->setAVTransportURI(instanceOf(inv), inv.get(1), inv.get(2));
    }
};

class AVTransportService::GetMediaInfo : public Action {
public:
    GetMediaInfo(AVTransportService& s, AVTransport* t) : Action("GetMediaInfo", s, t) { mediaInfoArguments(); }
    void invoke(Invocation& inv) override
    {
        // NrTracks is a number in the interface but text in the invocation, so it takes the way
        // through a local; the string results are filled in place.
        uint32_t tracks = 0;
        const uint32_t instance = instanceOf(inv);
        // Argument 1 is left out here because it is NrTracks, written below; 2 to 9 follow the
        // order of mediaInfoArguments().
        m_Transport->getMediaInfo(instance, tracks, inv.get(2), inv.get(3), inv.get(4), inv.get(5), inv.get(6),
                                  inv.get(7), inv.get(8), inv.get(9));
        inv.get(1) = ui4ToString(tracks);
    }
};

class AVTransportService::GetMediaInfo_Ext : public Action {
public:
    GetMediaInfo_Ext(AVTransportService& s, AVTransport* t) : Action("GetMediaInfo_Ext", s, t)
    {
        // Must stay ahead of the shared arguments: CurrentType takes number 1 and NrTracks moves
        // to 2.
        out("CurrentType", "CurrentMediaCategory");
        mediaInfoArguments();
    }
    void invoke(Invocation& inv) override
    {
        uint32_t tracks = 0;
        const uint32_t instance = instanceOf(inv);
        // The same call shape as in GetMediaInfo with each number one higher, so the last result
        // is argument 10 instead of 9.
        m_Transport->getMediaInfoExt(instance, inv.get(1), tracks, inv.get(3), inv.get(4), inv.get(5), inv.get(6),
                                     inv.get(7), inv.get(8), inv.get(9), inv.get(10));
        inv.get(2) = ui4ToString(tracks);
    }
};

class AVTransportService::GetTransportInfo : public Action {
public:
    GetTransportInfo(AVTransportService& s, AVTransport* t) : Action("GetTransportInfo", s, t)
    {
        out("CurrentTransportState", "TransportState").out("CurrentTransportStatus", "TransportStatus");
        out("CurrentSpeed", "TransportPlaySpeed");
    }
    void invoke(Invocation& inv) override
    {
        m_Transport->getTransportInfo(instanceOf(inv), inv.get(1), inv.get(2), inv.get(3));
    }
};

class AVTransportService::GetPositionInfo : public Action {
public:
    GetPositionInfo(AVTransportService& s, AVTransport* t) : Action("GetPositionInfo", s, t)
    {
        // Numbered 1 to 8 in this order: the track, five texts, then the two counters.
        out("Track", "CurrentTrack").out("TrackDuration", "CurrentTrackDuration");
        out("TrackMetaData", "CurrentTrackMetaData").out("TrackURI", "CurrentTrackURI");
        out("RelTime", "RelativeTimePosition").out("AbsTime", "AbsoluteTimePosition");
        out("RelCount", "RelativeCounterPosition").out("AbsCount", "AbsoluteCounterPosition");
    }
    void invoke(Invocation& inv) override
    {
        // The three numeric results need locals; they start at 0, which is what is reported if the
        // implementation leaves them alone.
        uint32_t track = 0;
        int32_t relCount = 0;
        uint32_t absCount = 0;
        const uint32_t instance = instanceOf(inv);
        m_Transport->getPositionInfo(instance, track, inv.get(2), inv.get(3), inv.get(4), inv.get(5), inv.get(6),
                                     relCount, absCount);
        inv.get(1) = ui4ToString(track);
        // The relative counter is signed and needs the i4 conversion, so that -5 is sent as -5 and
        // not as a large unsigned number.
        inv.get(7) = i4ToString(relCount);
        inv.get(8) = ui4ToString(absCount);
    }
};

class AVTransportService::GetDeviceCapabilities : public Action {
public:
    GetDeviceCapabilities(AVTransportService& s, AVTransport* t) : Action("GetDeviceCapabilities", s, t)
    {
        out("PlayMedia", "PossiblePlaybackStorageMedia").out("RecMedia", "PossibleRecordStorageMedia");
        out("RecQualityModes", "PossibleRecordQualityModes");
    }
    void invoke(Invocation& inv) override
    {
        // The arguments are filled in place, in the order declared above, so nothing is left to
        // convert afterwards.
        m_Transport->getDeviceCapabilities(instanceOf(inv), inv.get(1), inv.get(2), inv.get(3));
    }
};

class AVTransportService::GetTransportSettings : public Action {
public:
    GetTransportSettings(AVTransportService& s, AVTransport* t) : Action("GetTransportSettings", s, t)
    {
        out("PlayMode", "CurrentPlayMode").out("RecQualityMode", "CurrentRecordQualityMode");
    }
    void invoke(Invocation& inv) override { m_Transport->getTransportSettings(instanceOf(inv), inv.get(1), inv.get(2)); }
};

class AVTransportService::Stop : public Action {
public:
    // No declarations of its own: InstanceID from the base class is the only argument.
    Stop(AVTransportService& s, AVTransport* t) : Action("Stop", s, t) {}
    void invoke(Invocation& inv) override { m_Transport->stop(instanceOf(inv)); }
};

class AVTransportService::Play : public Action {
public:
    Play(AVTransportService& s, AVTransport* t) : Action("Play", s, t) { in("Speed", "TransportPlaySpeed"); }
    // The speed stays text; it is not checked or converted before the call.
    void invoke(Invocation& inv) override { m_Transport->play(instanceOf(inv), inv.get(1)); }
};

class AVTransportService::Pause : public Action {
public:
    Pause(AVTransportService& s, AVTransport* t) : Action("Pause", s, t) {}
    void invoke(Invocation& inv) override { m_Transport->pause(instanceOf(inv)); }
};

class AVTransportService::Seek : public Action {
public:
    Seek(AVTransportService& s, AVTransport* t) : Action("Seek", s, t)
    {
        // Unit comes before Target, giving them the numbers 1 and 2 that invoke() passes on as
        // text.
        in("Unit", "A_ARG_TYPE_SeekMode").in("Target", "A_ARG_TYPE_SeekTarget");
    }
    void invoke(Invocation& inv) override { m_Transport->seek(instanceOf(inv), inv.get(1), inv.get(2)); }
};

class AVTransportService::Next : public Action {
public:
    Next(AVTransportService& s, AVTransport* t) : Action("Next", s, t) {}
    void invoke(Invocation& inv) override { m_Transport->next(instanceOf(inv)); }
};

class AVTransportService::Previous : public Action {
public:
    Previous(AVTransportService& s, AVTransport* t) : Action("Previous", s, t) {}
    void invoke(Invocation& inv) override { m_Transport->previous(instanceOf(inv)); }
};

class AVTransportService::SetStaticPlaylist : public Action {
public:
    SetStaticPlaylist(AVTransportService& s, AVTransport* t) : Action("SetStaticPlaylist", s, t)
    {
        // The nine arguments get the numbers 1 to 9 in this order. The numeric ones are 2, 3, 4
        // and 9; moving a line here shifts the numbers that invoke() relies on.
        in("PlaylistData", "A_ARG_TYPE_PlaylistData").in("PlaylistDataLength", "A_ARG_TYPE_PlaylistDataLength");
        in("PlaylistOffset", "A_ARG_TYPE_PlaylistOffset");
        in("PlaylistTotalLength", "A_ARG_TYPE_PlaylistTotalLength");
        in("PlaylistMIMEType", "A_ARG_TYPE_PlaylistMIMEType");
        in("PlaylistExtendedType", "A_ARG_TYPE_PlaylistExtendedType");
        in("PlaylistStartObj", "A_ARG_TYPE_PlaylistStartObjID");
        in("PlaylistStartGroup", "A_ARG_TYPE_PlaylistStartGroupID");
        in("X_AVD_Seamless", "A_ARG_TYPE_X_AVD_Seamless");
    }
    // The numbers are read in argument order, so the first bad one is the
    // one reported.
    void invoke(Invocation& inv) override
    {
        // Separate statements are needed because C++ does not fix the order in which the arguments
        // of one call are evaluated; parsing inside the call below could read them in another
        // order.
        const uint32_t instance = instanceOf(inv);
        const uint32_t dataLength = parseUi4(inv.get(2));
        const uint32_t offset = parseUi4(inv.get(3));
        const uint32_t totalLength = parseUi4(inv.get(4));
        const uint8_t seamless = parseUi1(inv.get(9));
        m_Transport->setStaticPlaylist(instance, inv.get(1), dataLength, offset, totalLength, inv.get(5),
                                       inv.get(6), inv.get(7), inv.get(8), seamless);
    }
};

class AVTransportService::GetPlaylistInfo : public Action {
public:
    GetPlaylistInfo(AVTransportService& s, AVTransport* t) : Action("GetPlaylistInfo", s, t)
    {
        // The in argument is number 1 and the out argument number 2.
        in("PlaylistType", "A_ARG_TYPE_PlaylistType").out("PlaylistInfo", "A_ARG_TYPE_PlaylistInfo");
    }
    void invoke(Invocation& inv) override
    {
        const uint32_t instance = instanceOf(inv);
        // Unlike the other queries, the result is returned and then stored in the out argument.
        inv.get(2) = m_Transport->getPlaylistInfo(instance, inv.get(1));
    }
};

AVTransportService::AVTransportService(AVTransport* transport) : Service(TYPE, ID)
{
    // Iterates by reference to the pointer so that the array itself is cleared; slots hold null
    // until declareVariables() fills them.
    for (Variable*& variable : m_Variables) {
        variable = nullptr;
    }
    // Must come before declareActions(): the constructors of the actions look up their variables
    // by name in this service.
    declareVariables();
    declareActions(transport);
}

void AVTransportService::declareVariables()
{
    int index = 0;
    for (const Declaration& declaration : VARIABLES) {
        // Every row is registered, including those that only type arguments, since the actions
        // must be able to find them.
        Variable* variable = addNewVariable(new Variable(declaration.name, declaration.dataType, declaration.evented));
        // Only the leading rows get a slot for direct access. Once index reaches
        // STATE_VARIABLE_COUNT it stops, and later rows can be reached by name but not through the
        // number accessors.
        if (index < STATE_VARIABLE_COUNT) {
            m_Variables[index++] = variable;
        }
    }
}

// Each action receives this service for its variable lookups and the same transport to call. An
// action class that is not added here is not offered by the service.
void AVTransportService::declareActions(AVTransport* transport)
{
    addNewFunction(new SetAVTransportURI(*this, transport));
    addNewFunction(new GetMediaInfo(*this, transport));
    addNewFunction(new GetMediaInfo_Ext(*this, transport));
    addNewFunction(new GetTransportInfo(*this, transport));
    addNewFunction(new GetPositionInfo(*this, transport));
    addNewFunction(new GetDeviceCapabilities(*this, transport));
    addNewFunction(new GetTransportSettings(*this, transport));
    addNewFunction(new Stop(*this, transport));
    addNewFunction(new Play(*this, transport));
    addNewFunction(new Pause(*this, transport));
    addNewFunction(new Seek(*this, transport));
    addNewFunction(new Next(*this, transport));
    addNewFunction(new Previous(*this, transport));
    addNewFunction(new SetStaticPlaylist(*this, transport));
    addNewFunction(new GetPlaylistInfo(*this, transport));
}

// Stores the value as decimal text, so 12 becomes "12". The index is not checked: which must be
// below STATE_VARIABLE_COUNT, and the variable should be one of the ui4 rows so that getNumber()
// can read it back.
void AVTransportService::setNumber(StateVariable which, uint32_t value)
{
    m_Variables[which]->setValue(ui4ToString(value));
}

// Parses the text anew on each call, so it suits variables that were last set to an unsigned
// number.
uint32_t AVTransportService::getNumber(StateVariable which) const
{
    return parseUi4(m_Variables[which]->getValue());
}

// The signed counterpart, for the i4 row RelativeCounterPosition; a value such as -5 keeps its
// sign in the text.
void AVTransportService::setSignedNumber(StateVariable which, int32_t value)
{
    m_Variables[which]->setValue(i4ToString(value));
}

// Pairs with setSignedNumber(), as the unsigned parser is not meant for negative text.
int32_t AVTransportService::getSignedNumber(StateVariable which) const
{
    return parseI4(m_Variables[which]->getValue());
}

// Reads the row at the position of the enum value, so StateVariable must list its values in table
// order; value 0 gives "TransportState". The returned text is a literal and stays valid for the
// whole run.
const char* AVTransportService::nameOf(StateVariable which)
{
    return VARIABLES[which].name;
}

}}}}}
