#include "app/picturestore/ChangeRefCounterAction.h"

#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/picturestore/PictureManager.h"
#include "app/picturestore/PictureStoreImpl.h"
#include "app/picturestore/StoreLog.h"
#include "app/picturestore/StoredPicture.h"

namespace qrn { namespace halden2 { namespace picturestore {

using hmi::dsi::picturestore::ResourceLocatorPtr;

namespace {

// The same locator: both absent, or the same kind and the same text.
bool sameLocator(const ResourceLocatorPtr& a, const ResourceLocatorPtr& b)
{
    if (!a || !b) {
        return !a && !b;
    }
    if (a->kind != b->kind || !a->locator != !b->locator) {
        return false;
    }
    return !a->locator || *a->locator == *b->locator;
}

}

ChangeRefCounterAction::ChangeRefCounterAction(PictureStoreImpl* store, const ResourceLocatorPtr& locator,
                                               int32_t delta)
    : m_Store(store), m_Locator(locator), m_Delta(delta), m_Repeats(0)
{
}

bool ChangeRefCounterAction::absorb(const StoreAction& later)
{
    const ChangeRefCounterAction* change = dynamic_cast<const ChangeRefCounterAction*>(&later);
    if (change == nullptr || change->m_Delta != m_Delta || m_Repeats >= MAX_REPEATS ||
        !sameLocator(change->m_Locator, m_Locator)) {
        return false;
    }
    ++m_Repeats;
    return true;
}

void ChangeRefCounterAction::run()
{
    PictureManager& slots = m_Store->slotTable();
    // Each folded request is applied as if it ran on its own: the locator is
    // looked up again, so a picture deleted by the count reaching 0 is not
    // touched by the repeats after it.
    bool changed = false;
    for (uint32_t i = 0; i <= m_Repeats; ++i) {
        const int32_t slot = storedSlot(slots, m_Locator);
        if (slot < 0) {
            break;
        }
        const int32_t before = slots.getReferenceCounter(slot);
        slots.changeReferenceCounter(slot, m_Delta);
        changed = changed || slots.getReferenceCounter(slot) != before;
    }
    if (changed && !slots.save()) {
        storeLog("  ERR: index file not written after the reference change of '%s'", locatorText(m_Locator));
    }
}

}}}
