// The locators of stored pictures, "SALT#<generation>#<slot file>": made for
// a slot with its current generation, and read back to the slot they name.
// A locator names a slot only while that slot is used and still has the
// generation the locator carries, so a locator handed out before a slot was
// freed and taken again never reaches the new picture.
#pragma once

#include <cstdint>
#include <string>

#include "app/hmi/dsi/picturestore/PictureStorePackage.h"

namespace qrn { namespace halden2 { namespace picturestore {

class PictureManager;

// The stored-picture locator of a slot (integer 0).
hmi::dsi::picturestore::ResourceLocatorPtr storedLocator(const PictureManager& manager, int32_t slot);
// The used slot that `locator` names in its current generation, else -1.
int32_t storedSlot(const PictureManager& manager, const hmi::dsi::picturestore::ResourceLocatorPtr& locator);
// The locator's text, "(null)" when it or its text is absent (for the log).
const char* locatorText(const hmi::dsi::picturestore::ResourceLocatorPtr& locator);

}}}
