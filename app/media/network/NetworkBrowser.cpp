/*
 * Turns windowed Browse requests into positions, paths and walks over a server's folder tree.
 * walkForward and walkBackward page through the current container with browse and hand each window
 * to a visitor; the searches for audio items and folders are built on them. The path methods call
 * setContainer before they list, so after one of them the browser may point at another container
 * than before, and a caller must set its own again. All requests draw on the one budget in
 * m_Budget.
 */
#include "app/media/network/NetworkBrowser.h"

#include <set>

#include "app/media/network/DidlReader.h"
#include "common/errors/Assert.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::media::upnp::hasDottedPrefix;
using qrn::media::upnp::soap::Fault;

namespace {

const char* const VIDEO_FOLDER_CLASS = "object.container.videoFolder";
const char* const CONTAINER_CLASS = "object.container";
const char* const AUDIO_ITEM_CLASS = "object.item.audioItem";

// Marks every field as known, so `index` has to be the object's real position, or the caller must
// set it afterwards as the second completePath does.
PathItem itemOf(const DidlObject& object, uint32_t index)
{
    PathItem item;
    item.id = object.id;
    item.title = object.metadata.getTitle();
    item.index = index;
    item.type = classToEntryType(object.upnpClass);
    item.m_Availability = BrowserPath::HaveAll;
    return item;
}

}

NetworkBrowser::NetworkBrowser(bool includeAll)
    : Loggable("qrn.media.upnp.NetworkBrowser"), m_Cd(nullptr), m_IncludeAll(includeAll)
{
}

// Stores the target without sending a request. The server pointer is not owned and must stay valid
// as long as listings are made through it.
void NetworkBrowser::setContainer(TaskContext&, ContentDirectory* cd, const std::string& containerId)
{
    m_Cd = cd;
    m_ContainerId = containerId;
}

void NetworkBrowser::browse(TaskContext&, uint32_t start, uint32_t count, DidlObjectList& out, uint32_t& total)
{
    out.clear();
    if (m_Cd == nullptr) {
        total = 0;
        return;
    }
    log("browse('%s',%u,%u)\n", m_ContainerId.c_str(), start, count);
    if (atRoot() && !m_IncludeAll) {
        browseRoot(start, count, out, total);
    } else if (count == 0) {
        // A count of 0 asks for the total alone. In a Browse request a count of 0 means all
        // children, so one child is fetched and dropped, and `out` stays empty.
        DidlObjectList one;
        browseChildren(*m_Cd, m_ContainerId, 0, 1, one, total, &m_Budget);
    } else {
        browseChildren(*m_Cd, m_ContainerId, start, count, out, total, &m_Budget);
    }
    log("   %u/%u matches\n", static_cast<uint32_t>(out.size()), total);
}

void NetworkBrowser::browseRoot(uint32_t start, uint32_t count, DidlObjectList& out, uint32_t& total)
{
    DidlObjectList all;
    uint32_t reported = 0;
    // The whole window is fetched from 0 whatever `start` is, because positions on the stream side
    // count the kept children. With a folder, a video folder and another folder, the last one has
    // position 1 and the total is 2.
    browseChildren(*m_Cd, m_ContainerId, 0, ROOT_WINDOW, all, reported, &m_Budget);
    DidlObjectList kept;
    for (size_t n = 0; n < all.size(); ++n) {
        // take() removes the object and the next one moves into its slot, so n steps back to meet
        // the loop's ++n. At n 0 the unsigned value wraps and ++n brings it back to 0.
        if (!hasDottedPrefix(all[n].upnpClass, VIDEO_FOLDER_CLASS))
            kept.append(all.take(n--).release());
    }
    total = static_cast<uint32_t>(kept.size());
    kept.moveTo(out, start, count);
}

uint32_t NetworkBrowser::findIndex(TaskContext& context, const std::string& objectId, uint32_t hint, bool* found)
{
    log("findIndex('%s','%s',%u)\n", m_ContainerId.c_str(), objectId.c_str(), hint);
    uint32_t index = 0;
    bool isFound = false;
    if (atRoot()) {
        DidlObjectList root;
        uint32_t total = 0;
        // Goes through browse so that the position is in the same numbering a listing of the root
        // shows, video folders left out where browse leaves them out. The hint plays no part here.
        browse(context, 0, ROOT_WINDOW, root, total);
        for (size_t n = 0; n < root.size(); ++n) {
            if (root[n].id == objectId) {
                index = static_cast<uint32_t>(n);
                isFound = true;
                break;
            }
        }
    } else if (m_Cd != nullptr) {
        index = findChildIndex(*m_Cd, m_ContainerId, objectId, hint, &m_Budget, &isFound);
    }
    if (found != nullptr)
        *found = isFound;
    log("   index %u\n", index);
    return index;
}

void NetworkBrowser::completePath(TaskContext& context, ContentDirectory* cd, BrowserPath& path)
{
    std::string parentId = "0";
    for (size_t n = 0; n < path.size(); ++n) {
        PathItem& item = path[n];
        // The id comes first, since both the index search and the next level's parentId need it.
        // For a path known as index 3, then index 5, child 3 of "0" is fetched and its id becomes
        // the container in which child 5 is looked up. An item with neither id nor index fails the
        // assertion.
        if ((item.m_Availability & BrowserPath::HaveId) == 0) {
            QRN_ASSERT_FATAL((item.m_Availability & BrowserPath::HaveIndex) != 0);
            setContainer(context, cd, parentId);
            DidlObjectList one;
            uint32_t total = 0;
            browse(context, item.index, 1, one, total);
            // The index lies past the end of the folder, or the server delivered nothing for it.
            if (one.empty())
                throw Fault(Fault::ARGUMENT_VALUE_INVALID);
            const PathItem found = itemOf(one[0], item.index);
            item.id = found.id;
            item.title = found.title;
            item.type = found.type;
            item.m_Availability |= BrowserPath::HaveId | BrowserPath::HaveTitle | BrowserPath::HaveType;
        }
        if ((item.m_Availability & BrowserPath::HaveIndex) == 0) {
            QRN_ASSERT_FATAL((item.m_Availability & BrowserPath::HaveId) != 0);
            setContainer(context, cd, parentId);
            item.index = findIndex(context, item.id, item.index);
            item.m_Availability |= BrowserPath::HaveIndex;
        }
        parentId = item.id;
    }
}

// A server may leave parentID out (taken as the root) or send a cycle or
// a chain deeper than a path holds: the walk ends either way.
void NetworkBrowser::completePath(TaskContext& context, ContentDirectory* cd, BrowserPath& path,
                                  const std::string& objectId)
{
    log("completePath('%s')\n", objectId.c_str());
    path.clear();
    std::set<std::string> seen;
    std::string id = objectId;
    // Climbs from the object towards the root, one metadata request and one position search per
    // level. Asking for "0" itself gives an empty path.
    while (id != "0" && !id.empty()) {
        if (!seen.insert(id).second || path.size() >= BrowserPath::MAX_ITEMS)
            throw Fault(Fault::ARGUMENT_VALUE_INVALID);
        if (cd == nullptr)
            throw Fault(Fault::ARGUMENT_VALUE_INVALID);
        DidlObject object;
        std::string parentId;
        browseMetadata(*cd, id, object, &parentId, &m_Budget);
        PathItem item = itemOf(object, 0);
        // Keeps the id that was asked for, even if the server's answer names the object
        // differently; findIndex looks for the same one.
        item.id = id;
        setContainer(context, cd, parentId.empty() ? std::string("0") : parentId);
        item.index = findIndex(context, id, 0);
        path.append(item);
        id = parentId;
    }
    // The climb appended the object first and its topmost folder last, while a path runs from the
    // root down.
    path.reverse();
}

// `skip` counts audio items alone and is carried from window to window: with 2, the first two are
// passed over and the third is taken. A hit removes the object from the window and shifts those
// behind it, so the caller must stop going through that window.
bool NetworkBrowser::takeAudioItem(DidlObjectList& window, size_t n, uint32_t& skip,
                                   std::unique_ptr<DidlObject>& found)
{
    if (!hasDottedPrefix(window[n].upnpClass, AUDIO_ITEM_CLASS))
        return false;
    if (skip > 0) {
        --skip;
        return false;
    }
    found = window.take(n);
    return true;
}

// Windows of WINDOW children from `start` on while below the total; a
// window without objects ends the walk.
bool NetworkBrowser::walkForward(TaskContext& context, uint32_t start, uint32_t& total, const WindowVisitor& visit)
{
    // 64 bits wide, so that adding WINDOW near the top of the 32-bit range cannot wrap to a small
    // start and begin again.
    uint64_t windowStart = start;
    // The total is unknown until the first answer, so one window is read in any case. From 0 with
    // a total of 45 the windows start at 0, 20 and 40.
    do {
        DidlObjectList window;
        browse(context, static_cast<uint32_t>(windowStart), WINDOW, window, total);
        if (window.empty())
            return false;
        if (visit(window, static_cast<uint32_t>(windowStart)))
            return true;
        windowStart += WINDOW;
    } while (windowStart < total);
    return false;
}

// Windows of up to WINDOW children ending at `before`, down to position 0.
bool NetworkBrowser::walkBackward(TaskContext& context, uint32_t before, const WindowVisitor& visit)
{
    while (before > 0) {
        // The child at `before` itself is left out. From 45 the windows cover 25 to 44, 5 to 24
        // and 0 to 4; the last is shortened so that no child is visited twice.
        const uint32_t windowStart = before > WINDOW ? before - WINDOW : 0;
        DidlObjectList window;
        uint32_t total = 0;
        browse(context, windowStart, before - windowStart, window, total);
        if (window.empty())
            return false;
        if (visit(window, windowStart))
            return true;
        before = windowStart;
    }
    return false;
}

// When nothing is found, `skip` holds what is left of it, so a caller can carry on counting in the
// next folder.
bool NetworkBrowser::findAudioItem(TaskContext& context, uint32_t start, uint32_t& skip, uint32_t& index,
                                   uint32_t& total, std::unique_ptr<DidlObject>& found)
{
    return walkForward(context, start, total, [&](DidlObjectList& window, uint32_t windowStart) {
        for (size_t n = 0; n < window.size(); ++n) {
            if (takeAudioItem(window, n, skip, found)) {
                // Position in the container, not in the window: the third child of the window at
                // 40 is 42.
                index = windowStart + static_cast<uint32_t>(n);
                return true;
            }
        }
        return false;
    });
}

bool NetworkBrowser::lastAudioItemIn(DidlObjectList& window, uint32_t windowStart, uint32_t& skip, uint32_t& index,
                                     std::unique_ptr<DidlObject>& found)
{
    for (size_t n = window.size(); n-- > 0;) {
        if (takeAudioItem(window, n, skip, found)) {
            index = windowStart + static_cast<uint32_t>(n);
            return true;
        }
    }
    return false;
}

bool NetworkBrowser::findAudioItemBackwards(TaskContext& context, uint32_t before, uint32_t& skip, uint32_t& index,
                                            uint32_t& total, std::unique_ptr<DidlObject>& found)
{
    // The first window tells the total and, for a container of up to 20 children, already holds
    // the answer. With 50 children the walk then starts with 30 to 49. `total` is set in this case
    // only; a nonzero `before` leaves it unchanged.
    if (before == 0) {
        DidlObjectList first;
        browse(context, 0, WINDOW, first, total);
        if (total <= WINDOW)
            return lastAudioItemIn(first, 0, skip, index, found);
        before = total;
    }
    return walkBackward(context, before, [&](DidlObjectList& window, uint32_t windowStart) {
        return lastAudioItemIn(window, windowStart, skip, index, found);
    });
}

bool NetworkBrowser::findContainerForward(TaskContext& context, uint32_t from, PathItem& found)
{
    uint32_t total = 0;
    return walkForward(context, from, total, [&](DidlObjectList& window, uint32_t windowStart) {
        for (size_t n = 0; n < window.size(); ++n) {
            if (hasDottedPrefix(window[n].upnpClass, CONTAINER_CLASS)) {
                found = itemOf(window[n], windowStart + static_cast<uint32_t>(n));
                return true;
            }
        }
        return false;
    });
}

bool NetworkBrowser::lastContainerIn(const DidlObjectList& window, uint32_t windowStart, PathItem& found)
{
    for (size_t n = window.size(); n-- > 0;) {
        if (hasDottedPrefix(window[n].upnpClass, CONTAINER_CLASS)) {
            found = itemOf(window[n], windowStart + static_cast<uint32_t>(n));
            return true;
        }
    }
    return false;
}

bool NetworkBrowser::findContainerBackward(TaskContext& context, uint32_t before, PathItem& found)
{
    return walkBackward(context, before, [&](DidlObjectList& window, uint32_t windowStart) {
        return lastContainerIn(window, windowStart, found);
    });
}

bool NetworkBrowser::nextContainer(TaskContext& context, ContentDirectory* cd, BrowserPath& path, uint32_t minDepth)
{
    PathItem found;
    // Goes on in depth-first order: the first subfolder if there is one, else the next sibling,
    // else the next sibling of the nearest parent that has one. A path at its full length is not
    // extended, so a folder that contains itself cannot lead the walk down for ever.
    if (path.size() < BrowserPath::MAX_ITEMS) {
        setContainer(context, cd, path.getCurrentContainerId());
        if (findContainerForward(context, 0, found)) {
            path.append(found);
            return true;
        }
    }
    for (;;) {
        // The first minDepth items are the walk's fixed top and are not removed. On false the
        // folders below them are gone from the path, so a caller that needs its old place must
        // keep a copy.
        if (path.size() <= minDepth)
            return false;
        const uint32_t index = path.back().index;
        path.removeLast();
        setContainer(context, cd, path.getCurrentContainerId());
        // The indexes in the path must be real positions, as the search resumes right behind them:
        // a folder at 2 continues at 3. The test keeps index + 1 from wrapping to 0, which would
        // list the parent from its start again.
        if (index < UINT32_MAX && findContainerForward(context, index + 1, found)) {
            path.append(found);
            return true;
        }
    }
}

bool NetworkBrowser::previousContainer(TaskContext& context, ContentDirectory* cd, BrowserPath& path,
                                       uint32_t minDepth)
{
    if (path.size() <= minDepth)
        return false;
    const uint32_t index = path.back().index;
    path.removeLast();
    setContainer(context, cd, path.getCurrentContainerId());
    PathItem found;
    // Mirrors nextContainer: what comes before a folder is the deepest last folder beneath its
    // previous sibling. Without such a sibling it is the parent, which the shortened path already
    // names, hence true in both cases; with a minDepth of 0 that path may be empty, meaning the
    // root.
    if (findContainerBackward(context, index, found)) {
        path.append(found);
        descendToLastContainer(context, cd, path);
    }
    return true;
}

void NetworkBrowser::descendToLastContainer(TaskContext& context, ContentDirectory* cd, BrowserPath& path)
{
    while (path.size() < BrowserPath::MAX_ITEMS) {
        setContainer(context, cd, path.getCurrentContainerId());
        DidlObjectList first;
        uint32_t total = 0;
        browse(context, 0, WINDOW, first, total);
        PathItem found;
        // In a small container the window just read is searched from its end without another
        // request; in a larger one it served only to learn the total. The descent ends at a folder
        // without subfolders or at the path's full length.
        const bool any = total > WINDOW ? findContainerBackward(context, total, found)
                                        : lastContainerIn(first, 0, found);
        if (!any)
            return;
        path.append(found);
    }
}

}}}}
