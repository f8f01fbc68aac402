// The root menu of database browsing: playlists, artists, albums, genres and
// songs (ids 1 to 5), answered here; only the range to play of a chosen
// category goes to the device task (c_DbSetRange).
#pragma once

#include "app/media/app/Browser.h"
#include "app/media/app/DatabaseBrowsePath.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class DeviceConnection;

class DbRootBrowser : public Browser {
public:
    static constexpr int32_t ENTRY_COUNT = 5;

    DbRootBrowser(DeviceConnection* connection, int32_t part);

    int32_t getListSize() override;
    ListEntryList changePath() override;
    ListEntryPtr tryGetListItem(int32_t index) override;
    bool idToIndex(int64_t id, int32_t& index) override;
    ListEntryList getPickList(const std::vector<int64_t>& ids) override;
    int32_t checkEntry(int32_t type, int64_t id, bool recurse) override;
    bool setRange() override;
    bool getAlphabeticalIndex(CharacterInfoList& index) override;
    ListEntryList queryCurrentPath() override;

private:
    DeviceConnection* m_Connection;
    int32_t m_Part;
    DatabaseBrowsePath m_Selection;
};

}}}}
