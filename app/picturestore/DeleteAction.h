// A deletion of the picture store, run on its worker. The mode's bits: 1 only
// pictures stored under the context, 2 only the listed pictures (else every
// stored one), 4 answer resetToFactorySettingsResult instead of
// deletedPictures. Listed locators count only when they name a stored
// picture in its current generation. A deletion that removes nothing leaves
// the index file as it is. The same deletion without a list (all of one
// context, the factory reset) asked again while this one waits is folded
// into it: a repeat right after it would find nothing left, so each folded
// request gets that answer (no picture; the reset's 0).
#pragma once

#include <cstdint>

#include "app/hmi/dsi/picturestore/PictureStorePackage.h"
#include "app/picturestore/StoreAction.h"

namespace qrn { namespace halden2 { namespace picturestore {

class PictureStoreImpl;

class DeleteAction : public StoreAction {
public:
    DeleteAction(PictureStoreImpl* store, int32_t mode, int32_t context,
                 const hmi::dsi::picturestore::ResourceLocatorList& locators);

    void run() override;
    bool absorb(const StoreAction& later) override;

private:
    bool matches(int32_t slot) const;
    void answer(const hmi::dsi::picturestore::ResourceLocatorList& deleted);

    PictureStoreImpl* m_Store;
    int32_t m_Mode;
    int32_t m_Context;
    hmi::dsi::picturestore::ResourceLocatorList m_Locators;
    uint32_t m_Repeats;   // the folded requests beyond the first
};

}}}
