/*
 * Takes the HMI's picture-store calls and turns imports, reference changes and deletions into
 * actions for one worker, so the caller never waits for file work. queue() is the single way in:
 * it folds a repeat into the newest waiting action, refuses when too many wait, or posts. The
 * actions answer through answers() from their own run(), and those that arrive in m_Results are
 * deleted by transmissionSignaled(). Unsupported calls are logged and refused with an
 * AsyncException, while the configuration calls only store two values for later imports. start()
 * must run before anything is processed, and stop() ends the intake for good.
 */
#include "app/picturestore/PictureStoreImpl.h"

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/hmi/dsi/picturestore/DSIPictureStoreListener.h"
#include "app/picturestore/ChangeRefCounterAction.h"
#include "app/picturestore/DeleteAction.h"
#include "app/picturestore/ImportAction.h"
#include "app/picturestore/PictureManager.h"
#include "app/picturestore/StoreLog.h"
#include "app/picturestore/StoredPicture.h"

namespace qrn { namespace halden2 { namespace picturestore {

using hmi::dsi::base::AsyncException;

namespace {

const int32_t ERROR_INVALID_PARAMETER = 8302;
const int32_t ERROR_NOT_IMPLEMENTED = 8305;
// The interface's code of a request that failed.
const int32_t ERROR_FAILED = 8305;

}

// A given listener stays the caller's; without one, the object makes its own and m_OwnListener
// keeps it alive.
PictureStoreImpl::PictureStoreImpl(PictureManager* manager, hmi::dsi::picturestore::IDSIPictureStoreListener* listener)
    : DSIPictureStore(0),
      m_Manager(manager),
      m_OwnListener(listener ? nullptr : new hmi::dsi::picturestore::DSIPictureStoreListener(0)),
      m_Listener(listener ? listener : m_OwnListener.get()),
      m_Worker(new common::dispatch::WorkerThread("qrn.halden2.picturestore.Worker", m_Requests, m_Results))
{
    registerWithProxy();
}

// The order counts: first no new calls and no more result callbacks, then the worker is stopped
// and destroyed. Only then are the queues emptied, when no other thread can still be taking
// actions from them or adding to them.
PictureStoreImpl::~PictureStoreImpl()
{
    unregisterFromProxy();
    m_Transmission.cancel();
    m_Transmission.unregisterCallback();
    stop();
    m_Worker.reset();
    common::system::Runnable* action = nullptr;
    // The queues hold raw pointers, so actions left in either one, run or not, have to be deleted
    // by hand.
    while (m_Results.getEvent(action) || m_Requests.getEvent(action)) {
        delete action;
    }
}

void PictureStoreImpl::start()
{
    // The callback and the receive are in place before the worker starts, so the first result
    // already finds a receiver.
    m_Transmission.registerCallback(this);
    armResults();
    m_Worker->start();
}

void PictureStoreImpl::stop()
{
    // The exchange lets only the first caller through, so the destructor may call stop() again
    // after an explicit stop. It also makes queue() refuse from now on.
    if (m_Stopped.exchange(true)) {
        return;
    }
    // What waits is dropped: the stop never waits behind a backlog. The
    // worker ends after the action it runs, which leaves the slot table and
    // the index whole.
    unsigned dropped = 0;
    common::system::Runnable* action = nullptr;
    // Dropped requests are deleted without being run, so the HMI gets no answer to them.
    while (m_Requests.getEvent(action)) {
        delete action;
        ++dropped;
    }
    if (dropped > 0) {
        storeLog("PS stops: %u waiting requests dropped", dropped);
    }
    m_Worker->requestStop();
}

void PictureStoreImpl::armResults()
{
    // The transfer carries no data: it only signals that m_Results has something, and the actions
    // are fetched with getEvent().
    m_Transfer.init(nullptr, 0);
    m_Results.asynchronousReceive(m_Transmission, m_Transfer);
}

bool PictureStoreImpl::transmissionSignaled(common::ipc::Transfer&)
{
    common::system::Runnable* action = nullptr;
    // One signal may stand for several results, so the queue is emptied before the next receive is
    // armed.
    while (m_Results.getEvent(action)) {
        delete action;
    }
    // A receive serves one signal; without arming it again, later results would pile up undeleted.
    armResults();
    return true;
}

void PictureStoreImpl::queue(std::unique_ptr<StoreAction> action)
{
    // The refusal throws, so nothing below runs and the unique_ptr frees the action.
    if (m_Stopped) {
        refuseBusy();
    }
    // Only the newest waiting action may take the request in, which keeps the order of different
    // requests. With +1, -1, +1 on one picture, the last +1 meets the -1 and is queued on its own,
    // so a deletion at 0 in between still happens.
    const bool folded = m_Requests.mergeIntoNewest([&action](common::system::Runnable*& newest) {
        StoreAction* waiting = dynamic_cast<StoreAction*>(newest);
        return waiting != nullptr && waiting->absorb(*action);
    });
    // A folded action is freed on return. Folding is tried before the limit is checked, so a
    // repeat is accepted even when the queue is full.
    if (folded) {
        return;
    }
    if (m_Requests.size() >= MAX_WAITING_REQUESTS) {
        refuseBusy();
    }
    // From here the queue owns the action; it is deleted after its run or when the store stops.
    m_Requests.postEvent(action.release());
}

void PictureStoreImpl::queueDelete(int32_t mode, int32_t context, const ResourceLocatorList& locators)
{
    queue(std::unique_ptr<StoreAction>(new DeleteAction(this, mode, context, locators)));
}

// Like the other refusals it leaves by an exception, so callers need no return after it.
void PictureStoreImpl::refuseInvalid()
{
    storeLog("  ERR: invalid parameter");
    throw AsyncException(ERROR_INVALID_PARAMETER, "invalid parameter");
}

void PictureStoreImpl::refuseNotImplemented()
{
    storeLog("  ERR: not implemented");
    throw AsyncException(ERROR_NOT_IMPLEMENTED, "not implemented");
}

void PictureStoreImpl::refuseTooHigh()
{
    storeLog("  ERR: too high");
    throw AsyncException(ERROR_NOT_IMPLEMENTED, "this function is too high for me");
}

void PictureStoreImpl::refuseBusy()
{
    storeLog("  ERR: too many requests waiting");
    throw AsyncException(ERROR_FAILED, "too many requests waiting");
}

void PictureStoreImpl::importPicture(int32_t context, const ResourceLocatorPtr& locator, bool flag)
{
    storeLog("HMI -> PS.importPicture(%d,'%s',%d)", context, locatorText(locator), flag ? 1 : 0);
    // The configuration is copied into the action now, so a later setConfig() does not alter an
    // import that already waits.
    queue(std::unique_ptr<StoreAction>(new ImportAction(this, context, locator, m_Config1, m_Config2)));
}

void PictureStoreImpl::pictureExists(const ResourceLocatorPtr& locator)
{
    storeLog("HMI -> PS.pictureExists('%s')", locatorText(locator));
    // Refused on the caller's thread before anything is queued, so no listener answer follows.
    refuseNotImplemented();
}

void PictureStoreImpl::increaseRefCounter(const ResourceLocatorPtr& locator, int32_t value)
{
    storeLog("HMI -> PS.increaseRefCounter('%s',%d)", locatorText(locator), value);
    // One request moves the counter by exactly one; the value passed in is only logged.
    queue(std::unique_ptr<StoreAction>(new ChangeRefCounterAction(this, locator, +1)));
}

void PictureStoreImpl::decreaseRefCounter(const ResourceLocatorPtr& locator, int32_t value)
{
    storeLog("HMI -> PS.decreaseRefCounter('%s',%d)", locatorText(locator), value);
    // This can delete the picture: a counter of 1 goes to 0, which frees the slot and removes its
    // file.
    queue(std::unique_ptr<StoreAction>(new ChangeRefCounterAction(this, locator, -1)));
}

void PictureStoreImpl::setConfig(int32_t value1, int32_t value2, int32_t value3, int32_t value4)
{
    storeLog("HMI -> PS.setConfig(%d,%d,%d,%d)", value1, value2, value3, value4);
    // Only the third and fourth values are kept, and they reach the imports queued after this
    // call.
    m_Config1 = value3;
    m_Config2 = value4;
}

void PictureStoreImpl::getFreeSlots(int32_t value)
{
    storeLog("HMI -> PS.getFreeSlots(%d)", value);
    refuseNotImplemented();
}

void PictureStoreImpl::getReferences(const ResourceLocatorPtr& locator)
{
    storeLog("HMI -> PS.getReferences('%s')", locatorText(locator));
    refuseNotImplemented();
}

void PictureStoreImpl::deleteAllPictures(int32_t context, bool flag)
{
    storeLog("HMI -> PS.deleteAllPictures(%d,%d)", context, flag ? 1 : 0);
    // With the context bit alone the worker scans all slots and removes those stored under this
    // id. As no list is involved, a repeat can be folded.
    queueDelete(DELETE_BY_CONTEXT, context, ResourceLocatorList());
}

void PictureStoreImpl::deletePicturesFromContext(int32_t context, const ResourceLocatorList& locators, bool flag)
{
    storeLog("HMI -> PS.deletePicturesFromContext(%d,...,%d)", context, flag ? 1 : 0);
    // A missing list is refused at once; the worker would take it for a list without entries and
    // answer that nothing was deleted. An empty list does pass and gets that answer.
    if (!locators) {
        refuseInvalid();
    }
    // Both bits together mean that a picture has to be in the list and stored under the context.
    queueDelete(DELETE_BY_CONTEXT | DELETE_LISTED, context, locators);
}

void PictureStoreImpl::deletePictures(const ResourceLocatorList& locators, bool flag)
{
    storeLog("HMI -> PS.deletePictures(...,%d)", flag ? 1 : 0);
    if (!locators) {
        refuseInvalid();
    }
    // The 0 is never compared, because the context bit is not set; listed pictures go whatever
    // their context.
    queueDelete(DELETE_LISTED, 0, locators);
}

void PictureStoreImpl::getLRUPictures(int32_t value1, bool flag, int32_t value2)
{
    storeLog("HMI -> PS.getLRUPictures(%d,%d,%d)", value1, flag ? 1 : 0, value2);
    refuseNotImplemented();
}

void PictureStoreImpl::listInAllContexts(int32_t value1, int32_t value2)
{
    storeLog("HMI -> PS.listInAllContexts(%d,%d)", value1, value2);
    refuseNotImplemented();
}

void PictureStoreImpl::listInContext(int32_t value1, int32_t value2, int32_t value3)
{
    storeLog("HMI -> PS.listInContext(%d,%d,%d)", value1, value2, value3);
    refuseNotImplemented();
}

void PictureStoreImpl::getPictureAttributes(const ResourceLocatorPtr& locator)
{
    storeLog("HMI -> PS.getPictureAttributes('%s')", locatorText(locator));
    refuseNotImplemented();
}

void PictureStoreImpl::cloneFilterSet(int32_t)
{
    storeLog("HMI -> PS.cloneFilterSet");
    refuseTooHigh();
}

void PictureStoreImpl::createFilterSet()
{
    storeLog("HMI -> PS.createFilterSet");
    refuseTooHigh();
}

void PictureStoreImpl::deleteFilterSet(int32_t)
{
    storeLog("HMI -> PS.deleteFilterSet");
    refuseTooHigh();
}

void PictureStoreImpl::deletePicturesWithFilterSet(int32_t, int32_t, bool)
{
    storeLog("HMI -> PS.deletePicturesWithFilterSet");
    refuseTooHigh();
}

void PictureStoreImpl::getAvailableMonths(int32_t, int32_t, int32_t)
{
    storeLog("HMI -> PS.getAvailableMonths");
    refuseTooHigh();
}

void PictureStoreImpl::getAvailableYears(int32_t, int32_t)
{
    storeLog("HMI -> PS.getAvailableYears");
    refuseTooHigh();
}

void PictureStoreImpl::getRectanglePicturesGrid(int32_t, int32_t, float, float, float, float, int32_t, int32_t,
                                                int32_t)
{
    storeLog("HMI -> PS.getRectanglePicturesGrid");
    refuseTooHigh();
}

void PictureStoreImpl::importPictureFromSource(int32_t, const ResourceLocatorPtr&, bool, int32_t, const Text&)
{
    storeLog("HMI -> PS.importPictureFromSource");
    refuseTooHigh();
}

void PictureStoreImpl::listInContextWithFilter(int32_t, int32_t, int32_t, int32_t)
{
    storeLog("HMI -> PS.listInContextWithFilter");
    refuseTooHigh();
}

void PictureStoreImpl::setConfigWithFileType(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                                             int32_t value5)
{
    storeLog("HMI -> PS.setConfigWithFileType(%d,%d,%d,%d,%d)", value1, value2, value3, value4, value5);
    // Fills the same two fields as setConfig(), so the later of the two calls wins. The fifth
    // value is only logged.
    m_Config1 = value3;
    m_Config2 = value4;
}

void PictureStoreImpl::setFilterGeoArea(int32_t, float, float, float, float)
{
    storeLog("HMI -> PS.setFilterGeoArea");
    refuseTooHigh();
}

void PictureStoreImpl::setFilterImportSource(int32_t, int32_t)
{
    storeLog("HMI -> PS.setFilterImportSource");
    refuseTooHigh();
}

void PictureStoreImpl::setFilterTimeInterval(int32_t, int32_t, int64_t, int64_t)
{
    storeLog("HMI -> PS.setFilterTimeInterval");
    refuseTooHigh();
}

void PictureStoreImpl::resetToFactorySettings()
{
    storeLog("HMI -> PS.resetToFactorySettings");
    // Neither the context bit nor the list bit is set, so every used slot is released; the reset
    // bit only changes which answer is sent.
    queueDelete(DELETE_RESET, 0, ResourceLocatorList());
}

void PictureStoreImpl::getAvailableFolders(int32_t)
{
    storeLog("HMI -> PS.getAvailableFolders");
    refuseTooHigh();
}

void PictureStoreImpl::setFilterFolderName(int32_t, const Text&)
{
    storeLog("HMI -> PS.setFilterFolderName");
    refuseTooHigh();
}

void PictureStoreImpl::countPicturesInContext(int32_t, int32_t)
{
    storeLog("HMI -> PS.countPicturesInContext");
    refuseTooHigh();
}

void PictureStoreImpl::listInContextWithFilterSortDist(int32_t, int32_t, int32_t, int32_t, float, float)
{
    storeLog("HMI -> PS.listInContextWithFilterSortDist");
    refuseTooHigh();
}

}}}
