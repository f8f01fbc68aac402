// Moves a byte block of any size between the application and a task in
// pieces, each inside an ordinary command. Incoming pieces carry a flags
// integer (bit 0: first piece, bit 1: last piece) before their bytes; the
// block is readable once its last piece arrived. Outgoing, the owner writes
// the block into getOutgoing() when beginRead says a new read starts, and
// readChunk serves {offset, length} requests from it; an empty piece tells
// the reader the block has ended.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class BlobBuffer {
public:
    BlobBuffer();

    // Adds one incoming piece; true when the block is complete. Bytes that
    // would take the block past `limit` are not collected: the block is then
    // complete but empty, and isIncomingOverflow tells why.
    bool appendChunk(qrn::common::ipc::RpcBuffer& piece, uint32_t limit = UINT32_MAX);
    bool isIncomingOverflow() const { return m_IncomingOverflow; }
    // Whether the read request {offset, length} starts a new read (length
    // above 0 and offset 0 or at/after the end); then the outgoing side is
    // emptied for the owner to refill. The request is not consumed.
    bool beginRead(const qrn::common::ipc::RpcBuffer& request);
    // Serves one piece of the outgoing block as one blob.
    void readChunk(qrn::common::ipc::RpcBuffer& request, qrn::common::ipc::RpcBuffer& reply);
    void clearIncoming();
    void clearOutgoing();

    qrn::common::ipc::RpcBuffer& getIncoming() { return m_Incoming; }
    qrn::common::ipc::RpcBuffer& getOutgoing() { return m_Outgoing; }

private:
    qrn::common::ipc::RpcBuffer m_Outgoing;   // owning: grows with every write
    qrn::common::ipc::RpcBuffer m_Incoming;   // over m_IncomingBytes once complete
    std::vector<uint8_t> m_IncomingBytes;
    bool m_IncomingOverflow = false;
};

}}}}
