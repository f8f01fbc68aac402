// netplay's `ls PATH` through the stream browser of one instance, driven
// by the network task's commands as the application drives them: 200 with
// the entry ids of the path (root, server, folders), 250, then 252 per
// position, each called again after its completion (30, 32) while it
// answers "pending". The path's components are matched against the entry
// names level by level, first come (a server or "Shared Audio Queue" at
// the top, folders below). One line "entry POS TYPE ID NAME SECOND" per
// entry of the last folder; fields tab-separated and escaped as upnpctl
// escapes them.
//
// netplay's `play PATH K` too: an item is played as the HMI plays the
// entry it picked (its folder open in the browser, then 253), a folder or
// the shared queue as the range it picked (open, then 6 with its id and
// 15); the tracks then play on until K of them have started their audio
// (message {60, 0}) and the K-th has ended (the next message 10 or 40),
// and 3 {0, 0} stops the player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkTaskHarness;

class StreamSteps {
public:
    struct Entry {
        int32_t type = 0;
        uint64_t id = 0;
        std::string name;
        // The line `ls` prints for it.
        std::string line;
    };

    StreamSteps(NetworkTaskHarness& harness, int32_t instance) : m_Harness(harness), m_Instance(instance) {}

    // Prints the lines; false with `error` set when it failed.
    bool list(const std::string& path, std::string& error);
    // Opens the folder that `path` names in the browser; `ids` gets the
    // list-path ids, `entries` the folder's entries.
    bool openFolder(const std::string& path, std::vector<uint64_t>& ids, std::vector<Entry>& entries,
                    std::string& error);

    // False with `error` set when the path names nothing to play, a command
    // got no reply or 60 s passed without progress.
    bool play(const std::string& path, int32_t tracks, std::string& error);

private:
    // Opens the folder named `component` among `entries` (the folder that
    // `ids` names), extending `ids`.
    bool enter(const std::string& component, std::vector<uint64_t>& ids, std::vector<Entry>& entries,
               std::string& error);
    bool command(int32_t id, const std::vector<int64_t>& fields, bool wide, std::string& error);
    bool serveTracks(size_t from, int32_t tracks, std::string& error);
    bool openIds(const std::vector<uint64_t>& ids, std::vector<Entry>& entries, std::string& error);
    // `pendingAnswer`: the integer that alone makes a reply "pending".
    bool callSettled(int32_t id, const qrn::common::ipc::RpcBuffer& arguments, int32_t completion,
                     int32_t pendingAnswer, qrn::common::ipc::RpcBuffer& reply, std::string& error);

    NetworkTaskHarness& m_Harness;
    const int32_t m_Instance;
};

}}}}
