/*
 * Binds the numeric ids of the media player interface to the member functions of DSIMediaPlayer.
 * One table, built on first use, pairs every request id with a method and its name, and every
 * attribute id with the update method that refreshes it. The constructor hands this table to the
 * DSIInterfaceProxy base, and the class adds no behaviour of its own. An entry states no argument
 * types; they follow from the member pointer given as template argument, so a changed signature in
 * DSIMediaPlayer also changes what a request has to carry.
 */
#include "app/hmi/dsi/media/DSIMediaPlayerProxy.h"

#include "app/hmi/dsi/media/MediaPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

using base::dsiAttribute;
using base::dsiRequest;

// Has to be static: the constructor calls it to get the argument for its base class, when no part
// of the proxy object has been constructed yet.
const base::DSIInterface& DSIMediaPlayerProxy::interfaceDescription()
{
    // A function-local static is initialised once, on the first call, even when several threads
    // make that call together, and it does not depend on the initialisation order of other source
    // files. The ids are the contract with the HMI: request 1010 leads to seek and attribute 7 to
    // updatePlaybackState. Every id is written out, so the step from 1026 to 1028 does not shift
    // requestTouchEvent; renumbering an entry would send existing requests to another method.
    static const base::DSIInterface description{
        "DSIMediaPlayer",
        "media",
        DSI_MEDIA_PLAYER_REQUEST_EVENT,
        DSI_MEDIA_PLAYER_LISTENER_EVENT,
        DSI_SERVICE_HASH,
        {
            dsiRequest<&DSIMediaPlayer::setPlaybackMode>(1000, "setPlaybackMode"),
            dsiRequest<&DSIMediaPlayer::setVideoNorm>(1001, "setVideoNorm"),
            dsiRequest<&DSIMediaPlayer::setRating>(1002, "setRating"),
            dsiRequest<&DSIMediaPlayer::requestCoverArt>(1003, "requestCoverArt"),
            dsiRequest<&DSIMediaPlayer::requestFullyQualifiedName>(1004, "requestFullyQualifiedName"),
            dsiRequest<&DSIMediaPlayer::setEntry>(1005, "setEntry"),
            dsiRequest<&DSIMediaPlayer::play>(1006, "play"),
            dsiRequest<&DSIMediaPlayer::resume>(1007, "resume"),
            dsiRequest<&DSIMediaPlayer::pause>(1008, "pause"),
            dsiRequest<&DSIMediaPlayer::stop>(1009, "stop"),
            dsiRequest<&DSIMediaPlayer::seek>(1010, "seek"),
            dsiRequest<&DSIMediaPlayer::skip>(1011, "skip"),
            dsiRequest<&DSIMediaPlayer::setActiveMedia>(1012, "setActiveMedia"),
            dsiRequest<&DSIMediaPlayer::requestPlayView>(1013, "requestPlayView"),
            dsiRequest<&DSIMediaPlayer::executeMenuCmd>(1014, "executeMenuCmd"),
            dsiRequest<&DSIMediaPlayer::setVideoAngle>(1015, "setVideoAngle"),
            dsiRequest<&DSIMediaPlayer::setAudioStream>(1016, "setAudioStream"),
            dsiRequest<&DSIMediaPlayer::setVideoFormat>(1017, "setVideoFormat"),
            dsiRequest<&DSIMediaPlayer::setSubtitleLanguage>(1018, "setSubtitleLanguage"),
            dsiRequest<&DSIMediaPlayer::requestDetailInfo>(1019, "requestDetailInfo"),
            dsiRequest<&DSIMediaPlayer::setPlaybackURL>(1020, "setPlaybackURL"),
            dsiRequest<&DSIMediaPlayer::setPlaySelection>(1021, "setPlaySelection"),
            dsiRequest<&DSIMediaPlayer::setVideoRect>(1022, "setVideoRect"),
            dsiRequest<&DSIMediaPlayer::playSimilarEntry>(1023, "playSimilarEntry"),
            dsiRequest<&DSIMediaPlayer::grantTempPMLRequest>(1024, "grantTempPMLRequest"),
            dsiRequest<&DSIMediaPlayer::denyTempPMLRequest>(1025, "denyTempPMLRequest"),
            dsiRequest<&DSIMediaPlayer::setPlaySelectionAB>(1026, "setPlaySelectionAB"),
            // There is no request 1027.
            dsiRequest<&DSIMediaPlayer::requestTouchEvent>(1028, "requestTouchEvent"),
        },
        {
            dsiAttribute<&DSIMediaPlayer::updateVideoFormat>(1),
            dsiAttribute<&DSIMediaPlayer::updateVideoNorm>(2),
            dsiAttribute<&DSIMediaPlayer::updateCmdBlockingMask>(3),
            dsiAttribute<&DSIMediaPlayer::updateNumVideoAngles>(4),
            dsiAttribute<&DSIMediaPlayer::updatePlaybackModeList>(5),
            dsiAttribute<&DSIMediaPlayer::updatePlaybackMode>(6),
            dsiAttribute<&DSIMediaPlayer::updatePlaybackState>(7),
            dsiAttribute<&DSIMediaPlayer::updateActiveMedia>(8),
            dsiAttribute<&DSIMediaPlayer::updatePlaybackFolder>(9),
            dsiAttribute<&DSIMediaPlayer::updateCapabilities>(10),
            dsiAttribute<&DSIMediaPlayer::updatePlayPosition>(11),
            dsiAttribute<&DSIMediaPlayer::updatePlayViewSize>(12),
            dsiAttribute<&DSIMediaPlayer::updateActiveVideoAngle>(13),
            dsiAttribute<&DSIMediaPlayer::updateAudioStreamList>(14),
            dsiAttribute<&DSIMediaPlayer::updateActiveAudioStream>(15),
            dsiAttribute<&DSIMediaPlayer::updateSubtitleList>(16),
            dsiAttribute<&DSIMediaPlayer::updateActiveSubtitle>(17),
            dsiAttribute<&DSIMediaPlayer::updatePlaybackContentFolder>(18),
        },
    };
    // The reference stays valid until the program ends, and every call returns the same object.
    return description;
}

// Private, with the base class template as friend, so that outside code cannot create a second
// proxy by itself.
DSIMediaPlayerProxy::DSIMediaPlayerProxy() : DSIInterfaceProxy(interfaceDescription()) {}

}}}}}
