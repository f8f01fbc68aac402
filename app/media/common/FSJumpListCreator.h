// Builds the alphabetical jump lists of the database lists the player
// shows, one build step per background operation on the worker: first the
// lists its partitions play from their databases (partition 0, then 1), then
// those of its database browsers by slot number. A browser's letter request
// (command 357) is answered once its list's jump list can hand out letters:
// the pairs go into the browser and Message 52 names its slot. Works on one
// client at a time. One instance belongs to each player; selection,
// preparation and finishing run on the task thread, the steps on the
// worker. A step never reads the browser, which commands change meanwhile:
// it works from a copy of the browser's folder and letter request taken when
// it is posted, and its letters reach the browser at the finish, while that
// request stands. A partition's play position is handed to the worker
// between its prepareModification and publish, as the track changer does.
#pragma once

#include <cstdint>
#include <memory>

#include "app/media/common/FSBackgroundOperation.h"
#include "app/media/common/FSDatabaseBrowser.h"
#include "lib/media/database/IMediaConnection.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace database {
class DatabaseFolder;
class DatabasePositionModifier;
}

class FSJumpListCreator : public FSBackgroundOperation {
public:
    static constexpr int SLOTS = 7;

    // The player's seven database browser slots.
    FSJumpListCreator(FSPlayer& owner, const std::unique_ptr<FSDatabaseBrowser>* browsers);

    bool isActive() override { return m_Slot >= 0 || m_Partition >= 0; }
    // Task thread, right before the step is posted.
    void prepareOperation();
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;

    // Chooses the next client when none is selected: a partition whose
    // played list has a pending jump list, else a browser.
    void selectWork();
    // The eject: the selected client is dropped at the next finish.
    void cancel();
    int getSelectedSlot() const { return m_Slot; }
    int getSelectedPartition() const { return m_Partition; }

private:
    FSDatabaseBrowser* selected() const;

    // The step's copy of the selected browser.
    struct Work {
        database::DatabasePositionModifier* position = nullptr;
        database::DatabaseFolder* folder = nullptr;
        bool letterRequest = false;
        uint32_t letterCount = 0;
        bool letterRestart = false;
    };

    const std::unique_ptr<FSDatabaseBrowser>* m_Browsers;
    int m_Slot;
    int m_Partition;
    bool m_Done;
    bool m_Answer;
    bool m_Cancel;
    Work m_Work;
    qrn::media::database::LetterPair m_Letters[FSDatabaseBrowser::LETTERS];
    uint32_t m_Delivered;
};

}}}}
