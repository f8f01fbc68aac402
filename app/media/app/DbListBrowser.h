// What the two browsers over a database list of the device task share
// (DbCategoryBrowser, DbTrackBrowser): the slot, the partition and the list
// path they show, opening the list (c_DbListPath, c_DbGetCurrentPath), its
// size, the selection derived from a chosen entry, the range to play, the
// alphabetical index and the pick-list command.
#pragma once

#include <cstdint>

#include "app/media/app/Browser.h"
#include "app/media/app/DatabaseBrowsePath.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class DeviceConnection;

class DbListBrowser : public Browser {
public:
    int32_t getListSize() override;
    ListEntryList changePath() override;
    int32_t checkEntry(int32_t type, int64_t id, bool recurse) override;
    bool setRange() override;
    bool getAlphabeticalIndex(CharacterInfoList& index) override;
    ListEntryList queryCurrentPath() override;

    const DatabaseBrowsePath& getListPath() const { return m_ListPath; }
    const DatabaseBrowsePath& getSelection() const { return m_Selection; }

protected:
    DbListBrowser(DeviceConnection* connection, int32_t slot, int32_t part, const DatabaseBrowsePath& path);

    // The detail mode c_DbListPath carries.
    virtual int32_t listDetailMode() const = 0;
    // One record of the pick-list reply.
    virtual ListEntryPtr readPickEntry(qrn::common::ipc::RpcBuffer& reply) = 0;

    // c_DbGetPickList {slot, n, ids}: null while pending, else the records.
    ListEntryList requestPickList(const std::vector<int64_t>& ids);
    // A {slot, position} command whose reply is one record led by a non-zero
    // int; a leading 0 is pending. The reply is left at its start.
    bool callEntry(int32_t command, int32_t position, qrn::common::ipc::RpcBuffer& reply);
    // c_DbIdToIndex {slot, key}: the key's position (-1: not in the list);
    // false while pending or failed (outcome says which).
    bool lookUpId(int64_t key, int32_t& position);
    bool callSlotCommand(int32_t command, const int64_t* value, bool wide, qrn::common::ipc::RpcBuffer& reply);

    DeviceConnection* m_Connection;
    int32_t m_Slot;
    int32_t m_Part;
    DatabaseBrowsePath m_ListPath;
    DatabaseBrowsePath m_Selection;
    CharacterInfoList m_IndexCache;
    // The size the task last gave for the list (-1 before it gave one): the
    // bound of the alphabetical index.
    int32_t m_KnownSize = -1;
};

}}}}
