/*
 * Turns each file browser request into one journal entry and does nothing else with it: no
 * browsing state is kept and the methods themselves send no result. The proxy calls the virtual
 * methods between registration in the constructor and unregistration in the destructor. Each
 * method passes its own name and its arguments, in parameter order, to the recorder, which is what
 * lets a test compare the entry with the peer's call text.
 */
#include "tests/app/hmi/dsi/RecordingFileBrowser.h"

namespace qrn { namespace test {

using namespace halden2::hmi::dsi::filebrowser;

RecordingFileBrowser::RecordingFileBrowser(int32_t instanceId, const std::string& tag, CallJournal& journal)
    : DSIFileBrowser(instanceId), ServiceRecorder(tag, journal)
{
    // Only here are both bases complete and the overrides of this class in effect, so a request
    // arriving at once can be journalled.
    registerWithProxy();
}

RecordingFileBrowser::~RecordingFileBrowser()
{
    // After this body the ServiceRecorder base is destroyed before DSIFileBrowser, so
    // unregistering any later would let a request reach a recorder that is gone.
    unregisterFromProxy();
}

void RecordingFileBrowser::start(const PathPtr& folder)
{
    // An absent folder is None in the peer's notation, which keeps it apart from a record with
    // empty fields.
    record("start", folder);
}

void RecordingFileBrowser::stop(int32_t handle)
{
    record("stop", handle);
}

void RecordingFileBrowser::getViewWindow(int32_t handle, int32_t count, int32_t first)
{
    // Count comes before first, as in the signature. Both are int32_t, so the compiler would not
    // notice a swap; a request for 20 entries from 40 on handle 7 reads getViewWindow(7, 20, 40).
    record("getViewWindow", handle, count, first);
}

void RecordingFileBrowser::getSelectedFiles(int32_t handle)
{
    record("getSelectedFiles", handle);
}

void RecordingFileBrowser::setSelectionSingle(int32_t handle, const BrowsedFilePtr& file, bool selected)
{
    // The flag reads True or False, not 1 or 0 as std::to_string would give.
    record("setSelectionSingle", handle, file, selected);
}

void RecordingFileBrowser::setSelection(int32_t handle, int32_t mode)
{
    record("setSelection", handle, mode);
}

void RecordingFileBrowser::changeFolder(int32_t handle, const PathPtr& folder)
{
    record("changeFolder", handle, folder);
}

void RecordingFileBrowser::setFileExtensionFilter(int32_t handle, const TextList& extensions)
{
    // A list stands in square brackets, so an empty filter shows as [].
    record("setFileExtensionFilter", handle, extensions);
}

void RecordingFileBrowser::setFileTypeFilter(int32_t handle, int32_t type)
{
    record("setFileTypeFilter", handle, type);
}

void RecordingFileBrowser::setLanguage(const Text& language)
{
    record("setLanguage", language);
}

void RecordingFileBrowser::addSpellerChars(int32_t handle, const Text& characters)
{
    record("addSpellerChars", handle, characters);
}

void RecordingFileBrowser::startSpeller(int32_t handle, int32_t value)
{
    record("startSpeller", handle, value);
}

void RecordingFileBrowser::removeSpellerChar(int32_t handle)
{
    record("removeSpellerChar", handle);
}

void RecordingFileBrowser::stopSpeller(int32_t handle)
{
    record("stopSpeller", handle);
}

void RecordingFileBrowser::getResourceLocators(int32_t handle, const BrowsedFileSetPtr& files)
{
    record("getResourceLocators", handle, files);
}

void RecordingFileBrowser::getFileCount(int32_t handle)
{
    record("getFileCount", handle);
}

void RecordingFileBrowser::getResourceLocatorWindow(int32_t handle, int32_t count, int32_t first)
{
    record("getResourceLocatorWindow", handle, count, first);
}

void RecordingFileBrowser::setFileTypeActive(bool active)
{
    record("setFileTypeActive", active);
}

void RecordingFileBrowser::getViewWindowFromFile(int32_t handle, int32_t value1, const BrowsedFilePtr& file,
                                                 int32_t value2)
{
    // The file stands between the two numbers, as in the signature; moving it would break the
    // comparison with the peer's text.
    record("getViewWindowFromFile", handle, value1, file, value2);
}

void RecordingFileBrowser::getFileCountWithFileTypeFilter(int32_t handle, int32_t mask)
{
    record("getFileCountWithFileTypeFilter", handle, mask);
}

void RecordingFileBrowser::validateSpellerChars(int32_t handle, const Text& characters)
{
    record("validateSpellerChars", handle, characters);
}

void RecordingFileBrowser::getViewWindowWithPreviews(int32_t handle, int32_t value1, int32_t value2)
{
    record("getViewWindowWithPreviews", handle, value1, value2);
}

void RecordingFileBrowser::deleteAllPreviewFiles()
{
    // Without arguments the parentheses remain: deleteAllPreviewFiles().
    record("deleteAllPreviewFiles");
}

void RecordingFileBrowser::createPreviewImage(const ResourceLocatorPtr& source, int32_t value1, int32_t value2)
{
    record("createPreviewImage", source, value1, value2);
}

void RecordingFileBrowser::cancelPreviewCreation()
{
    record("cancelPreviewCreation");
}

}}
