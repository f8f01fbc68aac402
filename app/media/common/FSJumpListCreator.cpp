/*
 * Runs a cycle of select, prepare, perform and finish for the chosen client. selectWork fixes a
 * partition or a browser slot, prepareOperation fills m_Work, performOperation advances the list
 * using only that copy, and finishOperation delivers letters, publishes a built position and picks
 * the next client. m_Done and m_Answer carry the outcome from the worker to the finish; while
 * m_Done is false the client stays selected.
 */
#include "app/media/common/FSJumpListCreator.h"

#include <algorithm>

#include "app/media/common/FSDatabaseBrowser.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/database/DatabaseFolder.h"
#include "app/media/common/database/DatabasePositionModifier.h"
#include "app/media/common/task/Message.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

FSJumpListCreator::FSJumpListCreator(FSPlayer& owner, const std::unique_ptr<FSDatabaseBrowser>* browsers)
    : FSBackgroundOperation(owner), m_Browsers(browsers), m_Slot(-1), m_Partition(-1), m_Done(true), m_Answer(false), m_Cancel(false),
      m_Letters(), m_Delivered(0)
{
}

FSDatabaseBrowser* FSJumpListCreator::selected() const { return m_Slot >= 0 ? m_Browsers[m_Slot].get() : nullptr; }

void FSJumpListCreator::selectWork()
{
    // A chosen client keeps its place until a finish lets it go, so calls made during a step
    // change nothing.
    if (m_Slot >= 0 || m_Partition >= 0) {
        return;
    }
    for (int index = 0; index < static_cast<int>(FSPlayer::PARTITIONS); ++index) {
        FSPartitionContext* partition = m_Owner.getPartition(index);
        if (partition != nullptr && partition->getDatabasePosition().isPublishedJumpListPending()) {
            m_Partition = index;
            return;
        }
    }
    for (int slot = 0; slot < SLOTS; ++slot) {
        FSDatabaseBrowser* browser = m_Browsers[slot].get();
        // A browser with a job of its own is passed over, as the worker may be about to replace
        // its folder.
        if (browser != nullptr && browser->isValid() && !browser->isActive() &&
            (browser->getFolder()->isJumpListPending() || browser->isLetterRequestPending())) {
            m_Slot = slot;
            return;
        }
    }
}

// Only marks the client, since its step may be running on the worker. Without a client no mark is
// set, which would otherwise hit the next one.
void FSJumpListCreator::cancel()
{
    if (m_Slot >= 0 || m_Partition >= 0) {
        m_Cancel = true;
    }
}

void FSJumpListCreator::prepareOperation()
{
    // With an empty Work performOperation does nothing and reports done, so a client that has
    // vanished is let go at the finish.
    m_Work = Work();
    // A cancelled client gets no more steps: its lists may be closing.
    if (m_Cancel) {
        return;
    }
    if (m_Partition >= 0) {
        if (FSPartitionContext* partition = m_Owner.getPartition(m_Partition)) {
            m_Work.position = &partition->getDatabasePosition();
            m_Work.position->prepareModification();
        }
        return;
    }
    FSDatabaseBrowser* browser = selected();
    if (browser == nullptr || !browser->isValid()) {
        return;
    }
    m_Work.folder = browser->getFolder();
    m_Work.letterRequest = browser->isLetterRequestPending();
    // Without a request the count may be -1 and becomes a huge number in the cast;
    // performOperation reads it only when letterRequest is set.
    m_Work.letterCount = static_cast<uint32_t>(std::min(browser->getLetterCount(), FSDatabaseBrowser::LETTERS));
    m_Work.letterRestart = browser->getLetterRestart();
}

void FSJumpListCreator::performOperation()
{
    m_Done = true;
    if (database::DatabasePositionModifier* position = m_Work.position) {
        if (position->isJumpListPending()) {
            position->stepJumpList();
            m_Done = !position->isJumpListPending();
        }
        return;
    }
    database::DatabaseFolder* folder = m_Work.folder;
    if (folder == nullptr) {
        return;
    }
    if (folder->isJumpListPending()) {
        folder->stepJumpList();
        m_Done = !folder->isJumpListPending();
    }
    if (m_Work.letterRequest) {
        const uint32_t delivered = folder->getLetterMatchingIndexes(m_Letters, m_Work.letterCount, m_Work.letterRestart);
        // Letters come only from a complete jump list: the request waits
        // for the build steps that are still to come.
        if (delivered == 0 && folder->isJumpListPending()) {
            return;
        }
        // Zero letters from a list with no steps left is an answer as well and is delivered.
        m_Delivered = delivered;
        m_Answer = true;
    }
}

void FSJumpListCreator::finishOperation(MessageQueue& messageSink)
{
    if (m_Answer) {
        FSDatabaseBrowser* browser = selected();
        // Only for the request the step answered: a new query or request
        // since then drops these letters, and the new request is served anew.
        if (browser != nullptr && browser->isValid() && browser->getFolder() == m_Work.folder &&
            browser->isLetterRequestPending() && browser->getLetterRestart() == m_Work.letterRestart) {
            browser->deliverLetters(m_Letters, m_Delivered);
            messageSink.post(Message{52, browser->getSlot(), 0, 0});
            browser->clearLetterRequest();
        } else {
            // Holds the browser for another step instead of moving on to the next client.
            m_Done = false;
        }
        m_Answer = false;
    }
    if (m_Cancel) {
        // After a cancel nothing is published and no new client is selected here.
        m_Slot = -1;
        m_Partition = -1;
        m_Cancel = false;
    } else if (m_Done) {
        // The position tells the task thread its list's jump list is built.
        FSPartitionContext* partition = m_Owner.getPartition(m_Partition);
        // The pointer comparison rules out a browser client and a step that ran without a
        // position.
        if (partition != nullptr && m_Work.position == &partition->getDatabasePosition()) {
            m_Work.position->publish();
        }
        m_Slot = -1;
        m_Partition = -1;
        selectWork();
    }
    m_Work = Work();
}

}}}}
