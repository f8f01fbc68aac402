// The browser over the folder tree of a mounted medium (data disc, SD card,
// USB partition): it moves one browse slot of the device task to the folder
// its path of entry ids names and reads entries, ids and the current path
// with the enumeration commands; it prepares the selection to play with
// c_EnumCheckEntry and c_SetRange. Made by the media browser service for a
// medium browsed by folders.
#pragma once

#include <cstdint>

#include "app/media/app/Browser.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class DeviceConnection;

class PhysicalBrowser : public Browser {
public:
    // The ids c_EnumListPath's 4096-byte request holds after its four ints.
    static constexpr int32_t MAX_PATH_IDS = (4096 - 16) / 8;

    PhysicalBrowser(const ListEntryList& path, DeviceConnection* connection, int32_t slot, int32_t medium);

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
    ListEntryList m_Path;
    DeviceConnection* m_Connection;
    int32_t m_Slot;
    int32_t m_Medium;
    int64_t m_PreparedId;
    bool m_PreparedRecurse;
    CharacterInfoList m_Index;
};

}}}}
