// netplay's tablet steps, driven through the network task's commands as the
// HMI drives them:
//   tls PATH          the tablet browser (2200 to 2202, each call repeated
//                     after its completion): "/" the tablet servers,
//                     "/NAME" a tablet server's root, then folder titles
//                     resolved to object ids level by level; one line
//                     "tentry POS TYPE VALUE ID NAME URL" per entry of the
//                     last folder
//   remote POS ACTION [ARG]...
//                     one command of the tablet player (2102 to 2109) for
//                     the renderer at POS of the renderer list (volume
//                     steps first wait up to 10 s for its volume range);
//                     returns once the task it posted has run
//   status POS        2110; "status ID VALID CHANGED STATE MODE VOLUME
//                     LENGTH ELAPSED ITEM TITLE ARTIST ALBUM GENRE COVER"
// Fields are tab-separated and escaped as upnpctl escapes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkTaskHarness;

class TabletSteps {
public:
    explicit TabletSteps(NetworkTaskHarness& harness) : m_Harness(harness) {}

    // Each prints its lines; false with `error` set when it failed.
    bool list(const std::string& path, std::string& error);
    bool remote(uint32_t position, const std::vector<std::string>& action, std::string& error);
    bool status(uint32_t position, std::string& error);

    // True for an ACTION with the arguments it takes.
    static bool isRemoteAction(const std::vector<std::string>& action);

private:
    struct Entry {
        int32_t type = 0;
        int32_t value = 0;
        std::string id, name, url;
    };

    // Calls the command again after each completion `completion` until
    // its reply is no longer "pending" (1).
    bool callSettled(int32_t id, const qrn::common::ipc::RpcBuffer& arguments, int32_t completion,
                     qrn::common::ipc::RpcBuffer& reply, std::string& error);
    // Opens the folder that `path` names and reads its entries; `ids` gets
    // the open-path texts (server id, then the folders' object ids).
    bool openFolder(const std::string& path, std::vector<std::string>& ids, std::vector<Entry>& entries,
                    std::string& error);
    bool openIds(const std::vector<std::string>& ids, std::vector<Entry>& entries, std::string& error);
    bool rendererId(uint32_t position, std::string& id, std::string& error);
    // Until the renderer list knows the renderer's volume range (read
    // from its service description after it was listed).
    bool awaitVolumeRange(uint32_t position, std::string& error);
    // Until every Task posted so far has finished.
    bool drain(std::string& error);

    NetworkTaskHarness& m_Harness;
};

}}}}
