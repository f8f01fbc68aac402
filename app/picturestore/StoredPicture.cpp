/*
 * Writes and reads the text that ties a stored picture to one generation of its slot.
 * storedLocator joins the slot's path with the generation the PictureManager reports. storedSlot
 * goes the other way: generationOf takes the number out, the stripped text is looked up as a path,
 * and the number must equal the slot's current one. No state is kept here between calls.
 */
#include "app/picturestore/StoredPicture.h"

#include <cerrno>
#include <cstdlib>

#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/picturestore/GenerationPrefix.h"
#include "app/picturestore/PictureManager.h"

namespace qrn { namespace halden2 { namespace picturestore {

using hmi::dsi::global::ResourceLocator;
using hmi::dsi::picturestore::ResourceLocatorPtr;

namespace {

const char PREFIX[] = "SALT#";
const size_t PREFIX_LENGTH = sizeof PREFIX - 1;

// The generation of a "SALT#<generation>#" text; false for any other text.
bool generationOf(const std::string& text, int32_t& generation)
{
    if (text.compare(0, PREFIX_LENGTH, PREFIX) != 0) {
        return false;
    }
    const size_t end = text.find('#', PREFIX_LENGTH);
    const std::string digits = end == std::string::npos ? "" : text.substr(PREFIX_LENGTH, end - PREFIX_LENGTH);
    // Ten digits cannot overflow strtoll: 2147483648 passes this test and is refused by the
    // INT32_MAX test below.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (value > INT32_MAX) {
        return false;
    }
    generation = static_cast<int32_t>(value);
    return true;
}

}

ResourceLocatorPtr storedLocator(const PictureManager& manager, int32_t slot)
{
    ResourceLocatorPtr locator(new ResourceLocator());
    locator->kind = 0;
    locator->locator.reset(new std::string(addGenerationPrefix(manager.slotPath(slot), manager.getGeneration(slot))));
    return locator;
}

int32_t storedSlot(const PictureManager& manager, const ResourceLocatorPtr& locator)
{
    if (!locator || !locator->locator) {
        return -1;
    }
    const std::string& text = *locator->locator;
    int32_t generation = 0;
    if (!generationOf(text, generation)) {
        return -1;
    }
    const int32_t slot = manager.findSlotByPath(stripGenerationPrefix(text));
    // The sign is tested first, so that a negative result never reaches isUsed or getGeneration as
    // a slot.
    if (slot < 0 || !manager.isUsed(slot) || manager.getGeneration(slot) != generation) {
        return -1;
    }
    return slot;
}

const char* locatorText(const ResourceLocatorPtr& locator)
{
    // The pointer leads into the locator's own string and is good only while that string lives
    // unchanged.
    return locator && locator->locator ? locator->locator->c_str() : "(null)";
}

}}}
