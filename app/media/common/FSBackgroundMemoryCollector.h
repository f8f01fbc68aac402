// Gives memory back under pressure: at the level the application reports
// (command 23 {0, level}, 1 to 4) it unloads folders of the play trees that
// nothing uses, at least 8192 items at level 1, doubling with each level.
// At levels 3 and 4 the database browsers give their cached lists back, and
// at level 4 each partition database drops its page cache as well.
// Run first of all background work whenever a level is set.
#pragma once

#include <cstdint>
#include <memory>

#include "app/media/common/FSBackgroundOperation.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSDatabaseBrowser;
class FSPartitionContext;

class FSBackgroundMemoryCollector : public FSBackgroundOperation {
public:
    static constexpr uint32_t BASE_TARGET = 8192;
    static constexpr uint32_t MAX_LEVEL = 4;

    // The player's two partition slots and seven database browser slots.
    FSBackgroundMemoryCollector(FSPlayer& owner, FSPartitionContext* const* partitions,
                                const std::unique_ptr<FSDatabaseBrowser>* databaseBrowsers)
        : FSBackgroundOperation(owner), m_Partitions(partitions), m_DatabaseBrowsers(databaseBrowsers), m_Level(0)
    {
    }

    bool isActive() override { return m_Level != 0; }
    void setLevel(uint32_t level) { m_Level = level; }
    void clear() { m_Level = 0; }
    uint32_t getLevel() const { return m_Level; }
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;

private:
    FSPartitionContext* const* m_Partitions;
    const std::unique_ptr<FSDatabaseBrowser>* m_DatabaseBrowsers;
    uint32_t m_Level;
};

}}}}
