// The texts of netplay's folder listings: a PATH argument split into its
// components ("/" the top level, "/NAME" the root of the server or tablet
// server named NAME, further components folder titles) and the line that
// `ls` prints for one entry record of the stream browser, and which entry
// types are folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class FolderListing {
public:
    // "entry\tPOS\tTYPE\tID\tNAME\tSECOND" from an entry record.
    static std::string lineOf(uint32_t position, qrn::common::ipc::RpcBuffer& record);
    static std::vector<std::string> splitPath(const std::string& path);
    // Items are of types 1 (audio), 2 (image) and 5 (video); the rest are
    // folders of some kind (the shared queue, servers, containers).
    static bool isFolder(int32_t type) { return type != 1 && type != 2 && type != 5; }
};

}}}}
