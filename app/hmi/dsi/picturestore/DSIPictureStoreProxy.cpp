/*
 * Holds the table that leads a picture store request to its operation: each entry ties a method
 * number and a name to a member function of DSIPictureStore. The constructor hands the table to
 * the generic proxy base, so this class has no decoding code of its own. An operation that is
 * renamed or removed in DSIPictureStore breaks the build here, whereas a wrong number still
 * compiles and leads the request to another operation.
 */
#include "app/hmi/dsi/picturestore/DSIPictureStoreProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace picturestore {

using base::dsiRequest;

// Static, so the description can be had without a proxy object. Each call returns a reference to
// the same object.
const base::DSIInterface& DSIPictureStoreProxy::interfaceDescription()
{
    // Built on the first call and only once, even when several threads arrive together, and so
    // ready whenever the constructor asks for it, whatever the initialization order of other
    // source files. The values are matched by position: the request event comes before the
    // listener event, and the two constants have the same type. In the table a number belongs to
    // one member: 1012 calls listInContext, whose signature has three integers, while 1022 calls
    // listInContextWithFilter with four. The empty braces at the end are the attribute table.
    static const base::DSIInterface description{
        "DSIPictureStore",
        "picturestore",
        DSI_PICTURE_STORE_REQUEST_EVENT,
        DSI_PICTURE_STORE_LISTENER_EVENT,
        DSI_SERVICE_HASH,
        {
            dsiRequest<&DSIPictureStore::importPicture>(1000, "importPicture"),
            dsiRequest<&DSIPictureStore::pictureExists>(1001, "pictureExists"),
            dsiRequest<&DSIPictureStore::increaseRefCounter>(1002, "increaseRefCounter"),
            dsiRequest<&DSIPictureStore::decreaseRefCounter>(1003, "decreaseRefCounter"),
            dsiRequest<&DSIPictureStore::setConfig>(1004, "setConfig"),
            dsiRequest<&DSIPictureStore::getFreeSlots>(1005, "getFreeSlots"),
            dsiRequest<&DSIPictureStore::getReferences>(1006, "getReferences"),
            dsiRequest<&DSIPictureStore::deleteAllPictures>(1007, "deleteAllPictures"),
            dsiRequest<&DSIPictureStore::deletePicturesFromContext>(1008, "deletePicturesFromContext"),
            dsiRequest<&DSIPictureStore::deletePictures>(1009, "deletePictures"),
            dsiRequest<&DSIPictureStore::getLRUPictures>(1010, "getLRUPictures"),
            dsiRequest<&DSIPictureStore::listInAllContexts>(1011, "listInAllContexts"),
            dsiRequest<&DSIPictureStore::listInContext>(1012, "listInContext"),
            dsiRequest<&DSIPictureStore::getPictureAttributes>(1013, "getPictureAttributes"),
            dsiRequest<&DSIPictureStore::cloneFilterSet>(1014, "cloneFilterSet"),
            dsiRequest<&DSIPictureStore::createFilterSet>(1015, "createFilterSet"),
            dsiRequest<&DSIPictureStore::deleteFilterSet>(1016, "deleteFilterSet"),
            dsiRequest<&DSIPictureStore::deletePicturesWithFilterSet>(1017, "deletePicturesWithFilterSet"),
            dsiRequest<&DSIPictureStore::getAvailableMonths>(1018, "getAvailableMonths"),
            dsiRequest<&DSIPictureStore::getAvailableYears>(1019, "getAvailableYears"),
            dsiRequest<&DSIPictureStore::getRectanglePicturesGrid>(1020, "getRectanglePicturesGrid"),
            dsiRequest<&DSIPictureStore::importPictureFromSource>(1021, "importPictureFromSource"),
            dsiRequest<&DSIPictureStore::listInContextWithFilter>(1022, "listInContextWithFilter"),
            dsiRequest<&DSIPictureStore::setConfigWithFileType>(1023, "setConfigWithFileType"),
            dsiRequest<&DSIPictureStore::setFilterGeoArea>(1024, "setFilterGeoArea"),
            dsiRequest<&DSIPictureStore::setFilterImportSource>(1025, "setFilterImportSource"),
            dsiRequest<&DSIPictureStore::setFilterTimeInterval>(1026, "setFilterTimeInterval"),
            dsiRequest<&DSIPictureStore::resetToFactorySettings>(1027, "resetToFactorySettings"),
            dsiRequest<&DSIPictureStore::getAvailableFolders>(1028, "getAvailableFolders"),
            dsiRequest<&DSIPictureStore::setFilterFolderName>(1029, "setFilterFolderName"),
            dsiRequest<&DSIPictureStore::countPicturesInContext>(1030, "countPicturesInContext"),
            dsiRequest<&DSIPictureStore::listInContextWithFilterSortDist>(1031, "listInContextWithFilterSortDist"),
        },
        {},
    };
    return description;
}

// Calling interfaceDescription before the base exists is allowed because it is static and touches
// no member. The constructor is private and the proxy base a friend, so other code cannot create a
// second proxy directly.
DSIPictureStoreProxy::DSIPictureStoreProxy() : DSIInterfaceProxy(interfaceDescription()) {}

}}}}}
