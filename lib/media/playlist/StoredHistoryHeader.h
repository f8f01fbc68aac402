// The head of a stored shuffle history record, shared by the tree shuffle
// and the database shuffle: a magic, the number of entries, the position
// and, in the current form, the cycle start. The entries follow; each takes
// at least one 32-bit integer, so the count is bounded by the bytes present.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace media { namespace playlist {

struct StoredHistoryHeader {
    uint32_t fill = 0;
    uint32_t position = 0;
    uint32_t cycleStart = 0;
    // The stored count was larger than the entries the bytes can hold.
    bool clipped = false;

    void store(qrn::common::ipc::RpcBuffer& buffer, int32_t magic) const
    {
        buffer.storeInt(magic);
        buffer.storeInt(static_cast<int32_t>(fill));
        buffer.storeInt(static_cast<int32_t>(position));
        buffer.storeInt(static_cast<int32_t>(cycleStart));
    }

    // Reads the head when the next integer is `magic` or `olderMagic` (the
    // form without the cycle start); otherwise false and nothing consumed.
    bool load(qrn::common::ipc::RpcBuffer& buffer, int32_t magic, int32_t olderMagic)
    {
        const int32_t found = buffer.peekInt();
        if (buffer.getRemaining() < 4 || (found != magic && found != olderMagic)) {
            return false;
        }
        buffer.getInt();
        fill = static_cast<uint32_t>(buffer.getInt());
        position = static_cast<uint32_t>(buffer.getInt());
        cycleStart = found == magic ? static_cast<uint32_t>(buffer.getInt()) : 0;
        clipped = fill > buffer.getRemaining() / 4;
        if (clipped) {
            fill = buffer.getRemaining() / 4;
        }
        return true;
    }
};

}}}
