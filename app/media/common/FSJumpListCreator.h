// Builds the alphabetical jump lists of the database lists that the player's
// database browsers show, one build step per background operation on the
// worker, and answers a browser's letter request (command 357) once the
// list's jump list can hand out letters: the pairs go into the browser and
// Message 52 names its slot. Works on one browser slot at a time, by slot
// number. One instance belongs to each player; selection and finishing run
// on the task thread, the steps on the worker.
#pragma once

#include <memory>

#include "app/media/common/FSBackgroundOperation.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSDatabaseBrowser;

class FSJumpListCreator : public FSBackgroundOperation {
public:
    static constexpr int SLOTS = 7;

    // The player's seven database browser slots.
    FSJumpListCreator(FSPlayer& owner, const std::unique_ptr<FSDatabaseBrowser>* browsers);

    bool isActive() override { return m_Slot >= 0; }
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;

    // Chooses the next browser when none is selected.
    void selectWork();
    // The eject: the selected browser is dropped at the next finish.
    void cancel();
    int getSelectedSlot() const { return m_Slot; }

private:
    FSDatabaseBrowser* selected() const;

    const std::unique_ptr<FSDatabaseBrowser>* m_Browsers;
    int m_Slot;
    bool m_Done;
    bool m_Answer;
    bool m_Cancel;
};

}}}}
