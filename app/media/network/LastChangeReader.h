// Reading a remote renderer's state texts into its RendererStatus: the
// LastChange documents of its AVTransport and RenderingControl events (one
// InstanceID's TransportState, TransportStatus, CurrentPlayMode, Master
// Volume and CurrentTrackMetaData), the DIDL-Lite of its current track, and
// the codes the HMI gets for its state texts. Free functions without state
// besides the one rate limit of their "unparseable" log lines; the renderer
// instance's event listener (GENA observer thread) and the tablet status
// handler's poll task (network worker) call them.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/network/RendererStatus.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

// TransportState: STOPPED 1, PLAYING and TRANSITIONING 2, PAUSED_PLAYBACK 3,
// anything else 4; `known` tells whether the text was one of the table's.
int32_t playStateCode(const std::string& state, bool* known = nullptr);
// CurrentPlayMode: NORMAL 0, REPEAT_ALL 3, REPEAT_ONE 4, SHUFFLE and RANDOM
// 19, anything else 0.
int32_t playModeCode(const std::string& mode, bool* known = nullptr);
// TransportStatus: OK 1, ERROR_OCCURRED 4; false for any other text.
bool transportStatusCode(const std::string& status, int32_t& code);

// Sets the track details from the first object of a DIDL-Lite text; a text
// without an object sets empty details (logged, rate-limited). The text
// "NOT_IMPLEMENTED" changes nothing.
void setTrackFromMetadata(RendererStatus& status, const std::string& metadata);

// Applies the children of the document's InstanceID element whose val is
// `instanceId`; a document that is no "Event" changes nothing (logged,
// rate-limited).
void parseLastChange(const std::string& text, RendererStatus& status, int32_t instanceId);

}}}}
