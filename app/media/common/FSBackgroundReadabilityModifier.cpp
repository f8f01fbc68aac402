/*
 * Carries one playability result into the play tree. prepareOperation stores the request in the
 * fields, performOperation writes it to the file, and finishOperation announces the change and
 * clears the fields. There is room for a single request, so a second prepareOperation before the
 * step overwrites the first.
 */
#include "app/media/common/FSBackgroundReadabilityModifier.h"

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "common/errors/Assert.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::media::playlist::File;
using qrn::media::playlist::Item;

void FSBackgroundReadabilityModifier::prepareOperation(Item* file, FSPlayer* player, FSPartitionContext* partition,
                                                       uint32_t readability)
{
    QRN_ASSERT_FATAL(player);
    QRN_ASSERT_FATAL(partition);
    m_File = file;
    m_Partition = partition;
    m_Readability = readability;
    m_Pending = true;
}

void FSBackgroundReadabilityModifier::performOperation()
{
    Item* item = m_File.get();
    // Only a File has a readability, so the kind is checked before the cast; values above 3 are
    // refused.
    if (m_Readability > MAX_READABILITY || item == nullptr || item->getKind() != Item::KindFile) {
        m_Owner.logLevel(4, "FSBackgroundReadabilityModifier wanted to mark a file unreadable, but it wasn't reachable.");
        return;
    }
    File* file = static_cast<File*>(item);
    if (file->getReadability() != m_Readability) {
        file->setReadability(m_Readability);
    }
}

void FSBackgroundReadabilityModifier::finishOperation(MessageQueue& messageSink)
{
    // The message goes out even when the step refused the item or found the value unchanged. It
    // needs the partition's index, so clear has to come after it.
    if (m_Partition != nullptr) {
        // A run of unreadable files passed back to back asks for one
        // refresh of the lists while its record waits, not one per file.
        messageSink.postCoalesced(
            Message{MSG_TRACK_LIST_CHANGED, static_cast<int32_t>(m_Partition->getIndex()), 0, 0});
    }
    clear();
}

void FSBackgroundReadabilityModifier::clear()
{
    m_File.reset();
    m_Partition = nullptr;
    m_Readability = 0;
    m_Pending = false;
}

}}}}
