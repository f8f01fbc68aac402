// The HMI's network browser service: the folder tree of the media servers on
// the network. The HMI hands over a browse path (root, server, folders); the
// service passes it to the network task over device connection 8, waits
// until the task has the folder open, reports the folder and its size, and
// answers list requests by fetching the wanted entries one by one. Answers
// the task cannot give at once park the request; the task's completion
// messages (2200, 2201/2204, 2202, 2203), which the application's message
// switch hands to the four handlers on the main thread, resume it. HMI
// requests arrive from DSIUPNPBrowserProxy on the communication queue
// thread; both sides hold the application mutex. The application creates
// the one instance (0) and calls init last in its own set-up.
#pragma once

#include <cstdint>
#include <string>

#include "app/hmi/dsi/upnp/DSIUPNPBrowser.h"
#include "app/hmi/dsi/upnp/DSIUPNPBrowserListener.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace app {
class MediaApplication;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace upnp {

class UpnpBrowserImpl : public hmi::dsi::upnp::DSIUPNPBrowser, public qrn::media::common::Loggable {
public:
    typedef hmi::dsi::upnp::ListEntryList ListEntryList;
    typedef hmi::dsi::upnp::Text Text;

    enum Flags { chdirPending = 1, listPending = 2 };

    explicit UpnpBrowserImpl(app::MediaApplication* application);
    ~UpnpBrowserImpl() override;

    // Makes the root the browse path (through changeFolder).
    void init();

    void changeFolder(const ListEntryList& path) override;
    void requestList(const Text& id, int32_t type, int32_t start, int32_t count) override;
    void updateBrowseFolder() override;
    void updateListSize() override;

    // The network task's browse messages; main thread, application mutex held.
    void handleSetBrowserPathComplete();
    void handleGetBrowserComplete();
    void handleBrowserContentChange();
    void handleBrowserLost();

    app::MediaApplication* getApplication() const { return m_Application; }
    // The log name of an entry type, "?" for one without a name.
    static const char* typeName(int32_t type);

private:
    enum FetchResult { Fetched, NotYet, NoEntry };
    enum PathResult { PathOpen, PathInProgress, PathFailed };

    void call(qrn::common::ipc::RpcBuffer& request, qrn::common::ipc::RpcBuffer& reply);
    bool buildBrowserPath(const ListEntryList& path, qrn::common::ipc::RpcBuffer& request) const;
    PathResult sendBrowserPath();
    void changeDirectory();
    void sendBrowseFolder();
    void sendListSize();
    void processList();
    bool positionById();
    void positionByIndex();
    void answerList();
    FetchResult fetchEntry(int32_t index, qrn::common::types::SmartPtr<hmi::dsi::upnp::ListEntry>& entry);
    void dumpPath(const ListEntryList& path);
    void dumpList(int32_t first, const ListEntryList& list);
    void sendAsyncException(int32_t code, const char* text, int32_t method);

    hmi::dsi::upnp::DSIUPNPBrowserListener m_Listener;
    app::MediaApplication* m_Application;
    uint32_t m_Flags = 0;
    ListEntryList m_Path;
    bool m_SkipBrowseFolder = false;
    int32_t m_ListSize = 0;
    ListEntryList m_ListResult;
    bool m_ById = false;
    std::string m_ListId;
    int32_t m_ListIndex = 0;
    int32_t m_ListCount = 0;
};

}}}}
