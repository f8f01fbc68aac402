// Finds out in the background whether a folder (with or without the folders
// below it) holds anything playable, one folder per step, so that the
// application offers to play a folder only when there is something in it.
// One per player; the answer comes with Message 31, to the slot whose
// request started the check and to every other slot that was told "being
// determined" while it ran.
#pragma once

#include "app/media/common/FSBackgroundOperation.h"
#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace media { namespace playlist {
class Group;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSPartitionContext;

class FSSelectionState : public FSBackgroundOperation {
public:
    static constexpr int StateFound = 0;
    static constexpr int StateNothing = 1;
    static constexpr int StateChecking = 2;
    static constexpr int32_t MSG_CHECKED = 31;

    explicit FSSelectionState(FSPlayer& owner);

    void setEntry(FSPartitionContext* partition, qrn::media::playlist::Group* group, bool recursive, int slot);
    // A slot whose request found the check running: it gets a Message 31
    // when the check ends, and asks again then.
    void addWaitingSlot(int slot);
    int getState() const { return m_State; }
    bool isBusy() const { return m_State == StateChecking; }
    // A running check ends without a message, to no slot.
    void cancel();
    void reset();

    bool isActive() override { return m_State == StateChecking; }
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;

private:
    bool cursorHoldsTracks() const;
    void postChecked(MessageQueue& messageSink, int32_t result);

    FSPartitionContext* m_Partition;
    qrn::media::playlist::ItemRef m_Item;
    bool m_Recursive;
    int m_Slot;
    int m_State;
    qrn::media::playlist::ItemRef m_Cursor;
    // Bit n: slot n was told "being determined" by the running check.
    uint32_t m_WaitingSlots;
};

}}}}
