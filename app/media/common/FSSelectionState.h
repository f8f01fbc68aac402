// Finds out in the background whether a folder (with or without the folders
// below it) holds anything playable, one folder per step, so that the
// application offers to play a folder only when there is something in it.
// One per player; the answer comes with Message 31.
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
    int getState() const { return m_State; }
    bool isBusy() const { return m_State == StateChecking; }
    // A running check ends without a message.
    void cancel();
    void reset();

    bool isActive() override { return m_State == StateChecking; }
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;

private:
    bool cursorHoldsTracks() const;

    FSPartitionContext* m_Partition;
    qrn::media::playlist::ItemRef m_Item;
    bool m_Recursive;
    int m_Slot;
    int m_State;
    qrn::media::playlist::ItemRef m_Cursor;
};

}}}}
