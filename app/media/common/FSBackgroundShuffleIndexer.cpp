/*
 * Advances the shuffle of one partition by a single indexStep per call. m_Partition holds the
 * request, and a partition without a shuffle is dropped again.
 */
#include "app/media/common/FSBackgroundShuffleIndexer.h"

#include <exception>

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "common/errors/Assert.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

void FSBackgroundShuffleIndexer::prepareOperation(FSPartitionContext* partition)
{
    QRN_ASSERT_FATAL(partition != NULL);
    m_Partition = partition;
}

void FSBackgroundShuffleIndexer::performOperation()
{
    if (m_Partition == nullptr) {
        return;
    }
    qrn::media::playlist::Shuffle* shuffle = m_Partition->getShuffle();
    if (shuffle == nullptr) {
        m_Partition = nullptr;
        return;
    }
    try {
        shuffle->indexStep();
    } catch (const std::exception& e) {
        m_Owner.logLevel(4, "FSBackgroundShuffleIndexer: step failed: %s", e.what());
        // After an exception the cursor is emptied, so no later step continues from the place that
        // failed; m_Partition stays set.
        shuffle->m_IndexingCursor.reset();
    }
}

}}}}
