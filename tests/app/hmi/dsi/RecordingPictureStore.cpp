/*
 * Writes picture store requests to the shared journal without storing, counting or deleting a
 * picture. A request enters through an override, which passes its name and unchanged arguments to
 * record(); that adds the tagged entry and then calls the hook, if set, with the name alone. A
 * test that wants an answer or a failure has to supply it in the hook, which does not see the
 * arguments. Requests can arrive from the registration at the end of the constructor until the
 * destructor withdraws it.
 */
#include "tests/app/hmi/dsi/RecordingPictureStore.h"

namespace qrn { namespace test {

using namespace halden2::hmi::dsi::picturestore;

RecordingPictureStore::RecordingPictureStore(int32_t instanceId, const std::string& tag, CallJournal& journal)
    : DSIPictureStore(instanceId), ServiceRecorder(tag, journal)
{
    // Has to follow the construction of both bases, since a request needs the tag and the journal
    // reference that ServiceRecorder's constructor sets.
    registerWithProxy();
}

RecordingPictureStore::~RecordingPictureStore()
{
    // Still inside the derived destructor, the overrides and the recorder are intact. Once this
    // body ends, ServiceRecorder is destroyed first and record() has nothing left to write with.
    unregisterFromProxy();
}

void RecordingPictureStore::importPicture(int32_t value1, const ResourceLocatorPtr& locator, bool flag)
{
    record("importPicture", value1, locator, flag);
}

void RecordingPictureStore::pictureExists(const ResourceLocatorPtr& locator)
{
    // The answer to the question is not worked out here; the locator goes to peerCall as received
    // and the method ends after the hook.
    record("pictureExists", locator);
}

void RecordingPictureStore::increaseRefCounter(const ResourceLocatorPtr& locator, int32_t value)
{
    // No counter exists behind this. An increase by 2 followed by a decrease by 2 leaves two
    // entries in the journal, not a balance of zero.
    record("increaseRefCounter", locator, value);
}

void RecordingPictureStore::decreaseRefCounter(const ResourceLocatorPtr& locator, int32_t value)
{
    record("decreaseRefCounter", locator, value);
}

void RecordingPictureStore::setConfig(int32_t value1, int32_t value2, int32_t value3, int32_t value4)
{
    record("setConfig", value1, value2, value3, value4);
}

void RecordingPictureStore::getFreeSlots(int32_t value)
{
    // One of the names that the fuzzer's refuse() meets with an AsyncException; the entry has been
    // added by then.
    record("getFreeSlots", value);
}

void RecordingPictureStore::getReferences(const ResourceLocatorPtr& locator)
{
    record("getReferences", locator);
}

void RecordingPictureStore::deleteAllPictures(int32_t value, bool flag)
{
    record("deleteAllPictures", value, flag);
}

void RecordingPictureStore::deletePicturesFromContext(int32_t value, const ResourceLocatorList& locators, bool flag)
{
    record("deletePicturesFromContext", value, locators, flag);
}

void RecordingPictureStore::deletePictures(const ResourceLocatorList& locators, bool flag)
{
    // The fuzzer's hook throws a std::runtime_error on exactly "deletePictures". The longer names
    // "deletePicturesFromContext" and "deletePicturesWithFilterSet" do not match it and pass.
    record("deletePictures", locators, flag);
}

void RecordingPictureStore::getLRUPictures(int32_t value1, bool flag, int32_t value2)
{
    // The flag stands between the two integers, as in the interface, and the journal keeps that
    // order.
    record("getLRUPictures", value1, flag, value2);
}

void RecordingPictureStore::listInAllContexts(int32_t value1, int32_t value2)
{
    record("listInAllContexts", value1, value2);
}

void RecordingPictureStore::listInContext(int32_t value1, int32_t value2, int32_t value3)
{
    record("listInContext", value1, value2, value3);
}

void RecordingPictureStore::getPictureAttributes(const ResourceLocatorPtr& locator)
{
    record("getPictureAttributes", locator);
}

void RecordingPictureStore::cloneFilterSet(int32_t value)
{
    record("cloneFilterSet", value);
}

void RecordingPictureStore::createFilterSet()
{
    record("createFilterSet");
}

void RecordingPictureStore::deleteFilterSet(int32_t value)
{
    record("deleteFilterSet", value);
}

void RecordingPictureStore::deletePicturesWithFilterSet(int32_t value1, int32_t value2, bool flag)
{
    record("deletePicturesWithFilterSet", value1, value2, flag);
}

void RecordingPictureStore::getAvailableMonths(int32_t value1, int32_t value2, int32_t value3)
{
    record("getAvailableMonths", value1, value2, value3);
}

void RecordingPictureStore::getAvailableYears(int32_t value1, int32_t value2)
{
    record("getAvailableYears", value1, value2);
}

void RecordingPictureStore::getRectanglePicturesGrid(int32_t value1, int32_t value2, float real1, float real2,
                                                     float real3, float real4, int32_t value3, int32_t value4,
                                                     int32_t value5)
{
    // Nine arguments in the interface's order: two integers, the four floats, then three integers.
    // Grouping the integers together would still compile, because record() takes any types, but
    // the entry would no longer match the call.
    record("getRectanglePicturesGrid", value1, value2, real1, real2, real3, real4, value3, value4, value5);
}

void RecordingPictureStore::importPictureFromSource(int32_t value1, const ResourceLocatorPtr& locator, bool flag,
                                                    int32_t value2, const Text& text)
{
    record("importPictureFromSource", value1, locator, flag, value2, text);
}

void RecordingPictureStore::listInContextWithFilter(int32_t value1, int32_t value2, int32_t value3, int32_t value4)
{
    record("listInContextWithFilter", value1, value2, value3, value4);
}

void RecordingPictureStore::setConfigWithFileType(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                                                  int32_t value5)
{
    record("setConfigWithFileType", value1, value2, value3, value4, value5);
}

void RecordingPictureStore::setFilterGeoArea(int32_t value, float real1, float real2, float real3, float real4)
{
    record("setFilterGeoArea", value, real1, real2, real3, real4);
}

void RecordingPictureStore::setFilterImportSource(int32_t value1, int32_t value2)
{
    record("setFilterImportSource", value1, value2);
}

void RecordingPictureStore::setFilterTimeInterval(int32_t value1, int32_t value2, int64_t from, int64_t to)
{
    // The bounds are journalled as 64-bit values and are not compared, so an interval whose from
    // lies after its to is recorded like any other.
    record("setFilterTimeInterval", value1, value2, from, to);
}

void RecordingPictureStore::resetToFactorySettings()
{
    // Leaves the recorder alone: earlier entries, the tag and the hook all stay as they are.
    record("resetToFactorySettings");
}

void RecordingPictureStore::getAvailableFolders(int32_t value)
{
    record("getAvailableFolders", value);
}

void RecordingPictureStore::setFilterFolderName(int32_t value, const Text& text)
{
    record("setFilterFolderName", value, text);
}

void RecordingPictureStore::countPicturesInContext(int32_t value1, int32_t value2)
{
    record("countPicturesInContext", value1, value2);
}

void RecordingPictureStore::listInContextWithFilterSortDist(int32_t value1, int32_t value2, int32_t value3,
                                                            int32_t value4, float real1, float real2)
{
    // Here the floats come last, after the four integers, unlike in getRectanglePicturesGrid.
    record("listInContextWithFilterSortDist", value1, value2, value3, value4, real1, real2);
}

}}
