// The network source's view of one container of a media server's
// ContentDirectory: listing windows of its children, finding an object's
// position, building and completing the chain of folders above a container
// and walking from folder to folder or from audio item to audio item. The
// stream browser, the tablet browser, the track changer and the tablet
// player each embed one and run it inside their tasks on the network
// worker; it owns no thread and no lock.
//
// The stream side (include-all 0) sees only the first 50 children of a
// server's root, video folders left out; the tablet side sees the root like
// any folder. Against broken servers every walk is bounded: a window that
// delivers no object ends it, paths stop at BrowserPath::MAX_ITEMS folders,
// and the Browse budget caps the requests of one task's work (restart it at
// the start of each task).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/media/network/BrowseBudget.h"
#include "app/media/network/BrowserPath.h"
#include "app/media/network/DidlObject.h"
#include "app/media/network/TaskContext.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace media { namespace upnp { namespace mediaserver {
class ContentDirectory4;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkBrowser : private qrn::media::common::Loggable {
public:
    using ContentDirectory = qrn::media::upnp::mediaserver::ContentDirectory4;

    static constexpr uint32_t ROOT_WINDOW = 50;
    static constexpr uint32_t WINDOW = 20;

    explicit NetworkBrowser(bool includeAll);

    // Null: no server; every listing is then empty with a total of 0.
    void setContainer(TaskContext& context, ContentDirectory* cd, const std::string& containerId);
    const std::string& getContainerId() const { return m_ContainerId; }
    BrowseBudget& getBudget() { return m_Budget; }

    void browse(TaskContext& context, uint32_t start, uint32_t count, DidlObjectList& out, uint32_t& total);
    // 0 when not found (and, below the root, when the server fails);
    // `found`, when given, tells whether it was found.
    uint32_t findIndex(TaskContext& context, const std::string& objectId, uint32_t hint, bool* found = nullptr);
    // Fills in each item's missing id or index, from the root down.
    void completePath(TaskContext& context, ContentDirectory* cd, BrowserPath& path);
    // The chain of folders from the root down to the object (the last item).
    void completePath(TaskContext& context, ContentDirectory* cd, BrowserPath& path, const std::string& objectId);
    bool findAudioItem(TaskContext& context, uint32_t start, uint32_t& skip, uint32_t& index, uint32_t& total,
                       std::unique_ptr<DidlObject>& found);
    // `before` 0: from the end of the container.
    bool findAudioItemBackwards(TaskContext& context, uint32_t before, uint32_t& skip, uint32_t& index,
                                uint32_t& total, std::unique_ptr<DidlObject>& found);
    bool nextContainer(TaskContext& context, ContentDirectory* cd, BrowserPath& path, uint32_t minDepth);
    bool previousContainer(TaskContext& context, ContentDirectory* cd, BrowserPath& path, uint32_t minDepth);
    void descendToLastContainer(TaskContext& context, ContentDirectory* cd, BrowserPath& path);

private:
    // Told each window and its start; true ends the walk.
    using WindowVisitor = std::function<bool(DidlObjectList&, uint32_t)>;

    bool walkForward(TaskContext& context, uint32_t start, uint32_t& total, const WindowVisitor& visit);
    bool walkBackward(TaskContext& context, uint32_t before, const WindowVisitor& visit);
    bool lastAudioItemIn(DidlObjectList& window, uint32_t windowStart, uint32_t& skip, uint32_t& index,
                         std::unique_ptr<DidlObject>& found);
    bool atRoot() const { return m_ContainerId == "0"; }
    void browseRoot(uint32_t start, uint32_t count, DidlObjectList& out, uint32_t& total);
    // The first container among the children from `from` on.
    bool findContainerForward(TaskContext& context, uint32_t from, PathItem& found);
    // The last container among the children before position `before`.
    bool findContainerBackward(TaskContext& context, uint32_t before, PathItem& found);
    // Searches the window from its end; true with the item when found.
    static bool lastContainerIn(const DidlObjectList& window, uint32_t windowStart, PathItem& found);
    bool takeAudioItem(DidlObjectList& window, size_t n, uint32_t& skip, std::unique_ptr<DidlObject>& found);

    ContentDirectory* m_Cd;
    std::string m_ContainerId;
    const bool m_IncludeAll;
    BrowseBudget m_Budget;
};

}}}}
