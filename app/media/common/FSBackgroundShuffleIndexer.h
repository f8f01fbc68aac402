// Registers the folders of a mix scope with the partition's tree shuffle in
// the background, one folder per step, while the shuffle's indexing cursor
// is set (the mix modes across folders set it). Low priority: it waits
// while the application corks background work and while the decoder's
// read-ahead is low. The track changer also runs a step of it directly
// when the shuffle has run out of registered tracks.
#pragma once

#include "app/media/common/FSBackgroundOperation.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSPartitionContext;

class FSBackgroundShuffleIndexer : public FSBackgroundOperation {
public:
    explicit FSBackgroundShuffleIndexer(FSPlayer& owner) : FSBackgroundOperation(owner), m_Partition(nullptr) {}

    void prepareOperation(FSPartitionContext* partition);
    bool isActive() override { return m_Partition != nullptr; }
    void performOperation() override;
    void finishOperation(MessageQueue&) override {}
    void clear() { m_Partition = nullptr; }

private:
    FSPartitionContext* m_Partition;
};

}}}}
