// The four client stubs: their tables against the service templates' action
// and variable lists (names, order, arguments), and the typed operations
// against a scripted peer: what goes out, how answers come back, and which
// fault a bad answer gives.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <gtest/gtest.h>

#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/mediaserver/AVTransport3Invoker.h"
#include "lib/media/upnp/mediaserver/ConnectionManager3Invoker.h"
#include "lib/media/upnp/mediaserver/ContentDirectory4Invoker.h"
#include "lib/media/upnp/mediaserver/RenderingControl3Invoker.h"
#include "lib/media/upnp/soap/Fault.h"
#include "tests/lib/media/upnp/http/ScriptedServer.h"

namespace qrn { namespace media { namespace upnp { namespace mediaserver {
namespace {

using soap::Fault;
using test::ScriptedServer;

// The templates' lists: state variables in order, and each action as
// "Name: in(related)... -> out(related)...".
const char* const kContentDirectory4Variables[] = {
    "SearchCapabilities", "SortCapabilities", "SortExtensionCapabilities", "SystemUpdateID", "ServiceResetToken",
    "FeatureList", "PermissionsInfo", "DeviceMode", "DeviceModeStatus", "A_ARG_TYPE_ObjectID", "A_ARG_TYPE_Result",
    "A_ARG_TYPE_SearchCriteria", "A_ARG_TYPE_BrowseFlag", "A_ARG_TYPE_Filter", "A_ARG_TYPE_SortCriteria",
    "A_ARG_TYPE_Index", "A_ARG_TYPE_Count", "A_ARG_TYPE_UpdateID", "A_ARG_TYPE_TransferID",
    "A_ARG_TYPE_TransferStatus", "A_ARG_TYPE_TransferLength", "A_ARG_TYPE_TransferTotal", "A_ARG_TYPE_TagValueList",
    "A_ARG_TYPE_URI", "A_ARG_TYPE_CDSView", "A_ARG_TYPE_QueryRequest", "A_ARG_TYPE_QueryResult",
    "A_ARG_TYPE_FFQCapabilities", "A_ARG_TYPE_DeviceModeRequest", "A_ARG_TYPE_CPID", "A_ARG_TYPE_DeviceModeID",
};
// Each entry must match, byte for byte, the text expectTables builds. Every argument brings its
// own leading space, so an action without inputs reads "Name: -> Out(Var)" and one without outputs
// ends in "->" with no space after it. The name in parentheses is the argument's related state
// variable, which often differs from the argument's name, as in Id(SystemUpdateID).
const char* const kContentDirectory4Actions[] = {
    "GetSearchCapabilities: -> SearchCaps(SearchCapabilities)",
    "GetSortCapabilities: -> SortCaps(SortCapabilities)",
    "GetSortExtensionCapabilities: -> SortExtensionCaps(SortExtensionCapabilities)",
    "GetFeatureList: -> FeatureList(FeatureList)",
    "GetSystemUpdateID: -> Id(SystemUpdateID)",
    "GetServiceResetToken: -> ResetToken(ServiceResetToken)",
    "Browse: ObjectID(A_ARG_TYPE_ObjectID) BrowseFlag(A_ARG_TYPE_BrowseFlag) Filter(A_ARG_TYPE_Filter) StartingIndex(A_ARG_TYPE_Index) RequestedCount(A_ARG_TYPE_Count) SortCriteria(A_ARG_TYPE_SortCriteria) -> Result(A_ARG_TYPE_Result) NumberReturned(A_ARG_TYPE_Count) TotalMatches(A_ARG_TYPE_Count) UpdateID(A_ARG_TYPE_UpdateID)",
    "Search: ContainerID(A_ARG_TYPE_ObjectID) SearchCriteria(A_ARG_TYPE_SearchCriteria) Filter(A_ARG_TYPE_Filter) StartingIndex(A_ARG_TYPE_Index) RequestedCount(A_ARG_TYPE_Count) SortCriteria(A_ARG_TYPE_SortCriteria) -> Result(A_ARG_TYPE_Result) NumberReturned(A_ARG_TYPE_Count) TotalMatches(A_ARG_TYPE_Count) UpdateID(A_ARG_TYPE_UpdateID)",
    "CreateObject: ContainerID(A_ARG_TYPE_ObjectID) Elements(A_ARG_TYPE_Result) -> ObjectID(A_ARG_TYPE_ObjectID) Result(A_ARG_TYPE_Result)",
    "DestroyObject: ObjectID(A_ARG_TYPE_ObjectID) ->",
    "UpdateObject: ObjectID(A_ARG_TYPE_ObjectID) CurrentTagValue(A_ARG_TYPE_TagValueList) NewTagValue(A_ARG_TYPE_TagValueList) ->",
    "MoveObject: ObjectID(A_ARG_TYPE_ObjectID) NewParentID(A_ARG_TYPE_ObjectID) -> NewObjectID(A_ARG_TYPE_ObjectID)",
    "ImportResource: SourceURI(A_ARG_TYPE_URI) DestinationURI(A_ARG_TYPE_URI) -> TransferID(A_ARG_TYPE_TransferID)",
    "ExportResource: SourceURI(A_ARG_TYPE_URI) DestinationURI(A_ARG_TYPE_URI) -> TransferID(A_ARG_TYPE_TransferID)",
    "DeleteResource: ResourceURI(A_ARG_TYPE_URI) ->",
    "StopTransferResource: TransferID(A_ARG_TYPE_TransferID) ->",
    "GetTransferProgress: TransferID(A_ARG_TYPE_TransferID) -> TransferStatus(A_ARG_TYPE_TransferStatus) TransferLength(A_ARG_TYPE_TransferLength) TransferTotal(A_ARG_TYPE_TransferTotal)",
    "CreateReference: ContainerID(A_ARG_TYPE_ObjectID) ObjectID(A_ARG_TYPE_ObjectID) -> NewID(A_ARG_TYPE_ObjectID)",
    "FreeFormQuery: ContainerID(A_ARG_TYPE_ObjectID) CDSView(A_ARG_TYPE_CDSView) QueryRequest(A_ARG_TYPE_QueryRequest) -> QueryResult(A_ARG_TYPE_QueryResult) UpdateID(A_ARG_TYPE_UpdateID)",
    "GetFreeFormQueryCapabilities: -> FFQCapabilities(A_ARG_TYPE_FFQCapabilities)",
    "GetPermissionsInfo: -> PermissionsInfo(PermissionsInfo)",
    "RequestDeviceMode: CPID(A_ARG_TYPE_CPID) DeviceModeRequest(A_ARG_TYPE_DeviceModeRequest) -> DeviceModeID(A_ARG_TYPE_DeviceModeID) DeviceModeStatus(DeviceModeStatus)",
    "GetDeviceMode: -> DeviceMode(DeviceMode)",
    "GetDeviceModeStatus: -> DeviceModeStatus(DeviceModeStatus)",
    "CancelDeviceMode: DeviceModeID(A_ARG_TYPE_DeviceModeID) ->",
    "ExtendDeviceMode: DeviceModeID(A_ARG_TYPE_DeviceModeID) DeviceModeRequest(A_ARG_TYPE_DeviceModeRequest) -> DeviceModeStatus(DeviceModeStatus)",
};

// The position counts as well as the name: expectTables compares entry i with the stub's variable
// i, and the array's length with the stub's count. A new variable therefore has to go in at the
// same place here and in the stub.
const char* const kConnectionManager3Variables[] = {
    "SourceProtocolInfo", "SinkProtocolInfo", "CurrentConnectionIDs", "FeatureList", "A_ARG_TYPE_ConnectionStatus",
    "A_ARG_TYPE_ConnectionManager", "A_ARG_TYPE_Direction", "A_ARG_TYPE_ProtocolInfo", "A_ARG_TYPE_ConnectionID",
    "A_ARG_TYPE_AVTransportID", "A_ARG_TYPE_RcsID", "A_ARG_TYPE_ItemInfoFilter", "A_ARG_TYPE_Result",
    "A_ARG_TYPE_RenderingInfoList",
};
// The order of outputs is set for each action on its own. PrepareForConnection gives AVTransportID
// before RcsID, while GetCurrentConnectionInfo gives RcsID first, so an entry can't be copied from
// its neighbour.
const char* const kConnectionManager3Actions[] = {
    "GetProtocolInfo: -> Source(SourceProtocolInfo) Sink(SinkProtocolInfo)",
    "PrepareForConnection: RemoteProtocolInfo(A_ARG_TYPE_ProtocolInfo) PeerConnectionManager(A_ARG_TYPE_ConnectionManager) PeerConnectionID(A_ARG_TYPE_ConnectionID) Direction(A_ARG_TYPE_Direction) -> ConnectionID(A_ARG_TYPE_ConnectionID) AVTransportID(A_ARG_TYPE_AVTransportID) RcsID(A_ARG_TYPE_RcsID)",
    "ConnectionComplete: ConnectionID(A_ARG_TYPE_ConnectionID) ->",
    "GetCurrentConnectionIDs: -> ConnectionIDs(CurrentConnectionIDs)",
    "GetCurrentConnectionInfo: ConnectionID(A_ARG_TYPE_ConnectionID) -> RcsID(A_ARG_TYPE_RcsID) AVTransportID(A_ARG_TYPE_AVTransportID) ProtocolInfo(A_ARG_TYPE_ProtocolInfo) PeerConnectionManager(A_ARG_TYPE_ConnectionManager) PeerConnectionID(A_ARG_TYPE_ConnectionID) Direction(A_ARG_TYPE_Direction) Status(A_ARG_TYPE_ConnectionStatus)",
    "GetRendererItemInfo: ItemInfoFilter(A_ARG_TYPE_ItemInfoFilter) ItemMetadataList(A_ARG_TYPE_Result) -> ItemRenderingInfoList(A_ARG_TYPE_RenderingInfoList)",
    "GetFeatureList: -> FeatureList(FeatureList)",
};

// Holds both the variables that describe the transport and the A_ARG_TYPE_ ones that give an
// argument its type. The action entries below refer to these names in their parentheses.
const char* const kAVTransport3Variables[] = {
    "TransportState", "TransportStatus", "CurrentMediaCategory", "PlaybackStorageMedium", "RecordStorageMedium",
    "PossiblePlaybackStorageMedia", "PossibleRecordStorageMedia", "CurrentPlayMode", "TransportPlaySpeed",
    "RecordMediumWriteStatus", "CurrentRecordQualityMode", "PossibleRecordQualityModes", "NumberOfTracks",
    "CurrentTrack", "CurrentTrackDuration", "CurrentMediaDuration", "CurrentTrackMetaData", "CurrentTrackURI",
    "AVTransportURI", "AVTransportURIMetaData", "NextAVTransportURI", "NextAVTransportURIMetaData",
    "RelativeTimePosition", "AbsoluteTimePosition", "RelativeCounterPosition", "AbsoluteCounterPosition",
    "CurrentTransportActions", "DRMState", "SyncOffset", "A_ARG_TYPE_SeekMode", "A_ARG_TYPE_SeekTarget",
    "A_ARG_TYPE_InstanceID", "A_ARG_TYPE_DeviceUDN", "A_ARG_TYPE_ServiceType", "A_ARG_TYPE_ServiceID",
    "A_ARG_TYPE_StateVariableValuePairs", "A_ARG_TYPE_StateVariableList", "A_ARG_TYPE_SyncOffsetAdj",
    "A_ARG_TYPE_PresentationTime", "A_ARG_TYPE_ClockId", "A_ARG_TYPE_PlaylistData", "A_ARG_TYPE_PlaylistOffset",
    "A_ARG_TYPE_PlaylistDataLength", "A_ARG_TYPE_PlaylistTotalLength", "A_ARG_TYPE_PlaylistMIMEType",
    "A_ARG_TYPE_PlaylistExtendedType", "A_ARG_TYPE_PlaylistStep", "A_ARG_TYPE_PlaylistType",
    "A_ARG_TYPE_PlaylistInfo", "A_ARG_TYPE_PlaylistStartObjID", "A_ARG_TYPE_PlaylistStartGroupID",
};
// Many arguments are named differently from their variable: SetAVTransportURI takes CurrentURI,
// which is tied to AVTransportURI. GetMediaInfo_Ext repeats the outputs of GetMediaInfo with
// CurrentType put in front, so a change to one of the two entries usually concerns the other.
const char* const kAVTransport3Actions[] = {
    "SetAVTransportURI: InstanceID(A_ARG_TYPE_InstanceID) CurrentURI(AVTransportURI) CurrentURIMetaData(AVTransportURIMetaData) ->",
    "SetNextAVTransportURI: InstanceID(A_ARG_TYPE_InstanceID) NextURI(NextAVTransportURI) NextURIMetaData(NextAVTransportURIMetaData) ->",
    "GetMediaInfo: InstanceID(A_ARG_TYPE_InstanceID) -> NrTracks(NumberOfTracks) MediaDuration(CurrentMediaDuration) CurrentURI(AVTransportURI) CurrentURIMetaData(AVTransportURIMetaData) NextURI(NextAVTransportURI) NextURIMetaData(NextAVTransportURIMetaData) PlayMedium(PlaybackStorageMedium) RecordMedium(RecordStorageMedium) WriteStatus(RecordMediumWriteStatus)",
    "GetMediaInfo_Ext: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentType(CurrentMediaCategory) NrTracks(NumberOfTracks) MediaDuration(CurrentMediaDuration) CurrentURI(AVTransportURI) CurrentURIMetaData(AVTransportURIMetaData) NextURI(NextAVTransportURI) NextURIMetaData(NextAVTransportURIMetaData) PlayMedium(PlaybackStorageMedium) RecordMedium(RecordStorageMedium) WriteStatus(RecordMediumWriteStatus)",
    "GetTransportInfo: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentTransportState(TransportState) CurrentTransportStatus(TransportStatus) CurrentSpeed(TransportPlaySpeed)",
    "GetPositionInfo: InstanceID(A_ARG_TYPE_InstanceID) -> Track(CurrentTrack) TrackDuration(CurrentTrackDuration) TrackMetaData(CurrentTrackMetaData) TrackURI(CurrentTrackURI) RelTime(RelativeTimePosition) AbsTime(AbsoluteTimePosition) RelCount(RelativeCounterPosition) AbsCount(AbsoluteCounterPosition)",
    "GetDeviceCapabilities: InstanceID(A_ARG_TYPE_InstanceID) -> PlayMedia(PossiblePlaybackStorageMedia) RecMedia(PossibleRecordStorageMedia) RecQualityModes(PossibleRecordQualityModes)",
    "GetTransportSettings: InstanceID(A_ARG_TYPE_InstanceID) -> PlayMode(CurrentPlayMode) RecQualityMode(CurrentRecordQualityMode)",
    "Stop: InstanceID(A_ARG_TYPE_InstanceID) ->",
    "Play: InstanceID(A_ARG_TYPE_InstanceID) Speed(TransportPlaySpeed) ->",
    "Pause: InstanceID(A_ARG_TYPE_InstanceID) ->",
    "Record: InstanceID(A_ARG_TYPE_InstanceID) ->",
    "Seek: InstanceID(A_ARG_TYPE_InstanceID) Unit(A_ARG_TYPE_SeekMode) Target(A_ARG_TYPE_SeekTarget) ->",
    "Next: InstanceID(A_ARG_TYPE_InstanceID) ->",
    "Previous: InstanceID(A_ARG_TYPE_InstanceID) ->",
    "SetPlayMode: InstanceID(A_ARG_TYPE_InstanceID) NewPlayMode(CurrentPlayMode) ->",
    "SetRecordQualityMode: InstanceID(A_ARG_TYPE_InstanceID) NewRecordQualityMode(CurrentRecordQualityMode) ->",
    "GetCurrentTransportActions: InstanceID(A_ARG_TYPE_InstanceID) -> Actions(CurrentTransportActions)",
    "GetDRMState: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentDRMState(DRMState)",
    "GetStateVariables: InstanceID(A_ARG_TYPE_InstanceID) StateVariableList(A_ARG_TYPE_StateVariableList) -> StateVariableValuePairs(A_ARG_TYPE_StateVariableValuePairs)",
    "SetStateVariables: InstanceID(A_ARG_TYPE_InstanceID) AVTransportUDN(A_ARG_TYPE_DeviceUDN) ServiceType(A_ARG_TYPE_ServiceType) ServiceId(A_ARG_TYPE_ServiceID) StateVariableValuePairs(A_ARG_TYPE_StateVariableValuePairs) -> StateVariableList(A_ARG_TYPE_StateVariableList)",
    "AdjustSyncOffset: InstanceID(A_ARG_TYPE_InstanceID) Adjustment(A_ARG_TYPE_SyncOffsetAdj) ->",
    "GetSyncOffset: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentSyncOffset(SyncOffset)",
    "SetSyncOffset: InstanceID(A_ARG_TYPE_InstanceID) NewSyncOffset(SyncOffset) ->",
    "SyncPlay: InstanceID(A_ARG_TYPE_InstanceID) Speed(TransportPlaySpeed) ReferencePositionUnits(A_ARG_TYPE_SeekMode) ReferencePosition(A_ARG_TYPE_SeekTarget) ReferencePresentationTime(A_ARG_TYPE_PresentationTime) ReferenceClockId(A_ARG_TYPE_ClockId) ->",
    "SyncPause: InstanceID(A_ARG_TYPE_InstanceID) PauseTime(A_ARG_TYPE_PresentationTime) ReferenceClockId(A_ARG_TYPE_ClockId) ->",
    "SyncStop: InstanceID(A_ARG_TYPE_InstanceID) StopTime(A_ARG_TYPE_PresentationTime) ReferenceClockId(A_ARG_TYPE_ClockId) ->",
    "SetStaticPlaylist: InstanceID(A_ARG_TYPE_InstanceID) PlaylistData(A_ARG_TYPE_PlaylistData) PlaylistDataLength(A_ARG_TYPE_PlaylistDataLength) PlaylistOffset(A_ARG_TYPE_PlaylistOffset) PlaylistTotalLength(A_ARG_TYPE_PlaylistTotalLength) PlaylistMIMEType(A_ARG_TYPE_PlaylistMIMEType) PlaylistExtendedType(A_ARG_TYPE_PlaylistExtendedType) PlaylistStartObj(A_ARG_TYPE_PlaylistStartObjID) PlaylistStartGroup(A_ARG_TYPE_PlaylistStartGroupID) ->",
    "SetStreamingPlaylist: InstanceID(A_ARG_TYPE_InstanceID) PlaylistData(A_ARG_TYPE_PlaylistData) PlaylistDataLength(A_ARG_TYPE_PlaylistDataLength) PlaylistMIMEType(A_ARG_TYPE_PlaylistMIMEType) PlaylistExtendedType(A_ARG_TYPE_PlaylistExtendedType) PlaylistStep(A_ARG_TYPE_PlaylistStep) ->",
    "GetPlaylistInfo: InstanceID(A_ARG_TYPE_InstanceID) PlaylistType(A_ARG_TYPE_PlaylistType) -> PlaylistInfo(A_ARG_TYPE_PlaylistInfo)",
};

// TablesFollowTheServiceTemplates also reaches into this order by number: index 15, counted from
// 0, is VolumeDB. Inserting a name before it moves that index.
const char* const kRenderingControl3Variables[] = {
    "PresetNameList", "Brightness", "Contrast", "Sharpness", "RedVideoGain", "GreenVideoGain", "BlueVideoGain",
    "RedVideoBlackLevel", "GreenVideoBlackLevel", "BlueVideoBlackLevel", "ColorTemperature", "HorizontalKeystone",
    "VerticalKeystone", "Mute", "Volume", "VolumeDB", "Loudness", "AllowedTransformSettings", "TransformSettings",
    "AllowedDefaultTransformSettings", "DefaultTransformSettings", "A_ARG_TYPE_Channel", "A_ARG_TYPE_InstanceID",
    "A_ARG_TYPE_PresetName", "A_ARG_TYPE_DeviceUDN", "A_ARG_TYPE_ServiceType", "A_ARG_TYPE_ServiceID",
    "A_ARG_TYPE_StateVariableValuePairs", "A_ARG_TYPE_StateVariableList",
};
// GetVolume and GetVolumeDB both return an argument called CurrentVolume; just the related
// variable, Volume or VolumeDB, tells the two apart. The last four actions take no InstanceID,
// which RenderingControlConvertsSixteenBitValues checks in a real request for one of them.
const char* const kRenderingControl3Actions[] = {
    "ListPresets: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentPresetNameList(PresetNameList)",
    "SelectPreset: InstanceID(A_ARG_TYPE_InstanceID) PresetName(A_ARG_TYPE_PresetName) ->",
    "GetBrightness: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentBrightness(Brightness)",
    "SetBrightness: InstanceID(A_ARG_TYPE_InstanceID) DesiredBrightness(Brightness) ->",
    "GetContrast: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentContrast(Contrast)",
    "SetContrast: InstanceID(A_ARG_TYPE_InstanceID) DesiredContrast(Contrast) ->",
    "GetSharpness: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentSharpness(Sharpness)",
    "SetSharpness: InstanceID(A_ARG_TYPE_InstanceID) DesiredSharpness(Sharpness) ->",
    "GetRedVideoGain: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentRedVideoGain(RedVideoGain)",
    "SetRedVideoGain: InstanceID(A_ARG_TYPE_InstanceID) DesiredRedVideoGain(RedVideoGain) ->",
    "GetGreenVideoGain: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentGreenVideoGain(GreenVideoGain)",
    "SetGreenVideoGain: InstanceID(A_ARG_TYPE_InstanceID) DesiredGreenVideoGain(GreenVideoGain) ->",
    "GetBlueVideoGain: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentBlueVideoGain(BlueVideoGain)",
    "SetBlueVideoGain: InstanceID(A_ARG_TYPE_InstanceID) DesiredBlueVideoGain(BlueVideoGain) ->",
    "GetRedVideoBlackLevel: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentRedVideoBlackLevel(RedVideoBlackLevel)",
    "SetRedVideoBlackLevel: InstanceID(A_ARG_TYPE_InstanceID) DesiredRedVideoBlackLevel(RedVideoBlackLevel) ->",
    "GetGreenVideoBlackLevel: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentGreenVideoBlackLevel(GreenVideoBlackLevel)",
    "SetGreenVideoBlackLevel: InstanceID(A_ARG_TYPE_InstanceID) DesiredGreenVideoBlackLevel(GreenVideoBlackLevel) ->",
    "GetBlueVideoBlackLevel: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentBlueVideoBlackLevel(BlueVideoBlackLevel)",
    "SetBlueVideoBlackLevel: InstanceID(A_ARG_TYPE_InstanceID) DesiredBlueVideoBlackLevel(BlueVideoBlackLevel) ->",
    "GetColorTemperature: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentColorTemperature(ColorTemperature)",
    "SetColorTemperature: InstanceID(A_ARG_TYPE_InstanceID) DesiredColorTemperature(ColorTemperature) ->",
    "GetHorizontalKeystone: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentHorizontalKeystone(HorizontalKeystone)",
    "SetHorizontalKeystone: InstanceID(A_ARG_TYPE_InstanceID) DesiredHorizontalKeystone(HorizontalKeystone) ->",
    "GetVerticalKeystone: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentVerticalKeystone(VerticalKeystone)",
    "SetVerticalKeystone: InstanceID(A_ARG_TYPE_InstanceID) DesiredVerticalKeystone(VerticalKeystone) ->",
    "GetMute: InstanceID(A_ARG_TYPE_InstanceID) Channel(A_ARG_TYPE_Channel) -> CurrentMute(Mute)",
    "SetMute: InstanceID(A_ARG_TYPE_InstanceID) Channel(A_ARG_TYPE_Channel) DesiredMute(Mute) ->",
    "GetVolume: InstanceID(A_ARG_TYPE_InstanceID) Channel(A_ARG_TYPE_Channel) -> CurrentVolume(Volume)",
    "SetVolume: InstanceID(A_ARG_TYPE_InstanceID) Channel(A_ARG_TYPE_Channel) DesiredVolume(Volume) ->",
    "GetVolumeDB: InstanceID(A_ARG_TYPE_InstanceID) Channel(A_ARG_TYPE_Channel) -> CurrentVolume(VolumeDB)",
    "SetVolumeDB: InstanceID(A_ARG_TYPE_InstanceID) Channel(A_ARG_TYPE_Channel) DesiredVolume(VolumeDB) ->",
    "GetVolumeDBRange: InstanceID(A_ARG_TYPE_InstanceID) Channel(A_ARG_TYPE_Channel) -> MinValue(VolumeDB) MaxValue(VolumeDB)",
    "GetLoudness: InstanceID(A_ARG_TYPE_InstanceID) Channel(A_ARG_TYPE_Channel) -> CurrentLoudness(Loudness)",
    "SetLoudness: InstanceID(A_ARG_TYPE_InstanceID) Channel(A_ARG_TYPE_Channel) DesiredLoudness(Loudness) ->",
    "GetStateVariables: InstanceID(A_ARG_TYPE_InstanceID) StateVariableList(A_ARG_TYPE_StateVariableList) -> StateVariableValuePairs(A_ARG_TYPE_StateVariableValuePairs)",
    "SetStateVariables: InstanceID(A_ARG_TYPE_InstanceID) RenderingControlUDN(A_ARG_TYPE_DeviceUDN) ServiceType(A_ARG_TYPE_ServiceType) ServiceId(A_ARG_TYPE_ServiceID) StateVariableValuePairs(A_ARG_TYPE_StateVariableValuePairs) -> StateVariableList(A_ARG_TYPE_StateVariableList)",
    "GetAllowedTransforms: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentAllowedTransformSettings(AllowedTransformSettings)",
    "SetTransforms: InstanceID(A_ARG_TYPE_InstanceID) DesiredTransformValues(TransformSettings) ->",
    "GetTransforms: InstanceID(A_ARG_TYPE_InstanceID) -> CurrentTransformValues(TransformSettings)",
    "GetAllAvailableTransforms: -> AllAllowedTransformSettings(AllowedTransformSettings)",
    "GetAllowedDefaultTransforms: -> AllowedDefaultTransformSettings(AllowedDefaultTransformSettings)",
    "GetDefaultTransforms: -> CurrentDefaultTransformSettings(DefaultTransformSettings)",
    "SetDefaultTransforms: DesiredDefaultTransformSettings(DefaultTransformSettings) ->",
};

// Compares a stub's tables with the lists above by turning each soap::Function back into the
// lists' one-line notation. The arrays are taken by reference so that NV and NA are deduced from
// them and no count has to be kept by hand. A failing ASSERT leaves this helper but not the test
// that called it, so the remaining stubs are still compared.
template <size_t NV, size_t NA>
void expectTables(InvokerCore& core, const char* const (&variables)[NV], const char* const (&actions)[NA])
{
    // Has to be fatal: the loop below indexes the stub's list up to NV and would read past the end
    // of a shorter one.
    ASSERT_EQ(NV, core.getVariables().size());
    for (size_t i = 0; i < NV; ++i) {
        // The index is added to the message because one inserted or dropped name makes all later
        // entries differ; the lowest index reported is the place to look.
        EXPECT_EQ(variables[i], core.getVariables()[i]->getName()) << i;
    }
    // Fatal for the same reason as the variable count. When the variable count is wrong, this
    // point isn't reached and the actions stay unchecked.
    ASSERT_EQ(NA, core.getActions().size());
    for (size_t i = 0; i < NA; ++i) {
        const soap::Function& function = *core.getActions()[i];
        // Inputs and outputs are gathered separately, so the text shows the order within each side
        // but not how the two sides are mixed in getArguments().
        std::string ins, outs;
        for (const auto& argument : function.getArguments()) {
            // Every direction other than In lands in outs, so an unexpected value would pass for
            // an output here; the next check reports it.
            std::string& side = argument.direction == soap::Function::In ? ins : outs;
            EXPECT_TRUE(argument.direction == soap::Function::In || argument.direction == soap::Function::Out);
            // Adds for example " ObjectID(A_ARG_TYPE_ObjectID)". The related variable is
            // dereferenced directly, so every argument in a stub's table must have one.
            side += " " + argument.name + "(" + argument.relatedStateVariable->getName() + ")";
        }
        // For DestroyObject, ins is " ObjectID(A_ARG_TYPE_ObjectID)" and outs is empty, which
        // gives "DestroyObject: ObjectID(A_ARG_TYPE_ObjectID) ->". With no inputs the colon is
        // followed directly by " ->".
        std::string text = function.getName() + ":" + ins + " ->" + outs;
        EXPECT_EQ(actions[i], text) << i;
    }
}

// Gives each test its own running http::Client and the means to set up a peer with a fixed answer.
// A typical test calls answering(), points a stub at the server's URL, runs an operation through
// faultOf, and then checks the output variables and the request text from lastBody. Servers and
// stubs are locals of the test body, so they are gone before the client is stopped.
class StubTest : public ::testing::Test {
protected:
    // Runs before the test body, so every stub is built on a client that has already been started.
    void SetUp() override { m_Client.start(); }
    // Runs after the test body has returned and its local stubs and servers have been destroyed,
    // so no stub is left when the client stops.
    void TearDown() override { m_Client.stop(); }

    // A peer that answers every request of `action` with the given argument
    // elements, and keeps the requests.
    std::unique_ptr<ScriptedServer> answering(const std::string& type, const std::string& action,
                                              const std::string& elements)
    {
        // The response element is named after the action, "BrowseResponse" for "Browse", in the
        // namespace given by type. The elements are pasted in as they are, so markup meant as text
        // must arrive already escaped. Because the answer is fixed to one action, calling a
        // different operation on the same server is how the tests provoke fault 501.
        std::string body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                           "<s:Body><u:" + action + "Response xmlns:u=\"" + type + "\">" + elements + "</u:" + action
                           + "Response></s:Body></s:Envelope>";
        // Content-Length is computed from the finished body, so the elements can be changed
        // without adjusting a number.
        return std::unique_ptr<ScriptedServer>(new ScriptedServer(test::answerWith(
            test::makeReply("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n", body))));
    }
    // Needs at least one recorded request, since back() on an empty list is undefined; the tests
    // call it after an operation has reached the server. The result is a copy, so later requests
    // don't change it.
    static std::string lastBody(ScriptedServer& server) { return server.getRequests().back().body; }

    // Shared by all stubs of one test, including several that talk to different servers.
    http::Client m_Client;
};

// The same string goes to the stub and to answering(), so the request side and the answer's
// namespace agree. The types end in version 1 although the stubs are for versions 3 and 4: the
// table test expects the full tables even so.
const std::string kCds = "urn:schemas-upnp-org:service:ContentDirectory:1";
const std::string kRc = "urn:schemas-upnp-org:service:RenderingControl:1";
const std::string kAvt = "urn:schemas-upnp-org:service:AVTransport:1";
const std::string kCm = "urn:schemas-upnp-org:service:ConnectionManager:1";

// Turns the outcome of a call into a number that EXPECT_EQ can compare: the fault's code, or 0
// when the call returns normally. Output variables are captured by reference in the caller's
// lambda, so whatever was stored before the fault can still be checked afterwards.
int32_t faultOf(const std::function<void()>& call)
{
    // Just Fault is caught. An exception of another type passes through, so it isn't mistaken for
    // one of the expected codes.
    try {
        call();
    } catch (const Fault& fault) {
        return fault.getErrorCode();
    }
    return 0;
}

// Checks the tables of all four stubs. No operation is called on them, so no server is set up
// behind the URL.
TEST_F(StubTest, TablesFollowTheServiceTemplates)
{
    URL url("http://127.0.0.1:1/ctl");
    ContentDirectory4Invoker cds(m_Client, kCds, url);
    expectTables(cds.core(), kContentDirectory4Variables, kContentDirectory4Actions);
    ConnectionManager3Invoker cm(m_Client, kCm, url);
    expectTables(cm.core(), kConnectionManager3Variables, kConnectionManager3Actions);
    AVTransport3Invoker avt(m_Client, kAvt, url);
    expectTables(avt.core(), kAVTransport3Variables, kAVTransport3Actions);
    RenderingControl3Invoker rc(m_Client, kRc, url);
    expectTables(rc.core(), kRenderingControl3Variables, kRenderingControl3Actions);
    // Index 3 is SystemUpdateID in kContentDirectory4Variables. The name at that position was
    // compared just before, so here its data type and its event flag can be checked by index.
    EXPECT_EQ("ui4", cds.core().getVariables()[3]->getDataType());
    EXPECT_TRUE(cds.core().getVariables()[3]->getSendEvents());
    // Index 15 is VolumeDB, a signed 16-bit value; this fits the int16_t variables and the -32768
    // used with the decibel operations further down.
    EXPECT_EQ("i2", rc.core().getVariables()[15]->getDataType());
}

// Uses three peers: one whose answer lacks a number, one whose number is malformed, and one whose
// answer has no elements at all. Together they show that outputs are stored one by one in the
// order of the action's table, and that reading ends at the first bad one.
TEST_F(StubTest, BrowseSendsNumbersAsTextsAndReadsTheAnswerInOrder)
{
    // The answer carries two details on purpose: the result is escaped markup, and the count has a
    // trailing space. TotalMatches is left out while UpdateID, which comes after it in the table,
    // is present.
    auto server = answering(kCds, "Browse",
                            "<Result>&lt;DIDL-Lite/&gt;</Result><NumberReturned>12 </NumberReturned>"
                            "<UpdateID>7</UpdateID>");
    ContentDirectory4Invoker cds(m_Client, kCds, URL(server->getUrl("/cds")));
    std::string result;
    // 99 and 98 occur nowhere in the answer, so finding them unchanged later proves that the stub
    // didn't write to these variables.
    uint32_t returned = 0, total = 99, update = 98;
    // TotalMatches is missing: the values before it are stored, then 600.
    EXPECT_EQ(600, faultOf([&] { cds.Browse("0", "BrowseDirectChildren", "*", 0, 4294967295u, "+dc:title", result,
                                            returned, total, update); }));
    // The entities are resolved once: "&lt;DIDL-Lite/&gt;" in the answer arrives as
    // "<DIDL-Lite/>".
    EXPECT_EQ("<DIDL-Lite/>", result);
    // "12 " is read as 12, so white space after a number is accepted, unlike the letter in "12a"
    // below.
    EXPECT_EQ(12u, returned);
    EXPECT_EQ(99u, total);
    // The answer did contain UpdateID 7, yet the variable keeps 98, because the absent
    // TotalMatches before it had already ended the reading.
    EXPECT_EQ(98u, update);
    // The arguments must appear in table order, each on its own line with three spaces in front.
    // 4294967295 is the largest 32-bit unsigned value and has to go out in full, not as -1.
    EXPECT_NE(std::string::npos,
              lastBody(*server).find("   <ObjectID>0</ObjectID>\n   <BrowseFlag>BrowseDirectChildren</BrowseFlag>\n"
                                     "   <Filter>*</Filter>\n   <StartingIndex>0</StartingIndex>\n"
                                     "   <RequestedCount>4294967295</RequestedCount>\n"
                                     "   <SortCriteria>+dc:title</SortCriteria>\n"));

    // "12a" begins with digits but is not a number as a whole, so the call must fail instead of
    // taking the 12.
    auto bad = answering(kCds, "Browse", "<Result>r</Result><NumberReturned>12a</NumberReturned>");
    ContentDirectory4Invoker other(m_Client, kCds, URL(bad->getUrl("/cds")));
    // Emptied so that the "r" checked below can only come from this second answer.
    result.clear();
    EXPECT_EQ(600, faultOf([&] { other.Browse("0", "BrowseMetadata", "*", 0, 1, "", result, returned, total, update); }));
    // Result stands before NumberReturned in the table, so it was already stored when the bad
    // number raised the fault.
    EXPECT_EQ("r", result);
    EXPECT_NE(std::string::npos, lastBody(*bad).find("<RequestedCount>1</RequestedCount>"));

    // No elements inside the response: the single output, SearchCaps, is absent.
    auto caps = answering(kCds, "GetSearchCapabilities", "");
    ContentDirectory4Invoker third(m_Client, kCds, URL(caps->getUrl("/cds")));
    // An absent text output is no fault and gives an empty string, whereas an absent number gives
    // 600, as TotalMatches did above.
    EXPECT_EQ("", third.GetSearchCapabilities());
    // The peer still replies with GetSearchCapabilitiesResponse, which doesn't fit a Search, hence
    // 501.
    EXPECT_EQ(501, faultOf([&] { third.Search("0", "dc:title = \"x\"", "*", 0, 0, "", result, returned, total, update); }));
    // The request was sent although the call failed. Quotation marks inside element text go out as
    // they are, without being turned into entities.
    EXPECT_NE(std::string::npos, lastBody(*caps).find("<SearchCriteria>dc:title = \"x\"</SearchCriteria>"));
}

// Covers the limits of the 16-bit types in both directions, and tells a number that is too large
// (601) from a text that is no number (600).
TEST_F(StubTest, RenderingControlConvertsSixteenBitValues)
{
    // One answer with its expected outcome. A code of 0 means no fault, and volume is what the
    // caller's variable holds afterwards, which is its starting value 0 when the call fails. 70000
    // is a valid number but exceeds 65535, the largest uint16_t, so it gives 601; an empty element
    // and an absent one both give 600.
    struct Case {
        const char* elements;
        int32_t code;
        uint16_t volume;
    } cases[] = {
        {"<CurrentVolume>100</CurrentVolume>", 0, 100},
        {"<CurrentVolume>70000</CurrentVolume>", 601, 0},
        {"<CurrentVolume></CurrentVolume>", 600, 0},
        {"", 600, 0},
    };
    for (const auto& c : cases) {
        auto server = answering(kRc, "GetVolume", c.elements);
        RenderingControl3Invoker rc(m_Client, kRc, URL(server->getUrl("/rc")));
        // Set anew for each case, because a GetVolume that throws never reaches the assignment; a
        // value kept from the case before, such as 100, would otherwise be compared.
        uint16_t volume = 0;
        EXPECT_EQ(c.code, faultOf([&] { volume = rc.GetVolume(0, "Master"); })) << c.elements;
        EXPECT_EQ(c.volume, volume) << c.elements;
    }
    // The first value is good and negative, the second is no number, so the call must store one
    // and fail on the other.
    auto range = answering(kRc, "GetVolumeDBRange", "<MinValue>-100</MinValue><MaxValue>n/a</MaxValue>");
    RenderingControl3Invoker rc(m_Client, kRc, URL(range->getUrl("/rc")));
    // The 5 serves as a marker: it has to survive, since MaxValue can't be converted.
    int16_t low = 0, high = 5;
    EXPECT_EQ(600, faultOf([&] { rc.GetVolumeDBRange(4294967295u, "Master", low, high); }));
    EXPECT_EQ(-100, low);
    EXPECT_EQ(5, high);
    // The instance ID is unsigned 32-bit, so its largest value must appear in the request as it
    // was given.
    EXPECT_NE(std::string::npos, lastBody(*range).find("<InstanceID>4294967295</InstanceID>"));
    // Answers name another action: 501, after the request went out.
    EXPECT_EQ(501, faultOf([&] { rc.SetVolumeDB(0, "Master", -32768); }));
    // -32768 is the smallest int16_t; it must keep its sign and all its digits in the request.
    EXPECT_NE(std::string::npos, lastBody(*range).find("<DesiredVolume>-32768</DesiredVolume>"));
    // The mute state is handed over as a text and must reach the request unchanged, as "true" and
    // not as "1".
    EXPECT_EQ(501, faultOf([&] { rc.SetMute(0, "Master", "true"); }));
    EXPECT_NE(std::string::npos, lastBody(*range).find("<DesiredMute>true</DesiredMute>"));
    EXPECT_EQ(501, faultOf([&] { rc.GetAllAvailableTransforms(); }));
    // This action has no inputs, so no InstanceID may be sent. The check also needs the new
    // request to have arrived: the one before it, from SetMute, was given an instance ID.
    EXPECT_EQ(std::string::npos, lastBody(*range).find("InstanceID"));
}

// Shows that outputs are found by name and not by their position in the answer, that absent texts
// replace old values, and that signed numbers and lengths are written correctly.
TEST_F(StubTest, TransportAndConnectionManagerOperations)
{
    // The elements are deliberately out of table order. RelCount comes first here but is the
    // second to last output in the table, so the values ahead of it must be stored before its
    // text, which is no number, raises the fault.
    auto position = answering(kAvt, "GetPositionInfo",
                              "<RelCount>NOT_IMPLEMENTED</RelCount><Track>3</Track><TrackDuration>0:03:00</TrackDuration>"
                              "<RelTime>0:00:10</RelTime><AbsCount>9</AbsCount>");
    AVTransport3Invoker avt(m_Client, kAvt, URL(position->getUrl("/avt")));
    uint32_t track = 0, absCount = 42;
    // The "old" shows whether an absent text output leaves the variable alone or clears it.
    std::string duration, metadata = "old", uri, relTime, absTime;
    int32_t relCount = 0;
    EXPECT_EQ(600, faultOf([&] {
        avt.GetPositionInfo(0, track, duration, metadata, uri, relTime, absTime, relCount, absCount);
    }));
    EXPECT_EQ(3u, track);
    EXPECT_EQ("0:03:00", duration);
    // TrackMetaData isn't in the answer, and the variable was set to the empty string rather than
    // left at "old".
    EXPECT_EQ("", metadata);
    EXPECT_EQ("0:00:10", relTime);
    // AbsCount 9 is in the answer, but in the table it follows RelCount, where reading ended, so
    // the marker 42 remains.
    EXPECT_EQ(42u, absCount);
    // The peer answers with GetPositionInfoResponse, so Seek fails with 501 after its request went
    // out. The target is a text even when it holds a track number.
    EXPECT_EQ(501, faultOf([&] { avt.Seek(0, "TRACK_NR", "3"); }));
    EXPECT_NE(std::string::npos, lastBody(*position).find("   <Unit>TRACK_NR</Unit>\n   <Target>3</Target>\n"));
    // The data "<x/>" is 4 characters long and is the whole playlist, so data length and total
    // length are both 4 and the offset is 0.
    EXPECT_EQ(501, faultOf([&] { avt.SetStaticPlaylist(1, "<x/>", 4, 0, 4, "text/xml", "", "", ""); }));
    // Three neighbouring numbers are easily swapped; the order checked here is length, offset,
    // total, as in the table.
    EXPECT_NE(std::string::npos, lastBody(*position).find("<PlaylistDataLength>4</PlaylistDataLength>\n"
                                                          "   <PlaylistOffset>0</PlaylistOffset>\n"
                                                          "   <PlaylistTotalLength>4</PlaylistTotalLength>"));

    // AVTransportID is left out. It stands between ConnectionID and RcsID in the table, so the
    // first is stored and the last is not reached.
    auto prepare = answering(kCm, "PrepareForConnection", "<ConnectionID>0</ConnectionID><RcsID>0</RcsID>");
    ConnectionManager3Invoker cm(m_Client, kCm, URL(prepare->getUrl("/cm")));
    // Three different values other than 0, so that a stored 0 can be told from an untouched
    // variable and a mix-up between the outputs would show.
    int32_t connection = 5, transport = 6, rcs = 7;
    EXPECT_EQ(600, faultOf([&] { cm.PrepareForConnection("http-get:*:*:*", "", -1, "Input", connection, transport, rcs); }));
    EXPECT_EQ(0, connection);
    EXPECT_EQ(6, transport);
    // The answer holds RcsID 0, but the fault on AVTransportID came first, so the 7 stays.
    EXPECT_EQ(7, rcs);
    // Connection IDs are signed: -1 has to be written with its minus sign.
    EXPECT_NE(std::string::npos, lastBody(*prepare).find("<PeerConnectionID>-1</PeerConnectionID>"));

    // No scripted peer stands behind this https URL. The expected code, 9002, differs from the 600
    // and 501 that the answers above lead to.
    AVTransport3Invoker nowhere(m_Client, kAvt, URL("https://127.0.0.1:80/avt"));
    EXPECT_EQ(9002, faultOf([&] { nowhere.Play(0, "1"); }));
}

// Three threads of control meet here: the peer holds back its answer, the caller thread waits
// inside Pause, and the test's own thread destroys the stub in the meantime. The waiting call has
// to end with fault 9001.
TEST_F(StubTest, DestroyingAStubDuringACallFailsTheCall)
{
    // Declared before the server, whose handler refers to it, so that it is destroyed after the
    // server. It is atomic because the handler reads it while the test's thread sets it.
    std::atomic<bool> release(false);
    ScriptedServer server([&](const ScriptedServer::Request&) {
        // Keeps the request unanswered until the test allows it, looking again every 10
        // milliseconds, so Pause can't finish through a normal answer.
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ScriptedServer::Reply reply;
        reply.bytes = test::makeReply("200 OK", "Content-Length: 0\r\n", "");
        return reply;
    });
    // Held by a unique_ptr so that the test can choose the moment of destruction with reset().
    std::unique_ptr<AVTransport3Invoker> avt(new AVTransport3Invoker(m_Client, kAvt, URL(server.getUrl("/avt"))));
    // -1 is neither the expected code nor the 0 that stands for no fault, so it would reveal that
    // the thread stored nothing.
    std::atomic<int32_t> code(-1);
    // faultOf runs inside the thread, so the Fault is caught there; an exception leaving a
    // thread's function would end the whole program.
    std::thread caller([&] { code = faultOf([&] { avt->Pause(0); }); });
    // Makes sure that Pause is under way. Without this wait, reset() could come first and the
    // thread would call through an empty pointer.
    ASSERT_TRUE(server.waitForRequests(1));
    avt.reset();
    // Returns once Pause has ended. As the answer is still being held back, it is the destruction
    // of the stub that must end the call; otherwise the test would hang here. After the join the
    // code is final.
    caller.join();
    EXPECT_EQ(9001, code.load());
    // Set after the check, so the answer can't have influenced the result, and before the server
    // goes out of scope, so that the handler can leave its loop.
    release = true;
}

}
}}}}
