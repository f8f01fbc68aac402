// A deletion of the picture store, run on its worker. The mode's bits: 1 only
// pictures stored under the context, 2 only the listed pictures (else every
// stored one), 4 answer resetToFactorySettingsResult instead of
// deletedPictures. Listed locators count only when they name a stored
// picture in its current generation.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/picturestore/PictureStorePackage.h"
#include "common/system/Runnable.h"

namespace qrn { namespace halden2 { namespace picturestore {

class PictureStoreImpl;

class DeleteAction : public common::system::Runnable {
public:
    DeleteAction(PictureStoreImpl* store, int32_t mode, int32_t context,
                 const hmi::dsi::picturestore::ResourceLocatorList& locators);

    void run() override;

private:
    bool matches(int32_t slot) const;

    PictureStoreImpl* m_Store;
    int32_t m_Mode;
    int32_t m_Context;
    hmi::dsi::picturestore::ResourceLocatorList m_Locators;
};

}}}
