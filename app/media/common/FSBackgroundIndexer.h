// Reads a medium's whole folder tree in the background, one folder per
// step, for a player without a media database (the disc player), so that
// browsing and the shuffles find folders already read. Up to two
// partitions, each with a cursor walking its tree in pre-order. An eject
// cancels it: the running step ends, then every slot is dropped.
#pragma once

#include <cstdint>

#include "app/media/common/FSBackgroundOperation.h"
#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSPartitionContext;

class FSBackgroundIndexer : public FSBackgroundOperation {
public:
    static constexpr uint32_t SLOTS = 2;

    explicit FSBackgroundIndexer(FSPlayer& owner);

    // The partition's tree is read from its root on.
    void addPartition(FSPartitionContext* partition);
    bool isActive() override { return m_ActiveMask != 0; }
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;
    // Drops the work after the running step; true when there was work.
    bool cancel();
    // Drops every slot and the cancel request (end of an eject), so that the
    // next medium is read whole.
    void clearSlots();

private:
    struct Slot {
        FSPartitionContext* partition = nullptr;
        qrn::media::playlist::ItemRef cursor;
    };

    uint32_t m_ActiveMask;
    uint32_t m_NumSlots;
    Slot m_Slots[SLOTS];
    bool m_CancelRequest;
};

}}}}
