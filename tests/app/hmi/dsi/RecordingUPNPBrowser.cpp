/*
 * Journals network browser calls; no folder is remembered between changeFolder() and
 * requestList().
 */
#include "tests/app/hmi/dsi/RecordingUPNPBrowser.h"

namespace qrn { namespace test {

using namespace halden2::hmi::dsi::upnp;

RecordingUPNPBrowser::RecordingUPNPBrowser(int32_t instanceId, const std::string& tag, CallJournal& journal)
    : DSIUPNPBrowser(instanceId), ServiceRecorder(tag, journal)
{
    registerWithProxy();
}

RecordingUPNPBrowser::~RecordingUPNPBrowser()
{
    unregisterFromProxy();
}

void RecordingUPNPBrowser::changeFolder(const ListEntryList& path)
{
    record("changeFolder", path);
}

void RecordingUPNPBrowser::requestList(const Text& id, int32_t type, int32_t start, int32_t count)
{
    // The id is a Text here, where the media browser's request of the same name takes a 64-bit
    // entry id.
    record("requestList", id, type, start, count);
}

void RecordingUPNPBrowser::updateBrowseFolder()
{
    record("updateBrowseFolder");
}

void RecordingUPNPBrowser::updateListSize()
{
    // The fuzzer's hook throws a std::runtime_error here.
    record("updateListSize");
}

}}
