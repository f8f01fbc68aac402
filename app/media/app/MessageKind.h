// The kinds of the status messages that the device tasks and the network
// task send to the application (the first field of a Message). The other
// three fields are medium, value and value2; their meaning is the kind's.
#pragma once

namespace qrn { namespace halden2 { namespace media { namespace app {

enum MessageKind {
    s_MediumChecking = 1,
    s_MediumInserted = 2,
    s_MediumEjected = 3,
    mk_Ejected4 = 4,
    mk_Ejected5 = 5,
    mk_Ejected6 = 6,
    mk_Track = 10,
    mk_Position = 11,
    mk_TrackLength = 12,
    mk_FFState = 13,
    mk_PlayState = 14,
    mk_PlayMode = 15,
    mk_Chapter = 16,
    mk_TrackError = 17,
    mk_MediumReady = 18,
    s_MediumTrackTagChange = 20,
    mk_TagChange = 21,
    mk_TrackListChanged = 22,
    mk_DbAvailable = 23,
    mk_DbFull = 24,
    mk_EnumListPathDone = 30,
    mk_EnumCheckEntryDone = 31,
    mk_EnumGetEntryDone = 32,
    mk_EnumIdToIndexDone = 33,
    mk_DbCompletionFirst = 34,
    mk_DbCompletionLast = 37,
    mk_LoadStateComplete = 38,
    mk_StoppedNoFiles = 40,
    mk_StoppedError = 41,
    mk_FactoryResetDone = 50,
    mk_EnumCompletion51 = 51,
    mk_AlphabeticalIndexDone = 52,
    mk_DbPickListDone = 53,
    mk_MicroMuteRequest = 60,
    mk_RadioTagAvailable = 70,
    mk_RadioTagResult = 71,
    mk_RadioTagTransactionResult = 72,
    ns_RendererChange = 2100,
    ns_RendererStatusChange = 2101,
    ns_SetBrowserPathComplete = 2200,
    ns_GetBrowserComplete = 2201,
    ns_BrowserContentChange = 2202,
    ns_BrowserLost = 2203,
    ns_GetBrowserComplete2 = 2204,
    ns_BrowserPathChanged = 2300,
    ns_PlayerStopped = 2301,
};

// The completion kinds: a browse command answered "pending" is ready; the
// medium field names the browse slot.
inline bool isEnumCompletion(int kind)
{
    return (kind >= mk_EnumListPathDone && kind <= mk_DbCompletionLast) ||
           (kind >= mk_EnumCompletion51 && kind <= mk_DbPickListDone);
}

}}}}
