#include "app/picturestore/ChangeRefCounterAction.h"

#include "app/picturestore/PictureManager.h"
#include "app/picturestore/PictureStoreImpl.h"
#include "app/picturestore/StoreLog.h"
#include "app/picturestore/StoredPicture.h"

namespace qrn { namespace halden2 { namespace picturestore {

ChangeRefCounterAction::ChangeRefCounterAction(PictureStoreImpl* store,
                                               const hmi::dsi::picturestore::ResourceLocatorPtr& locator, int32_t delta)
    : m_Store(store), m_Locator(locator), m_Delta(delta)
{
}

void ChangeRefCounterAction::run()
{
    PictureManager& slots = m_Store->slotTable();
    const int32_t slot = storedSlot(slots, m_Locator);
    if (slot < 0) {
        return;
    }
    slots.changeReferenceCounter(slot, m_Delta);
    if (!slots.save()) {
        storeLog("  ERR: index file not written after the reference change of '%s'", locatorText(m_Locator));
    }
}

}}}
