// Sends a picture store service's indication and responses to the HMI as
// events 0x203E800 | instance. Owned by the service as a member; each call
// sends one event through the process's communication client (and throws
// NullPointerException when there is none). Absent values and lists are sent
// as they are.
#pragma once

#include "app/hmi/dsi/base/DSIListener.h"
#include "app/hmi/dsi/picturestore/IDSIPictureStoreListener.h"
#include "app/hmi/dsi/picturestore/PictureStorePackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace picturestore {

// Joins two bases: IDSIPictureStoreListener gives the calls the service makes,
// DSIInterfaceListener the sending. The override on each method makes the compiler reject a
// signature that no longer matches the interface, so a change of arguments has to be made in both
// headers and in the source file.
class DSIPictureStoreListener : public IDSIPictureStoreListener, public base::DSIInterfaceListener {
public:
    // Explicit, so that a plain integer is not silently converted to a listener.
    explicit DSIPictureStoreListener(int32_t instanceId);

    void invalidData(const IntList& values, int32_t value) override;
    void importPictureResult(int32_t value, const ResourceLocatorPtr& requested, const ResourceLocatorPtr& stored,
                             int32_t result) override;
    void pictureExists(const ResourceLocatorPtr& locator, bool exists) override;
    void freeSlots(int32_t value1, int32_t value2) override;
    void getReferencesResult(const ResourceLocatorPtr& locator, const IntList& values) override;
    void deletedPictures(const ResourceLocatorList& locators) override;
    void responseLRUPictures(int32_t value, const ResourceLocatorList& locators) override;
    void listResult(const ResourceLocatorList& locators, int32_t value) override;
    void listForContextResult(int32_t value1, const ResourceLocatorList& locators, int32_t value2) override;
    // The attribute list is a SmartPtr to a vector of SmartPtr, so an absent list and an empty one
    // are different values; a caller should choose between them on purpose.
    void getPictureAttributesResult(const ResourceLocatorPtr& locator, const PictureAttributeList& attributes,
                                    int32_t value) override;
    void listForContextWithFilterResult(int32_t value1, const ResourceLocatorList& locators, int32_t value2) override;
    void importPictureFromSourceResult(int32_t value, const ResourceLocatorPtr& requested,
                                       const ResourceLocatorPtr& stored, int32_t result) override;
    // Here too both the list and its entries are pointers, and each GeoPicture holds its locator
    // through another one.
    void getRectanglePicturesGridResult(const GeoPictureList& pictures) override;
    void getAvailableYearsResult(const IntList& values) override;
    void getAvailableMonthsResult(const IntList& values) override;
    void createFilterSetResult(int32_t value) override;
    void cloneFilterSetResult(int32_t value1, int32_t value2) override;
    void resetToFactorySettingsResult(int32_t result) override;
    void getAvailableFoldersResult(int32_t value, const TextList& folders) override;
    // Three integers of the same type, where the request has two: the compiler does not notice
    // exchanged arguments, so callers must keep to the order.
    void countPicturesInContextResult(int32_t value1, int32_t value2, int32_t value3) override;
    // The two reals come last, as they do in the request listInContextWithFilterSortDist.
    void listForContextWithFilterSortDistResult(int32_t value1, const ResourceLocatorList& locators, int32_t value2,
                                                float real1, float real2) override;
};

}}}}}
