// The stream status signal's transitions: each operation from each status,
// with servers known or not.
#include <gtest/gtest.h>

#include <vector>

#include "app/media/network/StreamStatusSignal.h"

using namespace qrn::halden2::media::network;

namespace {

// Drives a status signal through a table of single operations and compares what its listener was
// told and the status it ends in. A row first brings a new signal to its starting status, then
// empties the recorder, changes the server count and applies one operation, in that order. The
// count reaches the signal through a callback that reads a local variable of the test, so
// assigning that variable is how servers appear and vanish. A second test looks at the order of
// the two effects instead, reading the status back from inside the listener.
struct Recorder : StreamStatusSignalListener {
    void statusSignal(TaskContext&, int32_t signal) override { signals.push_back(signal); }
    std::vector<int32_t> signals;
};

enum Op { TrackUnstop, TrackStop, ContentUnstop, PlaylistChanged, ServerListChanged };

void apply(StreamStatusSignal& s, TaskContext& c, Op op)
{
    switch (op) {
    case TrackUnstop: s.trackChangeUnstop(c); break;
    case TrackStop: s.trackChangeStop(c); break;
    case ContentUnstop: s.contentUnstop(c); break;
    case PlaylistChanged: s.playlistChanged(c); break;
    case ServerListChanged: s.serverListChanged(c); break;
    }
}

// Brings a fresh signal to `status` with servers known.
void reach(StreamStatusSignal& s, TaskContext& c, size_t& servers, int32_t status)
{
    // Must come before the list change: the callback reads this variable, and a list change with
    // no servers leaves the status at NoContent. Stopped is reached by way of Content, because a
    // stop from NoContent does nothing.
    servers = 1;
    if (status != StreamStatusSignal::NoContent)
        s.serverListChanged(c);
    if (status == StreamStatusSignal::StoppedStatus)
        s.trackChangeStop(c);
}

}

TEST(StreamStatusSignal, TransitionsByOperationStatusAndServers)
{
    // Marks rows in which the listener must stay silent; the check below turns it into an empty
    // list.
    const int32_t none = -1;
    struct Case {
        int32_t from;
        Op op;
        // The count in force while the operation runs, not while the starting status is reached.
        size_t servers;
        int32_t signal;
        int32_t to;
    } cases[] = {
        {StreamStatusSignal::NoContent, ServerListChanged, 1, StreamStatusSignalListener::Inserted, 1},
        {StreamStatusSignal::NoContent, ServerListChanged, 0, none, 0},
        // A pushed playlist alone is no content.
        {StreamStatusSignal::NoContent, PlaylistChanged, 0, none, 0},
        {StreamStatusSignal::NoContent, PlaylistChanged, 2, StreamStatusSignalListener::Inserted, 1},
        {StreamStatusSignal::NoContent, TrackUnstop, 1, none, 0},
        {StreamStatusSignal::NoContent, ContentUnstop, 1, none, 0},
        {StreamStatusSignal::NoContent, TrackStop, 1, none, 0},
        {StreamStatusSignal::Content, ServerListChanged, 3, none, 1},
        {StreamStatusSignal::Content, ServerListChanged, 0, StreamStatusSignalListener::Ejected, 0},
        {StreamStatusSignal::Content, PlaylistChanged, 0, StreamStatusSignalListener::Ejected, 0},
        {StreamStatusSignal::Content, TrackStop, 1, StreamStatusSignalListener::Stopped, 2},
        {StreamStatusSignal::Content, TrackUnstop, 1, none, 1},
        {StreamStatusSignal::Content, ContentUnstop, 1, none, 1},
        {StreamStatusSignal::StoppedStatus, TrackUnstop, 1, StreamStatusSignalListener::Unstopped, 1},
        {StreamStatusSignal::StoppedStatus, ContentUnstop, 1, StreamStatusSignalListener::Unstopped, 1},
        {StreamStatusSignal::StoppedStatus, TrackStop, 1, none, 2},
        // With servers a list change re-inserts rather than unstops.
        {StreamStatusSignal::StoppedStatus, ServerListChanged, 1, StreamStatusSignalListener::Inserted, 1},
        {StreamStatusSignal::StoppedStatus, ServerListChanged, 0, StreamStatusSignalListener::Ejected, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " op " << c.op << " servers " << c.servers);
        Recorder recorder;
        size_t servers = 0;
        TaskContext context;
        StreamStatusSignal signal("test.StSig", [&] { return servers; }, recorder);
        reach(signal, context, servers, c.from);
        ASSERT_EQ(c.from, signal.getStatus());
        // Getting to the starting status signals too: for StoppedStatus, Inserted and then Stopped
        // are already recorded here.
        recorder.signals.clear();
        servers = c.servers;
        apply(signal, context, c.op);
        // Comparing whole lists makes a signal sent twice fail as well as a missing or wrong one.
        EXPECT_EQ(c.signal == none ? std::vector<int32_t>{} : std::vector<int32_t>{c.signal}, recorder.signals);
        EXPECT_EQ(c.to, signal.getStatus());
    }
}

// The listener sees the old status while it is told.
TEST(StreamStatusSignal, StatusChangesAfterTheListenerReturns)
{
    struct Peeker : StreamStatusSignalListener {
        void statusSignal(TaskContext&, int32_t) override { seen = signal->getStatus(); }
        StreamStatusSignal* signal = nullptr;
        // Still -1 at the end would mean that the listener was not called.
        int32_t seen = -1;
    } peeker;
    size_t servers = 1;
    TaskContext context;
    StreamStatusSignal signal("test.StSig", [&] { return servers; }, peeker);
    // Set after construction because the signal needs its listener first; it must be in place
    // before the first operation, which dereferences it.
    peeker.signal = &signal;
    signal.serverListChanged(context);
    EXPECT_EQ(StreamStatusSignal::NoContent, peeker.seen);
    EXPECT_EQ(StreamStatusSignal::Content, signal.getStatus());
}
