#include "app/media/common/FSJumpListCreator.h"

#include "app/media/common/FSDatabaseBrowser.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/database/DatabaseFolder.h"
#include "app/media/common/task/Message.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

FSJumpListCreator::FSJumpListCreator(FSPlayer& owner, const std::unique_ptr<FSDatabaseBrowser>* browsers)
    : FSBackgroundOperation(owner), m_Browsers(browsers), m_Slot(-1), m_Done(true), m_Answer(false), m_Cancel(false)
{
}

FSDatabaseBrowser* FSJumpListCreator::selected() const { return m_Slot >= 0 ? m_Browsers[m_Slot].get() : nullptr; }

void FSJumpListCreator::selectWork()
{
    if (m_Slot >= 0) {
        return;
    }
    for (int slot = 0; slot < SLOTS; ++slot) {
        FSDatabaseBrowser* browser = m_Browsers[slot].get();
        if (browser != nullptr && browser->isValid() && !browser->isActive() &&
            (browser->getFolder()->isJumpListPending() || browser->isLetterRequestPending())) {
            m_Slot = slot;
            return;
        }
    }
}

void FSJumpListCreator::cancel()
{
    if (m_Slot >= 0) {
        m_Cancel = true;
    }
}

void FSJumpListCreator::performOperation()
{
    m_Done = true;
    FSDatabaseBrowser* browser = selected();
    if (browser == nullptr || !browser->isValid()) {
        return;
    }
    database::DatabaseFolder* folder = browser->getFolder();
    if (folder->isJumpListPending()) {
        folder->stepJumpList();
        m_Done = !folder->isJumpListPending();
    }
    if (browser->isLetterRequestPending()) {
        const uint32_t delivered = folder->getLetterMatchingIndexes(
            browser->letterPlace(), static_cast<uint32_t>(browser->getLetterCount()), browser->getLetterRestart());
        // Letters come only from a complete jump list: the request waits
        // for the build steps that are still to come.
        if (delivered == 0 && folder->isJumpListPending()) {
            return;
        }
        browser->answerLetters(delivered);
        m_Answer = true;
    }
}

void FSJumpListCreator::finishOperation(MessageQueue& messageSink)
{
    if (m_Answer) {
        if (FSDatabaseBrowser* browser = selected()) {
            messageSink.post(Message{52, browser->getSlot(), 0, 0});
            browser->clearLetterRequest();
        }
        m_Answer = false;
    }
    if (m_Cancel) {
        m_Slot = -1;
        m_Cancel = false;
    } else if (m_Done) {
        m_Slot = -1;
        selectWork();
    }
}

}}}}
