// Service base of the picture store interface: the HMI imports pictures,
// asks for free slots and references, lists and counts pictures, manages
// filter sets and deletes pictures. The interface fixes only the types and
// order of the arguments; their meaning and the checks of the locators the
// HMI sends are the picture store service's, which derives from it (instance
// 0). The interface has no attributes. DSIPictureStoreProxy calls the
// operations for the HMI's requests; the service answers through its
// DSIPictureStoreListener, or refuses by throwing AsyncException.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/base/DSIService.h"
#include "app/hmi/dsi/picturestore/PictureStorePackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace picturestore {

class DSIPictureStore : public base::DSIService {
public:
    // Does not register; see DSIService for the registration order.
    explicit DSIPictureStore(int32_t instanceId);
    DSIPictureStore(int32_t instanceId, bool registerNow);

    // Requests 1000 to 1031.
    virtual void importPicture(int32_t value1, const ResourceLocatorPtr& locator, bool flag) = 0;
    virtual void pictureExists(const ResourceLocatorPtr& locator) = 0;
    virtual void increaseRefCounter(const ResourceLocatorPtr& locator, int32_t value) = 0;
    virtual void decreaseRefCounter(const ResourceLocatorPtr& locator, int32_t value) = 0;
    virtual void setConfig(int32_t value1, int32_t value2, int32_t value3, int32_t value4) = 0;
    virtual void getFreeSlots(int32_t value) = 0;
    virtual void getReferences(const ResourceLocatorPtr& locator) = 0;
    virtual void deleteAllPictures(int32_t value, bool flag) = 0;
    virtual void deletePicturesFromContext(int32_t value, const ResourceLocatorList& locators, bool flag) = 0;
    virtual void deletePictures(const ResourceLocatorList& locators, bool flag) = 0;
    virtual void getLRUPictures(int32_t value1, bool flag, int32_t value2) = 0;
    virtual void listInAllContexts(int32_t value1, int32_t value2) = 0;
    virtual void listInContext(int32_t value1, int32_t value2, int32_t value3) = 0;
    virtual void getPictureAttributes(const ResourceLocatorPtr& locator) = 0;
    virtual void cloneFilterSet(int32_t value) = 0;
    virtual void createFilterSet() = 0;
    virtual void deleteFilterSet(int32_t value) = 0;
    virtual void deletePicturesWithFilterSet(int32_t value1, int32_t value2, bool flag) = 0;
    virtual void getAvailableMonths(int32_t value1, int32_t value2, int32_t value3) = 0;
    virtual void getAvailableYears(int32_t value1, int32_t value2) = 0;
    virtual void getRectanglePicturesGrid(int32_t value1, int32_t value2, float real1, float real2, float real3,
                                          float real4, int32_t value3, int32_t value4, int32_t value5) = 0;
    virtual void importPictureFromSource(int32_t value1, const ResourceLocatorPtr& locator, bool flag, int32_t value2,
                                         const Text& text) = 0;
    virtual void listInContextWithFilter(int32_t value1, int32_t value2, int32_t value3, int32_t value4) = 0;
    virtual void setConfigWithFileType(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                                       int32_t value5) = 0;
    virtual void setFilterGeoArea(int32_t value, float real1, float real2, float real3, float real4) = 0;
    virtual void setFilterImportSource(int32_t value1, int32_t value2) = 0;
    virtual void setFilterTimeInterval(int32_t value1, int32_t value2, int64_t from, int64_t to) = 0;
    virtual void resetToFactorySettings() = 0;
    virtual void getAvailableFolders(int32_t value) = 0;
    virtual void setFilterFolderName(int32_t value, const Text& text) = 0;
    virtual void countPicturesInContext(int32_t value1, int32_t value2) = 0;
    virtual void listInContextWithFilterSortDist(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                                                 float real1, float real2) = 0;
};

}}}}}
