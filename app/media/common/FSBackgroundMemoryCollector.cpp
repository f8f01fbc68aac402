/*
 * Makes one clean-up pass for each level set: performOperation unloads tree folders and drops page
 * caches, then finishOperation releases the browsers' lists. Both read m_Level, so it has to stay
 * set until finishOperation zeroes it at its end, which also makes the job inactive.
 */
#include "app/media/common/FSBackgroundMemoryCollector.h"

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/database/Database.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

void FSBackgroundMemoryCollector::performOperation()
{
    // Level 0 would make the shift count below wrap to a huge value, so it must not get past here.
    if (m_Level == 0 || m_Level > MAX_LEVEL) {
        return;
    }
    // Levels 1 to 4 give 8192, 16384, 32768 and 65536. The target applies to each partition
    // separately, not to both together.
    const uint32_t target = BASE_TARGET << (m_Level - 1);
    for (uint32_t i = 0; i < FSPlayer::PARTITIONS; ++i) {
        FSPartitionContext* partition = m_Partitions[i];
        if (partition == nullptr) {
            continue;
        }
        FSDirectory* root = partition->getRoot();
        const uint32_t total = root->getNumberOfDescendants();
        const int used = root->getNumberOfUsedDescendants();
        // Widening total keeps the comparison signed. A tree whose descendants are all in use is
        // skipped.
        if (static_cast<int64_t>(total) > used) {
            const uint32_t removed = partition->getTreeContext().unloadIdleGroups(root, target);
            m_Owner.logLevel(3, "FSBackgroundMemoryCollector(%u)::collectUnusedItems: total: %u, used: %u, target: %u, removed: %u ",
                             i, total, static_cast<uint32_t>(used), target, removed);
        }
    }
    if (m_Level != MAX_LEVEL) {
        return;
    }
    for (uint32_t i = 0; i < FSPlayer::PARTITIONS; ++i) {
        database::Database* db = m_Partitions[i] != nullptr ? m_Partitions[i]->getDatabase() : nullptr;
        if (db != nullptr) {
            db->dropPageCache();
            m_Owner.logLevel(3, "FSBackgroundMemoryCollector(%u): dropped page cache", i);
        }
    }
}

void FSBackgroundMemoryCollector::finishOperation(MessageQueue&)
{
    if (m_Level >= 3) {
        for (uint32_t slot = 0; slot < FSPlayer::BROWSERS; ++slot) {
            FSDatabaseBrowser* browser = m_DatabaseBrowsers[slot].get();
            if (browser != nullptr && browser->isValid()) {
                browser->releaseCache();
            }
        }
    }
    m_Owner.logLevel(3, "Performed memory cleanup for level %u", m_Level);
    m_Level = 0;
}

}}}}
