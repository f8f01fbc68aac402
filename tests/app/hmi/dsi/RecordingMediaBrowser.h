// A media browser service for tests: every request and refresh is journalled
// in the HMI test peer's notation (see ServiceRecorder). Registers as the
// last step of its construction and unregisters first in its destruction.
#pragma once

#include "app/hmi/dsi/media/DSIMediaBrowser.h"
#include "tests/app/hmi/dsi/ServiceRecorder.h"

namespace qrn { namespace test {

// ServiceRecorder is the second base, so C++ builds it after DSIMediaBrowser and destroys it
// before. The tag, journal reference and hook are therefore already gone while the DSIMediaBrowser
// destructor runs, and no request may reach the object by then; unregistering has to happen in
// this class's own destructor.
class RecordingMediaBrowser : public halden2::hmi::dsi::media::DSIMediaBrowser, public ServiceRecorder {
public:
    typedef halden2::hmi::dsi::media::Text Text;
    typedef halden2::hmi::dsi::media::ListEntryList ListEntryList;
    typedef halden2::hmi::dsi::media::EntryIdList EntryIdList;

    // The journal must outlive the service, because ServiceRecorder keeps a reference to it. The
    // tag is copied, so a temporary string will do.
    RecordingMediaBrowser(int32_t instanceId, const std::string& tag, CallJournal& journal);
    ~RecordingMediaBrowser() override;

    void enableRecurseSubdirectories(bool enable) override;
    void addSelection(bool flag1, int32_t value, int64_t entryId, int32_t entryType, bool flag2) override;
    void undoLastSelection() override;
    void resetSelection() override;
    void setContentFilter(int32_t filter) override;
    void setBrowseMode(int32_t mode) override;
    void setBrowseMedia(int64_t deviceId, int64_t mediumId) override;
    void changeFolder(const ListEntryList& path) override;
    void requestList(int64_t entryId, int32_t entryType, int32_t start, int32_t count) override;
    void requestPickList(const EntryIdList& entryIds) override;
    void activateSearchSpeller() override;
    void deactivateSearchSpeller() override;
    // Hooks see the bare operation name, so a test for exactly "requestSearchList", like the one
    // in the fuzzer's refuse(), does not match "requestSearchListExt".
    void requestSearchList(int64_t key, int32_t start, int32_t count) override;
    void setSearchString(const Text& text) override;
    void resetSearchString() override;
    void selectSearchResult(int64_t key) override;
    void setSearchCriteria(int32_t criteria) override;
    void requestSearchListExt(int64_t key, int32_t start, int32_t count) override;
    void requestFullyQualifiedName(int64_t entryId) override;
    void updateBrowseMode() override;
    void updateContentFilter() override;
    void updateBrowseMedia() override;
    void updateBrowseFolder() override;
    void updateListSize() override;
    void updateSearchSpellerState() override;
    void updateSearchSize() override;
    void updateAlphabeticalIndex() override;
};

}}
