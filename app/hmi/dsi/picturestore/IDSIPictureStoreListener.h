// What a picture store service can send to the HMI: the indication 3000
// and the responses 2000 to 2019 (the interface has no attribute updates).
// Error replies to refused requests come from the proxy, not from here.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/picturestore/GeoPicture.h"
#include "app/hmi/dsi/picturestore/PictureAttribute.h"
#include "app/hmi/dsi/picturestore/PictureStorePackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace picturestore {

class IDSIPictureStoreListener {
public:
    virtual ~IDSIPictureStoreListener() = default;

    // Indication; answers no request.
    virtual void invalidData(const IntList& values, int32_t value) = 0;
    // The first argument of importPicture, the requested picture, the stored one
    // (absent unless the result is 0), the result: 0 stored, 1 no free slot,
    // 2 recoding failed, 5 the locator was unusable.
    virtual void importPictureResult(int32_t value, const ResourceLocatorPtr& requested,
                                     const ResourceLocatorPtr& stored, int32_t result) = 0;
    virtual void pictureExists(const ResourceLocatorPtr& locator, bool exists) = 0;
    virtual void freeSlots(int32_t value1, int32_t value2) = 0;
    virtual void getReferencesResult(const ResourceLocatorPtr& locator, const IntList& values) = 0;
    // Answers deleteAllPictures, deletePicturesFromContext and deletePictures.
    virtual void deletedPictures(const ResourceLocatorList& locators) = 0;
    virtual void responseLRUPictures(int32_t value, const ResourceLocatorList& locators) = 0;
    virtual void listResult(const ResourceLocatorList& locators, int32_t value) = 0;
    virtual void listForContextResult(int32_t value1, const ResourceLocatorList& locators, int32_t value2) = 0;
    virtual void getPictureAttributesResult(const ResourceLocatorPtr& locator, const PictureAttributeList& attributes,
                                            int32_t value) = 0;
    virtual void listForContextWithFilterResult(int32_t value1, const ResourceLocatorList& locators,
                                                int32_t value2) = 0;
    virtual void importPictureFromSourceResult(int32_t value, const ResourceLocatorPtr& requested,
                                               const ResourceLocatorPtr& stored, int32_t result) = 0;
    virtual void getRectanglePicturesGridResult(const GeoPictureList& pictures) = 0;
    virtual void getAvailableYearsResult(const IntList& values) = 0;
    virtual void getAvailableMonthsResult(const IntList& values) = 0;
    virtual void createFilterSetResult(int32_t value) = 0;
    virtual void cloneFilterSetResult(int32_t value1, int32_t value2) = 0;
    virtual void resetToFactorySettingsResult(int32_t result) = 0;
    virtual void getAvailableFoldersResult(int32_t value, const TextList& folders) = 0;
    virtual void countPicturesInContextResult(int32_t value1, int32_t value2, int32_t value3) = 0;
    virtual void listForContextWithFilterSortDistResult(int32_t value1, const ResourceLocatorList& locators,
                                                        int32_t value2, float real1, float real2) = 0;
};

}}}}}
