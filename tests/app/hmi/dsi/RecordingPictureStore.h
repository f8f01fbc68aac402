// A picture store service for tests: every request is journalled
// in the HMI test peer's notation (see ServiceRecorder). Registers as the
// last step of its construction and unregisters first in its destruction.
#pragma once

#include "app/hmi/dsi/picturestore/DSIPictureStore.h"
#include "tests/app/hmi/dsi/ServiceRecorder.h"

namespace qrn { namespace test {

// The interface side brings the proxy registration, the recorder side the tag, journal and hook.
// Unlike the other recording services here, this one overrides no update methods, so its journal
// entries come from requests alone.
class RecordingPictureStore : public halden2::hmi::dsi::picturestore::DSIPictureStore, public ServiceRecorder {
public:
    // These three names are taken from the picture store namespace. The media and network
    // interfaces have a Text of their own, and each recording class has to use the one its base
    // declares for the overrides to match.
    typedef halden2::hmi::dsi::picturestore::Text Text;
    typedef halden2::hmi::dsi::picturestore::ResourceLocatorPtr ResourceLocatorPtr;
    typedef halden2::hmi::dsi::picturestore::ResourceLocatorList ResourceLocatorList;

    // The caller owns the journal and must keep it alive longer than this object. In the fuzzer's
    // Services it is declared ahead of the services, so it is built before them and destroyed
    // after them.
    RecordingPictureStore(int32_t instanceId, const std::string& tag, CallJournal& journal);
    // Ends the registration made by the constructor, so the object may go out of scope without the
    // proxy being told separately.
    ~RecordingPictureStore() override;

    void importPicture(int32_t value1, const ResourceLocatorPtr& locator, bool flag) override;
    void pictureExists(const ResourceLocatorPtr& locator) override;
    void increaseRefCounter(const ResourceLocatorPtr& locator, int32_t value) override;
    void decreaseRefCounter(const ResourceLocatorPtr& locator, int32_t value) override;
    // This and setConfigWithFileType are separate names, not overloads, so the journal and a hook
    // can tell the four-value form from the five-value one.
    void setConfig(int32_t value1, int32_t value2, int32_t value3, int32_t value4) override;
    void getFreeSlots(int32_t value) override;
    void getReferences(const ResourceLocatorPtr& locator) override;
    void deleteAllPictures(int32_t value, bool flag) override;
    void deletePicturesFromContext(int32_t value, const ResourceLocatorList& locators, bool flag) override;
    void deletePictures(const ResourceLocatorList& locators, bool flag) override;
    void getLRUPictures(int32_t value1, bool flag, int32_t value2) override;
    void listInAllContexts(int32_t value1, int32_t value2) override;
    void listInContext(int32_t value1, int32_t value2, int32_t value3) override;
    void getPictureAttributes(const ResourceLocatorPtr& locator) override;
    void cloneFilterSet(int32_t value) override;
    void createFilterSet() override;
    void deleteFilterSet(int32_t value) override;
    void deletePicturesWithFilterSet(int32_t value1, int32_t value2, bool flag) override;
    void getAvailableMonths(int32_t value1, int32_t value2, int32_t value3) override;
    void getAvailableYears(int32_t value1, int32_t value2) override;
    // Integers and floats convert into each other silently at the call, so a test that passes them
    // in the wrong places still compiles and shows it only in the journal.
    void getRectanglePicturesGrid(int32_t value1, int32_t value2, float real1, float real2, float real3, float real4,
                                  int32_t value3, int32_t value4, int32_t value5) override;
    void importPictureFromSource(int32_t value1, const ResourceLocatorPtr& locator, bool flag, int32_t value2,
                                 const Text& text) override;
    void listInContextWithFilter(int32_t value1, int32_t value2, int32_t value3, int32_t value4) override;
    void setConfigWithFileType(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int32_t value5) override;
    void setFilterGeoArea(int32_t value, float real1, float real2, float real3, float real4) override;
    void setFilterImportSource(int32_t value1, int32_t value2) override;
    // Two 32-bit values come before the two 64-bit bounds.
    void setFilterTimeInterval(int32_t value1, int32_t value2, int64_t from, int64_t to) override;
    void resetToFactorySettings() override;
    void getAvailableFolders(int32_t value) override;
    void setFilterFolderName(int32_t value, const Text& text) override;
    void countPicturesInContext(int32_t value1, int32_t value2) override;
    // The two floats are what this adds to the argument list of listInContextWithFilter.
    void listInContextWithFilterSortDist(int32_t value1, int32_t value2, int32_t value3, int32_t value4, float real1,
                                         float real2) override;
};

}}
