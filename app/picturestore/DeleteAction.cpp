/*
 * Deletes stored pictures on the worker, by a given list or by a scan of the whole slot table.
 * run() passes candidate slots through matches(), releases the hits, writes the index once at the
 * end and only then answers. Requests folded in by absorb() are merely counted, and run() answers
 * them after the real deletion.
 */
#include "app/picturestore/DeleteAction.h"

#include <vector>

#include "app/picturestore/PictureManager.h"
#include "app/picturestore/PictureStoreImpl.h"
#include "app/picturestore/StoreLog.h"
#include "app/picturestore/StoredPicture.h"

namespace qrn { namespace halden2 { namespace picturestore {

using hmi::dsi::picturestore::ResourceLocatorList;
using hmi::dsi::picturestore::ResourceLocatorPtr;

DeleteAction::DeleteAction(PictureStoreImpl* store, int32_t mode, int32_t context, const ResourceLocatorList& locators)
    : m_Store(store), m_Mode(mode), m_Context(context), m_Locators(locators), m_Repeats(0)
{
}

bool DeleteAction::absorb(const StoreAction& later)
{
    const DeleteAction* deletion = dynamic_cast<const DeleteAction*>(&later);
    // Listed deletions are not compared: their lists may differ.
    if (deletion == nullptr || (m_Mode & PictureStoreImpl::DELETE_LISTED) != 0 || deletion->m_Mode != m_Mode ||
        deletion->m_Context != m_Context || m_Repeats >= MAX_REPEATS) {
        return false;
    }
    // The count is enough: mode and context are equal, so the later action holds nothing run()
    // would need.
    ++m_Repeats;
    return true;
}

bool DeleteAction::matches(int32_t slot) const
{
    // This test must stay ahead of getId(), which asserts on a negative slot.
    if (slot < 0) {
        return false;
    }
    // With mode 3 and context 7, a listed picture stored under id 5 does not match and stays.
    return (m_Mode & PictureStoreImpl::DELETE_BY_CONTEXT) == 0 || m_Store->slotTable().getId(slot) == m_Context;
}

void DeleteAction::run()
{
    PictureManager& slots = m_Store->slotTable();
    ResourceLocatorList deleted(new std::vector<ResourceLocatorPtr>());
    if ((m_Mode & PictureStoreImpl::DELETE_LISTED) != 0) {
        if (m_Locators) {
            for (const ResourceLocatorPtr& locator : *m_Locators) {
                const int32_t slot = storedSlot(slots, locator);
                if (matches(slot)) {
                    deleted->push_back(locator);
                    slots.releaseSlot(slot);
                }
            }
        }
    } else {
        // Releasing the current slot does not disturb the scan, since findNextUsed() starts at the
        // slot after it.
        for (int32_t slot = slots.findFirstUsed(); slot >= 0; slot = slots.findNextUsed(slot)) {
            if (matches(slot)) {
                // The locator is built while the slot is still used; releaseSlot() clears its
                // counter and id.
                deleted->push_back(storedLocator(slots, slot));
                slots.releaseSlot(slot);
            }
        }
    }
    // Nothing removed, nothing to write: a flood of deletions that find
    // nothing costs no write of the index.
    if (!deleted->empty() && !slots.save()) {
        storeLog("  ERR: index file not written after deleting %u pictures", static_cast<unsigned>(deleted->size()));
    }
    answer(deleted);
    for (uint32_t i = 0; i < m_Repeats; ++i) {
        answer(ResourceLocatorList(new std::vector<ResourceLocatorPtr>()));
    }
}

void DeleteAction::answer(const ResourceLocatorList& deleted)
{
    if ((m_Mode & PictureStoreImpl::DELETE_RESET) != 0) {
        m_Store->answers().resetToFactorySettingsResult(0);
    } else {
        m_Store->answers().deletedPictures(deleted);
    }
}

}}}
