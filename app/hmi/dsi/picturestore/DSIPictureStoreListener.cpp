/*
 * Turns each call of the picture store service into one event: a method name, a method number and
 * the arguments in declared order go to the inherited send. The bodies keep no state and check
 * nothing, so calls may come in any order as far as this class is concerned. The numbers must be
 * looked up, not computed from the request's number, because the two sequences do not run in
 * parallel.
 */
#include "app/hmi/dsi/picturestore/DSIPictureStoreListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace picturestore {

// The instance and the event base go to the base class separately; instance 1, for example, sends
// as 0x203E801. The hash is the same constant that the proxy's interface description carries.
DSIPictureStoreListener::DSIPictureStoreListener(int32_t instanceId)
    : DSIInterfaceListener(instanceId, DSI_PICTURE_STORE_LISTENER_EVENT, DSI_SERVICE_HASH,
                           "qrn.halden2.hmi.dsi.cpp.picturestore.DSIPictureStoreListener")
{
}

void DSIPictureStoreListener::invalidData(const IntList& values, int32_t value)
{
    send("invalidData", 3000, values, value);
}

// An absent stored picture still keeps its place among the arguments: with result 1 the event
// holds value, requested, an absent locator and 1, so the result is the fourth argument in every
// case.
void DSIPictureStoreListener::importPictureResult(int32_t value, const ResourceLocatorPtr& requested,
                                                  const ResourceLocatorPtr& stored, int32_t result)
{
    send("importPictureResult", 2000, value, requested, stored, result);
}

// Shares its name with request 1001 of DSIPictureStore, but is the answer to it, and therefore has
// the additional flag.
void DSIPictureStoreListener::pictureExists(const ResourceLocatorPtr& locator, bool exists)
{
    send("pictureExists", 2001, locator, exists);
}

void DSIPictureStoreListener::freeSlots(int32_t value1, int32_t value2)
{
    send("freeSlots", 2002, value1, value2);
}

void DSIPictureStoreListener::getReferencesResult(const ResourceLocatorPtr& locator, const IntList& values)
{
    send("getReferencesResult", 2003, locator, values);
}

// Three requests (1007, 1008 and 1009) end in this one number, and the event holds only the
// locators, so it does not tell which of them it answers.
void DSIPictureStoreListener::deletedPictures(const ResourceLocatorList& locators)
{
    send("deletedPictures", 2004, locators);
}

void DSIPictureStoreListener::responseLRUPictures(int32_t value, const ResourceLocatorList& locators)
{
    send("responseLRUPictures", 2005, value, locators);
}

// The list goes before the value here, the reverse of responseLRUPictures, so the two payloads are
// not interchangeable.
void DSIPictureStoreListener::listResult(const ResourceLocatorList& locators, int32_t value)
{
    send("listResult", 2006, locators, value);
}

void DSIPictureStoreListener::listForContextResult(int32_t value1, const ResourceLocatorList& locators, int32_t value2)
{
    send("listForContextResult", 2007, value1, locators, value2);
}

void DSIPictureStoreListener::getPictureAttributesResult(const ResourceLocatorPtr& locator,
                                                         const PictureAttributeList& attributes, int32_t value)
{
    send("getPictureAttributesResult", 2008, locator, attributes, value);
}

// Has the same argument types as listForContextResult; only the name and the number, 2009 against
// 2007, tell the two events apart.
void DSIPictureStoreListener::listForContextWithFilterResult(int32_t value1, const ResourceLocatorList& locators,
                                                             int32_t value2)
{
    send("listForContextWithFilterResult", 2009, value1, locators, value2);
}

void DSIPictureStoreListener::importPictureFromSourceResult(int32_t value, const ResourceLocatorPtr& requested,
                                                            const ResourceLocatorPtr& stored, int32_t result)
{
    send("importPictureFromSourceResult", 2010, value, requested, stored, result);
}

void DSIPictureStoreListener::getRectanglePicturesGridResult(const GeoPictureList& pictures)
{
    send("getRectanglePicturesGridResult", 2011, pictures);
}

void DSIPictureStoreListener::getAvailableYearsResult(const IntList& values)
{
    send("getAvailableYearsResult", 2012, values);
}

// Years are 2012 and months 2013, although the requests are numbered the other way round:
// getAvailableMonths is 1018 and getAvailableYears 1019.
void DSIPictureStoreListener::getAvailableMonthsResult(const IntList& values)
{
    send("getAvailableMonthsResult", 2013, values);
}

// Adding 1000 to a request number does not give its response: cloneFilterSet is 1014, but 2014 is
// the result of createFilterSet (1015), and the clone's result is 2015.
void DSIPictureStoreListener::createFilterSetResult(int32_t value)
{
    send("createFilterSetResult", 2014, value);
}

void DSIPictureStoreListener::cloneFilterSetResult(int32_t value1, int32_t value2)
{
    send("cloneFilterSetResult", 2015, value1, value2);
}

void DSIPictureStoreListener::resetToFactorySettingsResult(int32_t result)
{
    send("resetToFactorySettingsResult", 2016, result);
}

void DSIPictureStoreListener::getAvailableFoldersResult(int32_t value, const TextList& folders)
{
    send("getAvailableFoldersResult", 2017, value, folders);
}

void DSIPictureStoreListener::countPicturesInContextResult(int32_t value1, int32_t value2, int32_t value3)
{
    send("countPicturesInContextResult", 2018, value1, value2, value3);
}

// The payload begins like that of listForContextWithFilterResult and has the two reals appended,
// so the first three arguments keep their places.
void DSIPictureStoreListener::listForContextWithFilterSortDistResult(int32_t value1,
                                                                     const ResourceLocatorList& locators,
                                                                     int32_t value2, float real1, float real2)
{
    send("listForContextWithFilterSortDistResult", 2019, value1, locators, value2, real1, real2);
}

}}}}}
