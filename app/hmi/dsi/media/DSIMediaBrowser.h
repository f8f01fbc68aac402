// Service base of the media browser interface: the HMI picks the device and
// medium to browse, the browse mode and content filter, walks folders and
// categories, pages through lists and pick lists, makes and undoes
// selections and runs searches. The media browser service derives from it,
// one object per browser instance, and implements the 19 requests and the 8
// attribute refreshes; DSIMediaBrowserProxy calls them for the HMI's
// requests, and the service answers through its DSIMediaBrowserListener.
#pragma once

#include <cstdint>
#include <vector>

#include "app/hmi/dsi/base/DSIService.h"
#include "app/hmi/dsi/media/ListEntry.h"
#include "app/hmi/dsi/media/MediaPackage.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

// Entry ids of a pick list: no presence byte of their own on the wire.
typedef common::types::SmartPtr<std::vector<int64_t>> EntryIdList;

class DSIMediaBrowser : public base::DSIService {
public:
    // Does not register; see DSIService for the registration order.
    explicit DSIMediaBrowser(int32_t instanceId);
    DSIMediaBrowser(int32_t instanceId, bool registerNow);

    // Requests 1000 to 1018.
    virtual void enableRecurseSubdirectories(bool enable) = 0;
    virtual void addSelection(bool flag1, int32_t value, int64_t entryId, int32_t entryType, bool flag2) = 0;
    virtual void undoLastSelection() = 0;
    virtual void resetSelection() = 0;
    virtual void setContentFilter(int32_t filter) = 0;
    virtual void setBrowseMode(int32_t mode) = 0;
    virtual void setBrowseMedia(int64_t deviceId, int64_t mediumId) = 0;
    virtual void changeFolder(const ListEntryList& path) = 0;
    virtual void requestList(int64_t entryId, int32_t entryType, int32_t start, int32_t count) = 0;
    virtual void requestPickList(const EntryIdList& entryIds) = 0;
    virtual void activateSearchSpeller() = 0;
    virtual void deactivateSearchSpeller() = 0;
    virtual void requestSearchList(int64_t key, int32_t start, int32_t count) = 0;
    virtual void setSearchString(const Text& text) = 0;
    virtual void resetSearchString() = 0;
    virtual void selectSearchResult(int64_t key) = 0;
    virtual void setSearchCriteria(int32_t criteria) = 0;
    virtual void requestSearchListExt(int64_t key, int32_t start, int32_t count) = 0;
    virtual void requestFullyQualifiedName(int64_t entryId) = 0;

    // Refreshes of the attributes 1 to 8.
    virtual void updateBrowseMode() = 0;
    virtual void updateContentFilter() = 0;
    virtual void updateBrowseMedia() = 0;
    virtual void updateBrowseFolder() = 0;
    virtual void updateListSize() = 0;
    virtual void updateSearchSpellerState() = 0;
    virtual void updateSearchSize() = 0;
    virtual void updateAlphabeticalIndex() = 0;
};

}}}}}
