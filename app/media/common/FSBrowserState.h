// One of the seven folder browser slots of the file-system player: one
// folder of one partition's play tree that the application lists by index.
// The application names the folder by the chain of folder entry ids from
// the root; the browser follows the chain at once as far as the tree is
// read and leaves the rest to a background step on the worker, after which
// Message 30 tells the application to ask again. The folder is held
// referenced, so the memory collector leaves it loaded while it is shown.
#pragma once

#include <cstdint>
#include <vector>

#include "app/media/common/EntryId.h"
#include "app/media/common/FSBackgroundOperation.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace media { namespace playlist {
class Group;
class Item;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSPartitionContext;

class FSBrowserState : public FSBackgroundOperation {
public:
    static constexpr int BrowserValid = 0;
    static constexpr int BrowserReading = 1;
    static constexpr uint32_t MAX_LETTER_GROUPS = 15;
    static constexpr int32_t MSG_PATH_READ = 30;

    FSBrowserState(FSPlayer& owner, int slot);

    // Reads n ids from the request; true while the browser still reads.
    bool setPath(FSPartitionContext* partition, uint32_t n, qrn::common::ipc::RpcBuffer& request);
    uint32_t getNumItems() const;
    qrn::media::playlist::Item* getItem(int32_t index) const;
    int32_t getIndexById(EntryId id) const;
    void getAlphabeticalIndex(bool restart, qrn::common::ipc::RpcBuffer& reply);
    // The browsed folder or one of its ancestors with that folder entry id.
    qrn::media::playlist::Group* findEntry(const FSPartitionContext* partition, EntryId id) const;
    qrn::media::playlist::Group* findEntry(EntryId id) const { return findEntry(m_Partition, id); }
    qrn::media::playlist::Item* findChildEntry(const FSPartitionContext* partition, EntryId id) const;

    qrn::media::playlist::Group* getFolder() const;
    FSPartitionContext* getPartition() const { return m_Partition; }
    bool isValid() const { return m_State == BrowserValid && m_Folder; }

    bool isActive() override { return m_State != BrowserValid; }
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;

private:
    void requireValid() const;

    int m_Slot;
    int m_State;
    FSPartitionContext* m_Partition;
    qrn::media::playlist::ItemRef m_Folder;
    std::vector<EntryId> m_PendingIds;
    uint32_t m_AlphabetCursor;
};

}}}}
