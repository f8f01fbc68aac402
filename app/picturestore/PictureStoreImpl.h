// The application's picture store service: the HMI's PictureStore interface
// (instance 0). The HMI hands it pictures by locator; the store recodes each
// into a PNG of at most 240 x 80 pixels in a slot of the slot table, answers
// with a locator of the stored copy, counts the HMI's references on stored
// pictures and deletes them by context, by list or all at once. Requests
// arrive on the thread that delivers HMI requests; each is logged, turned
// into an action and queued to the worker "qrn.halden2.picturestore.Worker",
// which does the file work and sends the answer through the listener. The
// thread that called start() destroys finished actions in its dispatch loop.
// Of the 32 requests 9 do something; the others are refused. The queue is
// bounded: a request that repeats the newest waiting one is folded into it,
// and past MAX_WAITING_REQUESTS waiting actions a request is refused. At the
// stop, waiting requests are dropped; an import already running finishes, so
// the slot table and its index stay whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/hmi/dsi/picturestore/DSIPictureStore.h"
#include "app/hmi/dsi/picturestore/IDSIPictureStoreListener.h"
#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/dispatch/ITransmissionCallback.h"
#include "common/dispatch/ProcessLocalEventQueue.h"
#include "common/dispatch/WorkerThread.h"
#include "common/ipc/Transfer.h"
#include "common/system/Runnable.h"

namespace qrn { namespace halden2 { namespace picturestore {

class PictureManager;
class StoreAction;

using hmi::dsi::picturestore::ResourceLocatorList;
using hmi::dsi::picturestore::ResourceLocatorPtr;
using hmi::dsi::picturestore::Text;

class PictureStoreImpl : public hmi::dsi::picturestore::DSIPictureStore,
                         public common::dispatch::ITransmissionCallback {
public:
    // Delete modes, read as bits.
    static constexpr int32_t DELETE_BY_CONTEXT = 1;
    static constexpr int32_t DELETE_LISTED = 2;
    static constexpr int32_t DELETE_RESET = 4;
    // The actions that may wait for the worker; a further request (other
    // than a repeat of the newest, which is folded into it) is refused.
    static constexpr size_t MAX_WAITING_REQUESTS = 128;

    // The slot table is not owned. Answers go to `listener` when given (a
    // tool's), else to the interface's listener of instance 0. Registers
    // with the interface's proxy.
    explicit PictureStoreImpl(PictureManager* manager, hmi::dsi::picturestore::IDSIPictureStoreListener* listener = nullptr);
    ~PictureStoreImpl() override;

    // Arms the result queue on the calling thread's dispatch loop and starts
    // the worker.
    void start();
    // Drops the requests that wait and has the worker end after the action
    // it runs (the destructor joins it); later requests are refused. Does
    // not wait.
    void stop();

    void importPicture(int32_t context, const ResourceLocatorPtr& locator, bool flag) override;
    void pictureExists(const ResourceLocatorPtr& locator) override;
    void increaseRefCounter(const ResourceLocatorPtr& locator, int32_t value) override;
    void decreaseRefCounter(const ResourceLocatorPtr& locator, int32_t value) override;
    void setConfig(int32_t value1, int32_t value2, int32_t value3, int32_t value4) override;
    void getFreeSlots(int32_t value) override;
    void getReferences(const ResourceLocatorPtr& locator) override;
    void deleteAllPictures(int32_t context, bool flag) override;
    void deletePicturesFromContext(int32_t context, const ResourceLocatorList& locators, bool flag) override;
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
    void getRectanglePicturesGrid(int32_t value1, int32_t value2, float real1, float real2, float real3, float real4,
                                  int32_t value3, int32_t value4, int32_t value5) override;
    void importPictureFromSource(int32_t value1, const ResourceLocatorPtr& locator, bool flag, int32_t value2,
                                 const Text& text) override;
    void listInContextWithFilter(int32_t value1, int32_t value2, int32_t value3, int32_t value4) override;
    void setConfigWithFileType(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                               int32_t value5) override;
    void setFilterGeoArea(int32_t value, float real1, float real2, float real3, float real4) override;
    void setFilterImportSource(int32_t value1, int32_t value2) override;
    void setFilterTimeInterval(int32_t value1, int32_t value2, int64_t from, int64_t to) override;
    void resetToFactorySettings() override;
    void getAvailableFolders(int32_t value) override;
    void setFilterFolderName(int32_t value, const Text& text) override;
    void countPicturesInContext(int32_t value1, int32_t value2) override;
    void listInContextWithFilterSortDist(int32_t value1, int32_t value2, int32_t value3, int32_t value4, float real1,
                                         float real2) override;

    // The result queue has finished actions: destroys them and re-arms.
    bool transmissionSignaled(common::ipc::Transfer& transfer) override;

    // For the actions, on the worker.
    PictureManager& slotTable() { return *m_Manager; }
    hmi::dsi::picturestore::IDSIPictureStoreListener& answers() { return *m_Listener; }

private:
    // Folds the action into the newest waiting one when it repeats it, else
    // queues it; refuses it past the bound or after the stop.
    void queue(std::unique_ptr<StoreAction> action);
    void queueDelete(int32_t mode, int32_t context, const ResourceLocatorList& locators);
    void armResults();
    // Log the refusal and throw its AsyncException.
    [[noreturn]] void refuseInvalid();
    [[noreturn]] void refuseNotImplemented();
    [[noreturn]] void refuseTooHigh();
    [[noreturn]] void refuseBusy();

    PictureManager* m_Manager;
    std::unique_ptr<hmi::dsi::picturestore::IDSIPictureStoreListener> m_OwnListener;
    hmi::dsi::picturestore::IDSIPictureStoreListener* m_Listener;
    std::atomic<int32_t> m_Config1{100};
    std::atomic<int32_t> m_Config2{100};
    std::atomic<bool> m_Stopped{false};
    common::dispatch::WorkerThread::Queue m_Requests;
    common::dispatch::WorkerThread::Queue m_Results;
    std::unique_ptr<common::dispatch::WorkerThread> m_Worker;
    common::dispatch::BaseAsyncTransmission m_Transmission;
    common::ipc::Transfer m_Transfer;
};

}}}
