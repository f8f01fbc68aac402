// Prepares the answer to the application's question for the current entry
// of the playing partition (command 100) when the tag of the track is not
// known yet: once the decoder reports that the track plays, it takes the
// decoder's tag into the file and, on the worker, the file's album, artist
// and genre row ids from the partition's database, writes the entry record
// into a reply of its own (at most REPLY_SIZE bytes; long texts are cut so
// that every field stays whole) and posts Message 20. The application then
// asks again and gets the stored record.
#pragma once

#include <cstdint>

#include "app/media/common/EntryId.h"
#include "app/media/common/FSBackgroundOperation.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class DecoderControl;
class FSPartitionContext;

class FSBackgroundTagUpdateInformation : public FSBackgroundOperation {
public:
    static constexpr uint32_t REPLY_SIZE = 2036;
    static constexpr int32_t MSG_TAG_CHANGED = 20;

    explicit FSBackgroundTagUpdateInformation(FSPlayer& owner);

    // Taken only when the level is 0 or more and no request is pending.
    void request(EntryId id, int32_t detailLevel);
    bool doesHaveTagReady(EntryId id);
    // Appends the ready record to the reply and forgets it.
    void copyTag(qrn::common::ipc::RpcBuffer& reply);
    bool isActive() override;
    void prepareOperation(FSPartitionContext* partition, DecoderControl* control);
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;
    void clear();

    int32_t getRequestedDetailLevel() const { return m_RequestedDetailLevel; }

private:
    int32_t m_RequestedDetailLevel;
    FSPartitionContext* m_PartitionContext;
    DecoderControl* m_Control;
    uint8_t m_ReplyBytes[REPLY_SIZE];
    qrn::common::ipc::RpcBuffer m_Reply;
    EntryId m_EntryId;
    bool m_HasTagReady;
};

}}}}
