// Entry records as a device task writes them into its replies (flags, id,
// name, title, milliseconds, the album/artist block with flag 0x800), for
// the tests of the browse model.
#pragma once

#include <cstdint>
#include <string>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace {

struct Record {
    int32_t flags = 1;
    int64_t id = 0;
    std::string name;
    std::string title;
    int32_t ms = 0;
    std::string album;
    int32_t albumIndex = 0;
    std::string artist;
    int32_t artistIndex = 0;
    std::string cover;

    void write(qrn::common::ipc::RpcBuffer& b) const
    {
        b.storeInt(flags);
        b.storeInt64(id);
        b.storeString(name);
        b.storeString(title);
        b.storeInt(ms);
        if (flags & 0x800) {
            b.storeString(album);
            b.storeInt(albumIndex);
            b.storeString(artist);
            b.storeInt(artistIndex);
            b.storeString(cover);
        }
    }
};

}

}}}}
