// A reference change of the picture store, run on its worker: +1 or -1 on
// the counter of the stored picture the locator names (in the slot's current
// generation); a counter that reaches 0 deletes the picture. Any other
// locator changes nothing. No answer goes to the HMI.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/picturestore/PictureStorePackage.h"
#include "common/system/Runnable.h"

namespace qrn { namespace halden2 { namespace picturestore {

class PictureStoreImpl;

class ChangeRefCounterAction : public common::system::Runnable {
public:
    ChangeRefCounterAction(PictureStoreImpl* store, const hmi::dsi::picturestore::ResourceLocatorPtr& locator,
                           int32_t delta);

    void run() override;

private:
    PictureStoreImpl* m_Store;
    hmi::dsi::picturestore::ResourceLocatorPtr m_Locator;
    int32_t m_Delta;
};

}}}
