/*
 * Imports one picture: run() checks the locator, takes a slot, resolves the source path, recodes
 * the picture into the slot's file and saves the table. Each way out of run() sends exactly one
 * answer, with the stored locator only on success. sourcePath() decides what may be read and tells
 * recode() whether the file lies on a medium, so that the reader can be confined in the same way.
 */
#include "app/picturestore/ImportAction.h"

#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/picturestore/GenerationPrefix.h"
#include "app/picturestore/PictureManager.h"
#include "app/picturestore/PictureStoreImpl.h"
#include "app/picturestore/StoreLog.h"
#include "app/picturestore/StoredPicture.h"
#include "common/utils/MountedMediaRoots.h"
#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/codec/PNGEncoder.h"
#include "lib/hmi/picserver/io/PictureDIRECTRequest.h"

namespace qrn { namespace halden2 { namespace picturestore {

using hmi::dsi::picturestore::ResourceLocatorPtr;

ImportAction::ImportAction(PictureStoreImpl* store, int32_t context, const ResourceLocatorPtr& locator,
                           int32_t config1, int32_t config2)
    : m_Store(store), m_Context(context), m_Locator(locator), m_Config1(config1), m_Config2(config2)
{
}

void ImportAction::answer(int32_t result, const ResourceLocatorPtr& stored)
{
    m_Store->answers().importPictureResult(m_Context, m_Locator, stored, result);
}

std::string ImportAction::sourcePath(const std::string& text, bool& onMedium) const
{
    // Stays false for a stored picture and for a refused path; only a path confined to a medium
    // sets it.
    onMedium = false;
    const std::string path = stripGenerationPrefix(text);
    if (path.empty() || path[0] != '/') {
        storeLog("  import source '%s' is no absolute path", path.c_str());
        return std::string();
    }
    const PictureManager& slots = m_Store->slotTable();
    const int32_t slot = slots.findSlotByPath(path);
    // A path that merely has the form of a slot file is not enough: the slot must be in use, or
    // the path has to pass the media check below.
    if (slot >= 0 && slots.isUsed(slot)) {
        return path;
    }
    std::string resolved;
    if (!common::utils::MountedMediaRoots::confine(path, resolved)) {
        storeLog("  import source '%s' lies outside the mounted media", path.c_str());
        return std::string();
    }
    onMedium = true;
    return resolved;
}

bool ImportAction::recode(const std::string& source, bool onMedium, const std::string& destination) const
{
    qrn::hmi::picserver::io::PictureFILEReader reader;
    if (onMedium) {
        reader.confineToMountedMedia();
    }
    qrn::hmi::picserver::io::PictureDIRECTRequest request;
    request.setReader(&reader);
    qrn::hmi::picserver::Image image;
    // An image that loads but has size 0 counts as a failure too, so no empty picture is encoded.
    if (!request.loadImageFit(source.c_str(), MAX_WIDTH, MAX_HEIGHT, &image) || image.getSize() == 0) {
        return false;
    }
    qrn::hmi::picserver::codec::PNGEncoder encoder;
    return encoder.store(&image, destination.c_str());
}

void ImportAction::run()
{
    if (!m_Locator || !m_Locator->locator || m_Locator->locator->empty()) {
        storeLog("  HMI <- bad RL");
        answer(r_BadLocator, ResourceLocatorPtr());
        return;
    }
    PictureManager& slots = m_Store->slotTable();
    // The slot is taken first because its number gives the destination path; from here on, a
    // failure has to give it back.
    const int32_t slot = slots.allocate(m_Context);
    if (slot < 0) {
        storeLog("  HMI <- no slot");
        answer(r_NoSlot, ResourceLocatorPtr());
        return;
    }
    bool onMedium = false;
    const std::string source = sourcePath(*m_Locator->locator, onMedium);
    // The order matters: the index is written only after the slot's file was stored, and success
    // is answered only after both.
    if (!source.empty() && recode(source, onMedium, slots.slotPath(slot)) && slots.save()) {
        storeLog("  HMI <- slot %d", slot);
        answer(r_Stored, storedLocator(slots, slot));
        return;
    }
    storeLog("  HMI <- recode error");
    // Removes whatever the encoder may have left in the slot's file and frees the slot; its
    // generation stays advanced.
    slots.releaseSlot(slot);
    answer(r_RecodeError, ResourceLocatorPtr());
}

}}}
