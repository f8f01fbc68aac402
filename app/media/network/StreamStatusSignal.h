// The network source's medium state. It has no physical medium, but the
// application treats every source as one that is inserted, ejected, stopped
// (present with nothing left to play) or playable again. The signal derives
// this from whether any media server is known and whether the track changer
// has a track, and tells its listener (the network task) of transitions
// only. Used on the network task's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/media/network/StreamStatusSignalListener.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class StreamStatusSignal : private qrn::media::common::Loggable {
public:
    enum Status { NoContent = 0, Content = 1, StoppedStatus = 2 };

    // `serverCount` gives the number of known media servers.
    StreamStatusSignal(const std::string& name, std::function<size_t()> serverCount,
                       StreamStatusSignalListener& listener);

    int32_t getStatus() const { return m_Status; }

    // The track changer has a track or looks for one.
    void trackChangeUnstop(TaskContext& context) { unstop(context, "track change"); }
    // The track changer has no track.
    void trackChangeStop(TaskContext& context) { stop(context, "track change"); }
    // A server's content changed: there may be something to play again.
    void contentUnstop(TaskContext& context) { unstop(context, "content"); }
    void playlistChanged(TaskContext& context) { update(context, "playlist"); }
    void serverListChanged(TaskContext& context) { update(context, "server list"); }

private:
    void unstop(TaskContext& context, const char* reason);
    void stop(TaskContext& context, const char* reason);
    void update(TaskContext& context, const char* reason);
    void signal(TaskContext& context, const char* what, const char* reason, int32_t signal, int32_t status);

    StreamStatusSignalListener& m_Listener;
    std::function<size_t()> m_ServerCount;
    int32_t m_Status;
};

}}}}
