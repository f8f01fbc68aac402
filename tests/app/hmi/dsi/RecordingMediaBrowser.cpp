/*
 * Journals the requests and refreshes of a media browser service without browsing anything: no
 * filter, path or selection is stored, and no list is returned by the methods themselves. An
 * object takes part from the registration in its constructor until the destructor withdraws it. In
 * between, each override hands its name and its arguments, in parameter order, to ServiceRecorder,
 * so that a test can check what the proxy decoded.
 */
#include "tests/app/hmi/dsi/RecordingMediaBrowser.h"

namespace qrn { namespace test {

using namespace halden2::hmi::dsi::media;

RecordingMediaBrowser::RecordingMediaBrowser(int32_t instanceId, const std::string& tag, CallJournal& journal)
    : DSIMediaBrowser(instanceId), ServiceRecorder(tag, journal)
{
    // Comes last because a request may follow at once and needs the recorder base and these
    // overrides in place.
    registerWithProxy();
}

RecordingMediaBrowser::~RecordingMediaBrowser()
{
    // Has to happen in this body: the recorder base is destroyed right after it.
    unregisterFromProxy();
}

void RecordingMediaBrowser::enableRecurseSubdirectories(bool enable)
{
    record("enableRecurseSubdirectories", enable);
}

void RecordingMediaBrowser::addSelection(bool flag1, int32_t value, int64_t entryId, int32_t entryType, bool flag2)
{
    // The two flags stand apart, first and last, so a mix-up of them shows: addSelection(True, 2,
    // 17, 4, False) differs from addSelection(False, 2, 17, 4, True).
    record("addSelection", flag1, value, entryId, entryType, flag2);
}

void RecordingMediaBrowser::undoLastSelection()
{
    record("undoLastSelection");
}

void RecordingMediaBrowser::resetSelection()
{
    record("resetSelection");
}

void RecordingMediaBrowser::setContentFilter(int32_t filter)
{
    record("setContentFilter", filter);
}

void RecordingMediaBrowser::setBrowseMode(int32_t mode)
{
    record("setBrowseMode", mode);
}

void RecordingMediaBrowser::setBrowseMedia(int64_t deviceId, int64_t mediumId)
{
    // Both ids are 64 bits wide and must not be narrowed on the way; 4294967296 would become 0 in
    // 32 bits.
    record("setBrowseMedia", deviceId, mediumId);
}

void RecordingMediaBrowser::changeFolder(const ListEntryList& path)
{
    // The path is a list of records, written as tuples inside square brackets; an empty path is
    // [].
    record("changeFolder", path);
}

void RecordingMediaBrowser::requestList(int64_t entryId, int32_t entryType, int32_t start, int32_t count)
{
    // Start precedes count here, the reverse of the file browser's getViewWindow.
    record("requestList", entryId, entryType, start, count);
}

void RecordingMediaBrowser::requestPickList(const EntryIdList& entryIds)
{
    record("requestPickList", entryIds);
}

void RecordingMediaBrowser::activateSearchSpeller()
{
    record("activateSearchSpeller");
}

void RecordingMediaBrowser::deactivateSearchSpeller()
{
    record("deactivateSearchSpeller");
}

void RecordingMediaBrowser::requestSearchList(int64_t key, int32_t start, int32_t count)
{
    record("requestSearchList", key, start, count);
}

void RecordingMediaBrowser::setSearchString(const Text& text)
{
    record("setSearchString", text);
}

void RecordingMediaBrowser::resetSearchString()
{
    record("resetSearchString");
}

void RecordingMediaBrowser::selectSearchResult(int64_t key)
{
    record("selectSearchResult", key);
}

void RecordingMediaBrowser::setSearchCriteria(int32_t criteria)
{
    record("setSearchCriteria", criteria);
}

void RecordingMediaBrowser::requestSearchListExt(int64_t key, int32_t start, int32_t count)
{
    // Takes the same arguments as requestSearchList, so only the operation name shows which of the
    // two arrived.
    record("requestSearchListExt", key, start, count);
}

void RecordingMediaBrowser::requestFullyQualifiedName(int64_t entryId)
{
    record("requestFullyQualifiedName", entryId);
}

void RecordingMediaBrowser::updateBrowseMode()
{
    // This and the refreshes below carry no arguments and trigger no answer here; the entry only
    // proves that the refresh reached the object.
    record("updateBrowseMode");
}

void RecordingMediaBrowser::updateContentFilter()
{
    record("updateContentFilter");
}

void RecordingMediaBrowser::updateBrowseMedia()
{
    record("updateBrowseMedia");
}

void RecordingMediaBrowser::updateBrowseFolder()
{
    record("updateBrowseFolder");
}

void RecordingMediaBrowser::updateListSize()
{
    record("updateListSize");
}

void RecordingMediaBrowser::updateSearchSpellerState()
{
    record("updateSearchSpellerState");
}

void RecordingMediaBrowser::updateSearchSize()
{
    record("updateSearchSize");
}

void RecordingMediaBrowser::updateAlphabeticalIndex()
{
    // A misspelt name would compile, as it is plain text, and would only show as a failed
    // comparison.
    record("updateAlphabeticalIndex");
}

}}
