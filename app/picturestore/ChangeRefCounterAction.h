// A reference change of the picture store, run on its worker: +1 or -1 on
// the counter of the stored picture the locator names (in the slot's current
// generation); a counter that reaches 0 deletes the picture. Any other
// locator changes nothing, and nothing is saved then. No answer goes to the
// HMI. The same change of the same locator asked again while this one waits
// is folded into it and applied once more when it runs, with one save.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/picturestore/PictureStorePackage.h"
#include "app/picturestore/StoreAction.h"

namespace qrn { namespace halden2 { namespace picturestore {

class PictureStoreImpl;

class ChangeRefCounterAction : public StoreAction {
public:
    ChangeRefCounterAction(PictureStoreImpl* store, const hmi::dsi::picturestore::ResourceLocatorPtr& locator,
                           int32_t delta);

    void run() override;
    bool absorb(const StoreAction& later) override;

private:
    PictureStoreImpl* m_Store;
    hmi::dsi::picturestore::ResourceLocatorPtr m_Locator;
    int32_t m_Delta;
    uint32_t m_Repeats;   // the folded requests beyond the first
};

}}}
