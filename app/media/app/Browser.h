// A browse position over one of a device task's seven browse slots: a folder
// of a medium (PhysicalBrowser) or a list of its database (DbRootBrowser,
// DbCategoryBrowser, DbTrackBrowser). Exactly one BrowserHandler owns it and
// uses it under the application mutex; every operation is synchronous, and
// work the task finishes later ends with a completion message to the slot's
// handler, which then asks again.
//
// A null or false answer has two causes, which the owner must tell apart:
// the task said it is working (a completion follows) or the answer failed
// (empty reply, no task, "not found"); outcome() says which one the last
// operation met. Only the answers the task calls pending count as Pending.
#pragma once

#include <cstdint>
#include <vector>

#include "app/media/app/EntryUtil.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class Browser {
public:
    enum Outcome { bo_Done, bo_Pending, bo_Failed };

    virtual ~Browser() = default;

    virtual int32_t getListSize() = 0;
    // The path of the new current list, root first; null while the task
    // lists it (Pending) or when it could not (Failed).
    virtual ListEntryList changePath() = 0;
    virtual ListEntryPtr tryGetListItem(int32_t index) = 0;
    virtual bool idToIndex(int64_t id, int32_t& index) = 0;
    virtual ListEntryList getPickList(const std::vector<int64_t>& ids) = 0;
    // 0 accepted, 2 the task checks it (a completion follows), other refused.
    virtual int32_t checkEntry(int32_t type, int64_t id, bool recurse) = 0;
    virtual bool setRange() = 0;
    virtual bool getAlphabeticalIndex(CharacterInfoList& index) = 0;
    virtual ListEntryList queryCurrentPath() = 0;

    Outcome outcome() const { return m_Outcome; }

protected:
    void setOutcome(Outcome outcome) { m_Outcome = outcome; }

private:
    Outcome m_Outcome = bo_Done;
};

}}}}
