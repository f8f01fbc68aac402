// Builds the alphabetical jump lists of the database lists that the player's
// database browsers show, one build step per background operation on the
// worker, and answers a browser's letter request (command 357) once the
// list's jump list can hand out letters: the pairs go into the browser and
// Message 52 names its slot. Works on one browser slot at a time, by slot
// number. One instance belongs to each player; selection, preparation and
// finishing run on the task thread, the steps on the worker. A step never
// reads the browser, which commands change meanwhile: it works from a copy
// of the browser's folder and letter request taken when it is posted, and
// its letters reach the browser at the finish, while that request stands.
#pragma once

#include <cstdint>
#include <memory>

#include "app/media/common/FSBackgroundOperation.h"
#include "app/media/common/FSDatabaseBrowser.h"
#include "lib/media/database/IMediaConnection.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace database {
class DatabaseFolder;
}

class FSJumpListCreator : public FSBackgroundOperation {
public:
    static constexpr int SLOTS = 7;

    // The player's seven database browser slots.
    FSJumpListCreator(FSPlayer& owner, const std::unique_ptr<FSDatabaseBrowser>* browsers);

    bool isActive() override { return m_Slot >= 0; }
    // Task thread, right before the step is posted.
    void prepareOperation();
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;

    // Chooses the next browser when none is selected.
    void selectWork();
    // The eject: the selected browser is dropped at the next finish.
    void cancel();
    int getSelectedSlot() const { return m_Slot; }

private:
    FSDatabaseBrowser* selected() const;

    // The step's copy of the selected browser.
    struct Work {
        database::DatabaseFolder* folder = nullptr;
        bool letterRequest = false;
        uint32_t letterCount = 0;
        bool letterRestart = false;
    };

    const std::unique_ptr<FSDatabaseBrowser>* m_Browsers;
    int m_Slot;
    bool m_Done;
    bool m_Answer;
    bool m_Cancel;
    Work m_Work;
    qrn::media::database::LetterPair m_Letters[FSDatabaseBrowser::LETTERS];
    uint32_t m_Delivered;
};

}}}}
