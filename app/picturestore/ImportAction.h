// One import of the picture store, run on its worker: takes a free slot,
// recodes the picture the locator names into a PNG that fits 240 x 80 in the
// slot's file, saves the slot table and answers importPictureResult. Only a
// picture inside a mounted media root or a stored picture is read.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/picturestore/PictureStorePackage.h"
#include "app/picturestore/StoreAction.h"

namespace qrn { namespace halden2 { namespace picturestore {

class PictureStoreImpl;

class ImportAction : public StoreAction {
public:
    static constexpr uint32_t MAX_WIDTH = 240;
    static constexpr uint32_t MAX_HEIGHT = 80;

    enum Result { r_Stored = 0, r_NoSlot = 1, r_RecodeError = 2, r_BadLocator = 5 };

    ImportAction(PictureStoreImpl* store, int32_t context, const hmi::dsi::picturestore::ResourceLocatorPtr& locator,
                 int32_t config1, int32_t config2);

    void run() override;

    // The store's configuration when the import was asked for; the recode
    // always fits 240x80 and writes PNG.
    int32_t getConfig1() const { return m_Config1; }
    int32_t getConfig2() const { return m_Config2; }

private:
    // The path to read for the locator's text, or empty when the store may
    // not read it; `onMedium` tells a picture of a medium from a stored one.
    std::string sourcePath(const std::string& text, bool& onMedium) const;
    // A picture of a medium is opened only within its medium
    // (MountedMediaRoots), checked again at the open.
    bool recode(const std::string& source, bool onMedium, const std::string& destination) const;
    void answer(int32_t result, const hmi::dsi::picturestore::ResourceLocatorPtr& stored);

    PictureStoreImpl* m_Store;
    int32_t m_Context;
    hmi::dsi::picturestore::ResourceLocatorPtr m_Locator;
    int32_t m_Config1;
    int32_t m_Config2;
};

}}}
