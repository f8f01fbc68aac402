// A network browse service for tests: every request and refresh is journalled
// in the HMI test peer's notation (see ServiceRecorder). Registers as the
// last step of its construction and unregisters first in its destruction.
#pragma once

#include "app/hmi/dsi/upnp/DSIUPNPBrowser.h"
#include "tests/app/hmi/dsi/ServiceRecorder.h"

namespace qrn { namespace test {

class RecordingUPNPBrowser : public halden2::hmi::dsi::upnp::DSIUPNPBrowser, public ServiceRecorder {
public:
    typedef halden2::hmi::dsi::upnp::Text Text;
    typedef halden2::hmi::dsi::upnp::ListEntryList ListEntryList;

    RecordingUPNPBrowser(int32_t instanceId, const std::string& tag, CallJournal& journal);
    ~RecordingUPNPBrowser() override;

    void changeFolder(const ListEntryList& path) override;
    void requestList(const Text& id, int32_t type, int32_t start, int32_t count) override;
    void updateBrowseFolder() override;
    void updateListSize() override;
};

}}
