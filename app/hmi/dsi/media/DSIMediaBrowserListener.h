// Sends a media browser service's responses and attribute updates to the
// HMI as events 0x2028800 | instance. Owned by the service as a member; each
// call sends one event through the process's communication client (and
// throws NullPointerException when there is none).
#pragma once

#include "app/hmi/dsi/base/DSIListener.h"
#include "app/hmi/dsi/media/IDSIMediaBrowserListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIMediaBrowserListener : public IDSIMediaBrowserListener, public base::DSIInterfaceListener {
public:
    explicit DSIMediaBrowserListener(int32_t instanceId);

    void responseList(const ListEntryList& entries, int32_t start) override;
    void selectionResult(int32_t value1, int32_t value2, bool flag, int64_t key1, int64_t key2, int64_t key3,
                         int64_t key4, int64_t key5) override;
    void responsePickList(const ListEntryList& entries) override;
    void responseSearchList(const SearchList& results, int32_t value) override;
    void responseSetSearchString(const Text& text, bool done) override;
    void responseSelectSearchResult(int64_t key1, int64_t key2, bool done) override;
    void responseSetSearchCriteria(int32_t criteria, bool done) override;
    void responseSearchListExt(const SearchListExt& results, int32_t value) override;
    void responseFullyQualifiedName(int64_t entryId, const Text& name) override;

    void updateBrowseMode(int32_t mode, int32_t state) override;
    void updateContentFilter(int32_t filter, int32_t state) override;
    void updateBrowseMedia(int64_t deviceId, int64_t mediumId, int32_t state) override;
    void updateBrowseFolder(const ListEntryList& path, int32_t state) override;
    void updateListSize(int32_t size, int32_t value, int32_t state) override;
    void updateSearchSpellerState(int32_t spellerState, int32_t state) override;
    void updateSearchSize(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int32_t state) override;
    void updateAlphabeticalIndex(const global::CharacterInfoList& index, int32_t state) override;
};

}}}}}
