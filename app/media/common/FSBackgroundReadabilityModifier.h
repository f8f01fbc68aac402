// Records in the play tree whether a file played (readability 0) or how it
// failed (1 to 3, from the decoder's stop flags), then tells the
// application that the partition's track list changed (Message 22), so
// that the file is shown as unplayable and the track changer skips it.
#pragma once

#include <cstdint>

#include "app/media/common/FSBackgroundOperation.h"
#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSPartitionContext;

class FSBackgroundReadabilityModifier : public FSBackgroundOperation {
public:
    static constexpr int32_t MSG_TRACK_LIST_CHANGED = 22;
    static constexpr uint32_t MAX_READABILITY = 3;

    explicit FSBackgroundReadabilityModifier(FSPlayer& owner)
        : FSBackgroundOperation(owner), m_Partition(nullptr), m_Readability(0), m_Pending(false)
    {
    }

    void prepareOperation(qrn::media::playlist::Item* file, FSPlayer* player, FSPartitionContext* partition,
                          uint32_t readability);
    bool isActive() override { return m_Pending; }
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;
    // Drops a pending request.
    void clear();

private:
    qrn::media::playlist::ItemRef m_File;
    FSPartitionContext* m_Partition;
    uint32_t m_Readability;
    bool m_Pending;
};

}}}}
