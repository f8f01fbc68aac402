/*
 * Lets the HMI browse one medium at a time, through its folders or its database, and answers with
 * folders, list windows, picked entries and selection checks. A medium is set first; a mode or
 * folder change then creates m_Browser, which does the actual reading. When the browser has to
 * wait for the device, the step sets its bit in m_Waiting and returns. handleDeviceMessage later
 * runs the same step again, so each one keeps its progress in members and must be repeatable.
 * Losing the medium ends the open requests with asynchronous errors.
 */
#include "app/media/app/MediaBrowserImpl.h"

#include <algorithm>

#include "app/hmi/dsi/base/DSIListener.h"
#include "app/hmi/dsi/media/MediaPackage.h"
#include "app/media/app/BrowserUtil.h"
#include "app/media/app/DbCategoryBrowser.h"
#include "app/media/app/DbRootBrowser.h"
#include "app/media/app/DbTrackBrowser.h"
#include "app/media/app/EntryDetailHandler.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/PhysicalBrowser.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace dsi = qrn::halden2::hmi::dsi;
using qrn::common::system::MutexGuard;

namespace {

const int32_t ERROR_LATE = 8303;
// These numbers tell the HMI which request an asynchronous error belongs to.
const int32_t METHOD_ADD_SELECTION = 1001;
const int32_t METHOD_REQUEST_LIST = 1008;
const int32_t METHOD_REQUEST_PICK_LIST = 1009;
const int32_t STATE_VALID = 1;
const int32_t STATE_INVALID = 2;
// Results of Browser::checkEntry that processSelection tells apart; any other value means the
// entry cannot be selected.
const int32_t CHECK_ACCEPTED = 0;
const int32_t CHECK_BUSY = 2;

const char* const TEXT_NO_BROWSER = "we don't have a browser";
const char* const TEXT_NO_LIST = "responseList couldn't be created";
const char* const TEXT_LOST = "browser lost";

unsigned long long hex(int64_t value) { return static_cast<unsigned long long>(value); }

// The type and id of entry i of a path; type -1 and id 0 when it is missing.
int32_t typeAt(const ListEntryList& path, size_t i)
{
    // The path itself must not be null. Callers make sure of that, here and in idAt, by checking
    // the pointer or the length first.
    return i < path->size() && (*path)[i] ? (*path)[i]->type : -1;
}
int64_t idAt(const ListEntryList& path, size_t i)
{
    return i < path->size() && (*path)[i] ? (*path)[i]->entryId : 0;
}

}

MediaBrowserImpl::MediaBrowserImpl(MediaApplication* application, int32_t instance, int32_t target, int32_t detail)
    : DSIMediaBrowser(instance), BrowserHandler(target), Loggable("qrn.media.DSI.browser", 5), m_Listener(instance),
      m_Application(application), m_DetailMode(detail), m_ContentFilter(0), m_RecurseSubdirectories(false),
      m_BrowseMode(false), m_SelectionRecurse(false), m_Selection(NoSelection), m_SelectionType(0),
      m_SelectionId(0), m_Waiting(0), m_RefreshOnly(false), m_ListSize(0), m_ListById(false), m_ListId(0),
      m_ListIndex(0), m_ListCount(0), m_DetailHandler(nullptr), m_PickChunkPending(false)
{
    // The target instance is the slot that the browsers are created with through getTarget; the
    // instance id is what the HMI addresses.
    log("Browser(%d): using target instance %d", instance, target);
    registerWithProxy();
}

MediaBrowserImpl::~MediaBrowserImpl() { unregisterFromProxy(); }

// Gives null when the browsed device has no connection, so callers test the result before they
// build a browser on it.
DeviceConnection* MediaBrowserImpl::browseConnection()
{
    return m_Application->getDeviceConnection(m_BrowseMedium.m_DeviceId);
}

// ---- requests -------------------------------------------------------------

void MediaBrowserImpl::enableRecurseSubdirectories(bool enable)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).enableRecurseSubdirectories(%d)", getInstanceId(), enable ? 1 : 0);
    m_RecurseSubdirectories = enable;
}

// Records which entry is wanted and lets processSelection check it with the browser. The answer
// comes from sendSelectionResult, at once or after a device message.
void MediaBrowserImpl::addSelection(bool select, int32_t mode, int64_t entryId, int32_t entryType, bool flag)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).addSelection(%d,%d,$%llx,%s,%d)", getInstanceId(), select ? 1 : 0, mode, hex(entryId),
        listEntryTypeName(entryType), flag ? 1 : 0);
    if (!m_Browser || !m_BrowseFolder) {
        log("  ERR: no browser");
        MediaApplication::throwNotSupported();
    }
    if (!select) {
        log("  NoSelection");
        m_Selection = NoSelection;
        // Must come before the result is sent, because sendSelectionResult stays silent while this
        // bit is set.
        clearWaiting(WaitSelection);
        sendSelectionResult();
        return;
    }
    // Mode 1 selects the folder being browsed, so the last entry of its path replaces the type and
    // id passed in. Mode 0 uses them as given.
    if (mode == 1) {
        if (m_BrowseFolder->empty()) {
            log("  ERR: no directory");
            MediaApplication::throwNotSupported();
        }
        log("  ThisDirectory");
        entryType = typeAt(m_BrowseFolder, m_BrowseFolder->size() - 1);
        entryId = idAt(m_BrowseFolder, m_BrowseFolder->size() - 1);
    } else if (mode == 0) {
        log("  SingleDirectory");
    } else {
        log("  ERR: bad args");
        MediaApplication::throwNotSupported();
    }
    m_Selection = UnverifiedSelection;
    m_SelectionType = entryType;
    m_SelectionId = entryId;
    // Copied at the time of the request: the check may be repeated later, when the HMI has already
    // switched the setting for its next selection.
    m_SelectionRecurse = m_RecurseSubdirectories;
    processSelection();
}

// Only one selection is held, so undoing the last one leaves none, just as resetSelection does.
void MediaBrowserImpl::undoLastSelection()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).undoLastSelection", getInstanceId());
    m_Selection = NoSelection;
    clearWaiting(WaitSelection);
    sendSelectionResult();
}

void MediaBrowserImpl::resetSelection()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).resetSelection", getInstanceId());
    m_Selection = NoSelection;
    clearWaiting(WaitSelection);
    sendSelectionResult();
}

void MediaBrowserImpl::setContentFilter(int32_t filter)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).setContentFilter(%d)", getInstanceId(), filter);
    m_ContentFilter = filter;
    sendContentFilter();
}

void MediaBrowserImpl::setBrowseMode(int32_t mode)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).setBrowseMode(%d)", getInstanceId(), mode);
    // Only 1 turns on database browsing; every other number means browsing the folders.
    applyBrowseMode(mode == 1);
}

void MediaBrowserImpl::setBrowseMedia(int64_t deviceId, int64_t mediumId)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).setBrowseMedia($%llx,$%llx)", getInstanceId(), hex(deviceId), hex(mediumId));
    MediumKey key;
    // The medium id contains the device, and both must agree. The test comes before any change, so
    // a refused call leaves the current medium and browser as they were.
    if (!key.fromId(mediumId) || static_cast<int64_t>(key.m_DeviceId) != deviceId) {
        log("  invalid");
        MediaApplication::throwNotSupported();
    }
    // Waiting requests are dropped unanswered: their medium is no longer browsed.
    m_Waiting = 0;
    m_PickChunkPending = false;
    m_BrowseMedium = key;
    m_BrowseFolder.reset();
    m_Browser.reset();
    m_Selection = NoSelection;
    // With folder and browser gone, these two report an invalid folder and size. A browser is
    // created only by the next setBrowseMode or changeFolder.
    sendBrowseFolder();
    sendListSize();
    sendBrowseMedia();
}

void MediaBrowserImpl::changeFolder(const dsi::media::ListEntryList& path)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).changeFolder", getInstanceId());
    DeviceConnection* connection = browseConnection();
    if (!connection || !path) {
        MediaApplication::throwNotSupported();
    }
    // Only folder browsing has this limit. Database paths are judged by createDatabaseBrowser,
    // which handles at most five entries.
    if (!m_BrowseMode && path->size() > static_cast<size_t>(PhysicalBrowser::MAX_PATH_IDS)) {
        // The task's folder command holds no more ids; a cut path would open another folder.
        log("  ERR: path of %u entries too long", static_cast<unsigned>(path->size()));
        MediaApplication::throwNotSupported();
    }
    // A list still waiting belongs to the folder about to be left, so it is answered with the
    // entries already read. m_ListIndex has moved on by one for each: a request from 10 with 5
    // entries read stands at 15, and 15 - 5 gives back the start.
    if (isWaiting(WaitList) && m_ListResult) {
        const int32_t n = static_cast<int32_t>(m_ListResult->size());
        log("  HMI <- responseList(%d, %d)... cleared before changeFolder is executed", n, m_ListIndex - n);
        m_Listener.responseList(m_ListResult, m_ListIndex - n);
        clearWaiting(WaitList);
        m_ListResult.reset();
    }
    dumpList(path);
    createBrowser(path, connection);
    // The HMI asked for this folder, so processChangeFolder has to send it and not just the new
    // size.
    m_RefreshOnly = false;
    processChangeFolder();
}

void MediaBrowserImpl::requestList(int64_t entryId, int32_t entryType, int32_t start, int32_t count)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).requestList($%llx,%s,%d,%d)", getInstanceId(), hex(entryId),
        listEntryTypeName(entryType), start, count);
    if (!browseConnection()) {
        MediaApplication::throwNotSupported();
    }
    // A new request takes the place of one still waiting, whose collected entries are dropped.
    m_ListResult.reset(new std::vector<ListEntryPtr>);
    m_ListIndex = start;
    m_ListCount = count;
    m_ListId = entryId;
    // A non-zero id asks for a window around that entry, and processList then works out the start
    // itself.
    m_ListById = entryId != 0;
    if (!processList()) {
        log("   ERR: requestList - we don't have a browser");
        m_ListResult.reset();
        sendAsyncError(TEXT_NO_BROWSER, METHOD_REQUEST_LIST);
    }
}

void MediaBrowserImpl::requestPickList(const dsi::media::EntryIdList& entryIds)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Browser(%d).requestPickList([%u])", getInstanceId(),
        static_cast<unsigned>(entryIds ? entryIds->size() : 0));
    if (!browseConnection()) {
        MediaApplication::throwNotSupported();
    }
    m_PickListResult.reset(new std::vector<ListEntryPtr>);
    // A missing id list counts as an empty one, which ends in an empty answer and not in an error
    // when there is a browser with a folder.
    m_PickListIds = entryIds ? *entryIds : std::vector<int64_t>();
    // A chunk awaited by an earlier request must not hold up the new ids.
    m_PickChunkPending = false;
    if (!processPickList()) {
        log("   ERR: requestPickList - we don't have a browser");
        m_PickListResult.reset();
        sendAsyncError(TEXT_NO_BROWSER, METHOD_REQUEST_PICK_LIST);
    }
}

// Generates a method that logs and then refuses. The text has to be a string literal, since it is
// joined to the format at compile time.
#define QRN_UNSUPPORTED(call, text)                                                                                    \
    void MediaBrowserImpl::call                                                                                        \
    {                                                                                                                  \
        MutexGuard guard(m_Application->getMutex());                                                                  \
        log("HMI -> Browser(%d)." text, getInstanceId());                                                             \
        MediaApplication::throwUnsupportedFunction();                                                                  \
    }

// The parameter list is part of the first macro argument; its commas do not split the arguments
// because they stand inside parentheses. The parameters have no names, as the body uses none.
QRN_UNSUPPORTED(activateSearchSpeller(), "activateSearchSpeller")
QRN_UNSUPPORTED(deactivateSearchSpeller(), "deactivateSearchSpeller")
QRN_UNSUPPORTED(requestSearchList(int64_t, int32_t, int32_t), "requestSearchList")
QRN_UNSUPPORTED(setSearchString(const dsi::media::Text&), "setSearchString")
QRN_UNSUPPORTED(resetSearchString(), "resetSearchString")
QRN_UNSUPPORTED(selectSearchResult(int64_t), "selectSearchResult")
QRN_UNSUPPORTED(setSearchCriteria(int32_t), "setSearchCriteria")
QRN_UNSUPPORTED(requestSearchListExt(int64_t, int32_t, int32_t), "requestSearchListExt")
QRN_UNSUPPORTED(requestFullyQualifiedName(int64_t), "requestFullyQualifiedName")

#undef QRN_UNSUPPORTED

#define QRN_REFRESH(call, text, action)                                                                                \
    void MediaBrowserImpl::call()                                                                                      \
    {                                                                                                                  \
        MutexGuard guard(m_Application->getMutex());                                                                  \
        log("HMI -> Browser(%d)." text, getInstanceId());                                                             \
        action;                                                                                                        \
    }

QRN_REFRESH(updateBrowseMode, "updateBrowseMode", sendBrowseMode())
QRN_REFRESH(updateContentFilter, "updateContentFilter", sendContentFilter())
QRN_REFRESH(updateBrowseMedia, "updateBrowseMedia", sendBrowseMedia())
QRN_REFRESH(updateBrowseFolder, "updateBrowseFolder", sendBrowseFolder())
QRN_REFRESH(updateListSize, "updateListSize", sendListSize())
// The index is sent after a folder change only; these are answered by nothing.
QRN_REFRESH(updateSearchSpellerState, "updateSearchSpellerState", (void)0)
QRN_REFRESH(updateSearchSize, "updateSearchSize", (void)0)
QRN_REFRESH(updateAlphabeticalIndex, "updateAlphabeticalIndex", (void)0)

#undef QRN_REFRESH

// ---- browsers and folders -------------------------------------------------

void MediaBrowserImpl::applyBrowseMode(bool database)
{
    // Both setBrowseMode and handleDatabaseChanged call this with the mutex already held, so the
    // mutex has to be recursive.
    MutexGuard guard(m_Application->getMutex());
    m_BrowseMode = database;
    sendBrowseMode();
    if (DeviceConnection* connection = browseConnection()) {
        // The empty path starts the new mode at its top; in database mode it leads to a
        // DbRootBrowser.
        createBrowser(ListEntryList(new std::vector<ListEntryPtr>), connection);
        m_RefreshOnly = false;
        processChangeFolder();
    } else {
        sendBrowseFolder();
        sendListSize();
    }
}

void MediaBrowserImpl::createBrowser(const ListEntryList& path, DeviceConnection* connection)
{
    if (!m_BrowseMode) {
        m_Browser.reset(new PhysicalBrowser(path, connection, getTarget(), m_BrowseMedium.m_MediumIndex));
        return;
    }
    // Ends the old browser before the new one is built. With the second reset alone, both would
    // exist for a moment, since its argument is evaluated first.
    m_Browser.reset();
    m_Browser.reset(createDatabaseBrowser(path, connection));
}

// Picks a browser by path length and by the folder type in entry 1; entries 2 to 4 supply the ids
// chosen on the way down. The caller owns the returned object. A path of root, genre folder,
// genre, artist and album has n = 5 and gives the songs of that album by that artist in that
// genre.
Browser* MediaBrowserImpl::createDatabaseBrowser(const ListEntryList& path, DeviceConnection* connection)
{
    const size_t n = path ? path->size() : 0;
    const int32_t slot = getTarget();
    const int32_t part = m_BrowseMedium.m_MediumIndex;
    // Only the low two bits are used, and only browsers that list albums receive them; the other
    // categories get 0.
    const int32_t detail = m_DetailMode & 3;
    // Covers a null path too, so the code below may use path freely.
    if (n <= 1) {
        return new DbRootBrowser(connection, part);
    }
    const int32_t type = typeAt(path, 1);
    // Entries beyond the end give 0, and the branches below accept only ids above 0, so a missing
    // or empty entry ends at the fallback.
    const int64_t e1 = idAt(path, 2), e2 = idAt(path, 3), e3 = idAt(path, 4);
    if (n == 2) {
        switch (type) {
        case ListEntry::PLAYLIST_FOLDER: return new DbCategoryBrowser(connection, slot, part, dl_AllPlaylists, 0, 0, 0, 0);
        case ListEntry::ARTIST_FOLDER: return new DbCategoryBrowser(connection, slot, part, dl_AllArtists, 0, 0, 0, 0);
        case ListEntry::ALBUM_FOLDER:
            return new DbCategoryBrowser(connection, slot, part, dl_AllAlbums, 0, 0, 0, detail);
        case ListEntry::TITLE_FOLDER: return new DbTrackBrowser(connection, slot, part, dl_AllSongs, 0, 0, 0);
        case ListEntry::GENRE_FOLDER: return new DbCategoryBrowser(connection, slot, part, dl_AllGenres, 0, 0, 0, 0);
        default: break;
        }
    } else if (n == 3 && e1 > 0) {
        // One id chosen: playlists and albums lead straight to songs, while artists lead to their
        // albums and genres to their artists.
        switch (type) {
        case ListEntry::PLAYLIST_FOLDER:
            return new DbTrackBrowser(connection, slot, part, dl_PlaylistSongs, playlistFromEntryId(*this, e1), 0, 0);
        case ListEntry::ARTIST_FOLDER:
            return new DbCategoryBrowser(connection, slot, part, dl_ArtistAlbums, artistFromEntryId(*this, e1), 0, 0,
                                         detail);
        case ListEntry::ALBUM_FOLDER:
            return new DbTrackBrowser(connection, slot, part, dl_AlbumSongs, albumFromEntryId(*this, e1), 0, 0);
        case ListEntry::GENRE_FOLDER:
            return new DbCategoryBrowser(connection, slot, part, dl_GenreArtists, genreFromEntryId(*this, e1), 0, 0, 0);
        default: break;
        }
    } else if (n == 4 && e1 > 0 && e2 > 0) {
        // Two ids chosen: an artist's album gives songs, while a genre's artist still has the
        // album level ahead.
        if (type == ListEntry::ARTIST_FOLDER) {
            return new DbTrackBrowser(connection, slot, part, dl_ArtistAlbumSongs, artistFromEntryId(*this, e1),
                                      albumFromEntryId(*this, e2), 0);
        }
        if (type == ListEntry::GENRE_FOLDER) {
            return new DbCategoryBrowser(connection, slot, part, dl_GenreArtistAlbums, genreFromEntryId(*this, e1),
                                         artistFromEntryId(*this, e2), 0, detail);
        }
    } else if (n == 5 && type == ListEntry::GENRE_FOLDER && e1 > 0 && e2 > 0 && e3 > 0) {
        return new DbTrackBrowser(connection, slot, part, dl_GenreArtistAlbumSongs, genreFromEntryId(*this, e1),
                                  artistFromEntryId(*this, e2), albumFromEntryId(*this, e3));
    }
    // Reached for an unknown folder type, an id that is not positive, or more than five entries.
    // The HMI then lands at the database root instead of getting an error.
    log("  ERR: invalid path");
    return new DbRootBrowser(connection, part);
}

// Runs once for the request and again for each matching device message while the change is
// pending, until the browser returns a path or fails.
void MediaBrowserImpl::processChangeFolder()
{
    if (!m_Browser) {
        log("  ERR: check failed: m_Browser.get() != 0");
        return;
    }
    m_BrowseFolder = m_Browser->changePath();
    if (!m_BrowseFolder && m_Browser->outcome() == Browser::bo_Pending) {
        // While this bit is set, sendBrowseFolder and sendListSize send nothing, so the HMI sees
        // no half-finished folder. m_RefreshOnly keeps its value for the repeat.
        setWaiting(WaitChangeFolder);
        log("  chdir waiting");
        return;
    }
    // Has to be cleared before the sends below, which would otherwise be swallowed.
    clearWaiting(WaitChangeFolder);
    if (!m_BrowseFolder) {
        // No completion would come: the HMI learns that there is no folder.
        log("  chdir failed");
        m_RefreshOnly = false;
        sendBrowseFolder();
        sendListSize();
        return;
    }
    log("  chdir succeeded");
    // After a mere track list change the HMI already knows the folder, so only size and index are
    // sent.
    if (!m_RefreshOnly) {
        sendBrowseFolder();
    }
    // Also refreshes m_ListSize, against which processList cuts its windows.
    sendListSize();
    // Clears the former folder's index first, because the new one may have to be waited for or may
    // not exist.
    m_Listener.updateAlphabeticalIndex(CharacterInfoList(), STATE_VALID);
    processAlphabeticalIndex();
    m_RefreshOnly = false;
}

void MediaBrowserImpl::processAlphabeticalIndex()
{
    if (!m_Browser) {
        return;
    }
    CharacterInfoList index;
    // False means the answer is still to come. True with a null index means there is none, and the
    // cleared index sent before stands.
    if (!m_Browser->getAlphabeticalIndex(index)) {
        log("  index waits");
        setWaiting(WaitIndex);
        return;
    }
    if (index) {
        log("  updateAlphabeticalIndex %d entries", static_cast<int>(index->size()));
        m_Listener.updateAlphabeticalIndex(index, STATE_VALID);
    } else {
        log("  updateAlphabeticalIndex n/a");
    }
    clearWaiting(WaitIndex);
}

// ---- lists ----------------------------------------------------------------

bool MediaBrowserImpl::processList()
{
    if (!m_Browser) {
        // False is returned only when there is no browser, and the caller then sends the error.
        // Every other outcome is dealt with here.
        return false;
    }
    if (!m_ListResult) {
        log("  ERR: check failed: m_ListResult.get() != 0");
        return true;
    }
    if (m_ListById) {
        int32_t p = -1;
        // Pending leaves m_ListById set, so the next run looks the id up again. Once the id is
        // resolved the flag is cleared, and later runs go on from the window.
        if (!m_Browser->idToIndex(m_ListId, p) && m_Browser->outcome() == Browser::bo_Pending) {
            log("  (processList waiting for Id)");
            setWaiting(WaitList);
            return true;
        }
        if (p < 0 || p >= m_ListSize) {
            log("  tryGetIndexForId failed with %d", p);
            // An id that is not in the list leaves an empty window, which finishList turns into an
            // asynchronous error.
            m_ListIndex = 0;
            m_ListCount = 0;
        } else {
            centredWindow(p, m_ListCount, m_ListSize, m_ListIndex, m_ListCount);
        }
        m_ListById = false;
    }
    // The window is cut to the list, and again on each repeat as the size may have changed. With
    // 100 entries, a start of 95 and a count of 20 become 95 and 5.
    m_ListIndex = std::min(std::max(m_ListIndex, 0), m_ListSize);
    m_ListCount = std::max(m_ListCount, 0);
    // Added in 64 bits, since a very large count from the HMI could overflow a 32-bit sum.
    if (static_cast<int64_t>(m_ListIndex) + m_ListCount > m_ListSize) {
        m_ListCount = m_ListSize - m_ListIndex;
    }
    while (m_ListCount > 0) {
        ListEntryPtr entry = m_Browser->tryGetListItem(m_ListIndex);
        if (!entry) {
            if (m_Browser->outcome() == Browser::bo_Pending) {
                log("  (processList waiting)");
                // The entries read so far stay in m_ListResult, and index and count already point
                // to the rest, so the repeat goes on here.
                setWaiting(WaitList);
                return true;
            }
            // No completion would come: the window is answered with what came.
            log("  no entry at %d", m_ListIndex);
            break;
        }
        m_ListResult->push_back(entry);
        ++m_ListIndex;
        --m_ListCount;
    }
    finishList();
    return true;
}

// Start and length are worked out from what was collected: after 5 entries from 95 the index is
// 100, and 100 - 5 reports 95. Needs m_ListResult, which processList has checked.
void MediaBrowserImpl::finishList()
{
    const int32_t n = static_cast<int32_t>(m_ListResult->size());
    if (n > 0) {
        log("  HMI <- responseList(%d, %d)", n, m_ListIndex - n);
        m_Listener.responseList(m_ListResult, m_ListIndex - n);
    } else {
        // An empty result, as in an empty folder, is answered with an error and not with an empty
        // list.
        log("   ERR: empty responseList, asyncEception");
        sendAsyncError(TEXT_NO_LIST, METHOD_REQUEST_LIST);
    }
    clearWaiting(WaitList);
    m_ListResult.reset();
}

bool MediaBrowserImpl::processPickList()
{
    if (!m_Browser || !m_BrowseFolder || !m_PickListResult) {
        return false;
    }
    while (!m_PickListIds.empty() && !m_PickChunkPending) {
        // The ids are asked for in pieces of at most PICK_CHUNK, the last one holding the
        // remainder. They stay queued until the piece is answered, so the same piece can be asked
        // for again.
        const size_t n = std::min(m_PickListIds.size(), PICK_CHUNK);
        const std::vector<int64_t> chunk(m_PickListIds.begin(), m_PickListIds.begin() + n);
        ListEntryList answer = m_Browser->getPickList(chunk);
        if (!answer) {
            // Asked again once the task's completion for the slot came.
            m_PickChunkPending = true;
            break;
        }
        for (const ListEntryPtr& entry : *answer) {
            // Entries without an id are left out, so the answer can be shorter than the list of
            // ids asked for.
            if (!entry || entry->entryId == 0) {
                continue;
            }
            // Audio entries go out with album and artist emptied, whatever the browser filled in;
            // both share one empty string.
            if (entry->type == ListEntry::AUDIO && entry->details) {
                TextPtr empty(new std::string);
                entry->details->album = empty;
                entry->details->artist = empty;
            }
            m_PickListResult->push_back(entry);
        }
        // An answered chunk retires all its ids: those it lacks would be asked for without end.
        m_PickListIds.erase(m_PickListIds.begin(), m_PickListIds.begin() + n);
    }
    bool complete = true;
    // The handler is optional. It is given everything collected so far on each run, so the same
    // entries can come to it more than once.
    if (m_DetailHandler) {
        log("  using DetailNameBrowser");
        complete = m_DetailHandler->processDetailNameList(m_BrowseMedium.m_DeviceId, m_BrowseMedium.m_MediumIndex,
                                                          m_PickListResult);
    }
    // Both the ids and the handler's details must be finished, because the HMI gets one answer for
    // the whole request. Otherwise a message of kind 53 starts the next run.
    if (m_PickListIds.empty() && complete) {
        log("  Detail %u entries", static_cast<unsigned>(m_PickListResult->size()));
        m_Listener.responsePickList(m_PickListResult);
        clearWaiting(WaitPickList);
        m_PickListResult.reset();
    } else {
        log("  detail waits");
        setWaiting(WaitPickList);
    }
    return true;
}

// ---- selection ------------------------------------------------------------

void MediaBrowserImpl::processSelection()
{
    // While a check is pending the selection stays unverified, which is what lets this run again.
    // A selection cancelled in the meantime stops here.
    if (m_Selection != UnverifiedSelection || !m_Browser) {
        log("  ERR: check failed: m_Selection == UnverifiedSelection");
        return;
    }
    const int32_t result = m_Browser->checkEntry(m_SelectionType, m_SelectionId, m_SelectionRecurse);
    if (result == CHECK_ACCEPTED) {
        clearWaiting(WaitSelection);
        m_Selection = m_SelectionRecurse ? VerifiedRecursiveSelection : VerifiedSelection;
        sendSelectionResult();
    } else if (result == CHECK_BUSY && m_Browser->outcome() == Browser::bo_Pending) {
        log("  selection waits");
        setWaiting(WaitSelection);
    } else {
        // Also the end for a busy answer with nothing pending, since no message would come to
        // repeat the check.
        m_Selection = EmptySelection;
        clearWaiting(WaitSelection);
        sendSelectionResult();
    }
}

bool MediaBrowserImpl::configureDevicePlaybackRange()
{
    MutexGuard guard(m_Application->getMutex());
    if (!m_Browser || !m_BrowseFolder) {
        log("  ERR: no browser");
        return false;
    }
    // The range comes from the browser, whatever state the selection is in; the caller gets the
    // browser's result.
    return m_Browser->setRange();
}

// ---- device messages ------------------------------------------------------

void MediaBrowserImpl::handleDeviceMessage(int32_t deviceId, int32_t kind)
{
    BrowserHandler::handleDeviceMessage(deviceId, kind);
    // Kinds outside these two ranges are left to the base class, which has already seen every
    // message.
    const bool listed = (kind >= 30 && kind <= 37) || (kind >= 51 && kind <= 53);
    if (!listed) {
        return;
    }
    // Compares the device only, not the medium index, so a message about another medium on the
    // same device passes.
    if (deviceId != m_BrowseMedium.m_DeviceId) {
        log("  ERR: not browsing medium");
        return;
    }
    switch (kind) {
    case 30:
    case 34:
        // The bit is not cleared here as in the other cases, since processChangeFolder clears it
        // itself once the change has succeeded or failed.
        if (isWaiting(WaitChangeFolder)) {
            processChangeFolder();
        }
        break;
    case 31:
        if (isWaiting(WaitSelection)) {
            // Cleared before the repeat, so that processSelection can set it again if the browser
            // is still busy.
            clearWaiting(WaitSelection);
            processSelection();
        }
        break;
    case 51:
    case 52:
        if (isWaiting(WaitIndex)) {
            clearWaiting(WaitIndex);
            processAlphabeticalIndex();
        }
        break;
    case 53:
        if (isWaiting(WaitPickList)) {
            clearWaiting(WaitPickList);
            // Lets the loop ask once more for the chunk at the front of m_PickListIds, whose
            // answer should now be there.
            m_PickChunkPending = false;
            processPickList();
        }
        break;
    // Kinds 32, 33 and 35 to 37 arrive here and continue a waiting list.
    default:
        if (isWaiting(WaitList)) {
            clearWaiting(WaitList);
            if (!processList()) {
                log("   ERR: no browser, asyncEception");
                m_ListResult.reset();
                sendAsyncError(TEXT_NO_BROWSER, METHOD_REQUEST_LIST);
            }
        }
        break;
    }
}

void MediaBrowserImpl::handleBrowseFolderChanged()
{
    MutexGuard guard(m_Application->getMutex());
    BrowserHandler::handleBrowseFolderChanged();
    DeviceConnection* connection = browseConnection();
    if (!connection || !m_Browser) {
        return;
    }
    // The old browser is asked for the path before it is replaced. No path means that the folder
    // is gone, and with it the whole browse state.
    ListEntryList path = m_Browser->queryCurrentPath();
    if (!path) {
        log("  Browser(%d): lost browse folder", getInstanceId());
        resetBrowseState();
        return;
    }
    log("  Browser(%d): new browse folder", getInstanceId());
    dumpList(path);
    createBrowser(path, connection);
    // The folder changed without a request from the HMI, so it has to be sent along with the size.
    m_RefreshOnly = false;
    processChangeFolder();
}

void MediaBrowserImpl::handleBrowserLost(const MediumKey& medium)
{
    MutexGuard guard(m_Application->getMutex());
    BrowserHandler::handleBrowserLost(medium);
    // Device and medium index must both match; the loss of another medium does not disturb the
    // browsing.
    if (medium == m_BrowseMedium) {
        log("  Browser(%d): lost", getInstanceId());
        resetBrowseState();
    }
}

// Ends everything tied to the lost medium. Waiting list, pick list and selection requests each get
// an error. A pending folder change or index is simply dropped.
void MediaBrowserImpl::resetBrowseState()
{
    if (isWaiting(WaitList)) {
        sendAsyncError(TEXT_LOST, METHOD_REQUEST_LIST);
    }
    if (isWaiting(WaitPickList)) {
        sendAsyncError(TEXT_LOST, METHOD_REQUEST_PICK_LIST);
    }
    if (isWaiting(WaitSelection)) {
        sendAsyncError(TEXT_LOST, METHOD_ADD_SELECTION);
    }
    // Only after the tests above, which still need the bits to know whom to answer.
    m_Waiting = 0;
    m_PickChunkPending = false;
    m_ListResult.reset();
    m_PickListResult.reset();
    m_BrowseMedium = MediumKey();
    m_BrowseFolder.reset();
    m_Browser.reset();
    m_Selection = NoSelection;
}

void MediaBrowserImpl::handleTrackListChanged()
{
    MutexGuard guard(m_Application->getMutex());
    notifyCall("handleTrackListChanged");
    if (m_Browser) {
        // If a folder change is still pending, the HMI has not received that folder yet, so it
        // must be sent when the change completes. Otherwise size and index are enough.
        m_RefreshOnly = !isWaiting(WaitChangeFolder);
        processChangeFolder();
    }
}

void MediaBrowserImpl::handleDatabaseChanged(int32_t deviceId, uint8_t mediumIndex, bool available)
{
    MutexGuard guard(m_Application->getMutex());
    notifyCall("handleDatabaseChanged", deviceId, mediumIndex, available);
    // Only the loss of the database being browsed matters. Browsing then falls back to the
    // folders, starting at the top; a database that becomes available changes nothing.
    if (MediumKey(deviceId, mediumIndex) == m_BrowseMedium && m_BrowseMode && !available) {
        applyBrowseMode(false);
    }
}

// ---- answers to the HMI ---------------------------------------------------

void MediaBrowserImpl::sendBrowseMode() { m_Listener.updateBrowseMode(m_BrowseMode ? 1 : 0, STATE_VALID); }

void MediaBrowserImpl::sendContentFilter() { m_Listener.updateContentFilter(m_ContentFilter, STATE_VALID); }

void MediaBrowserImpl::sendBrowseMedia()
{
    const int64_t mediumId = m_BrowseMedium.toId();
    log("  HMI <- updateBrowseMedia mediaId=$%04X", static_cast<unsigned>(mediumId));
    m_Listener.updateBrowseMedia(m_BrowseMedium.m_DeviceId, mediumId, STATE_VALID);
}

void MediaBrowserImpl::sendBrowseFolder()
{
    // Nothing is lost by staying silent: processChangeFolder sends the folder once the change is
    // decided, which also serves a refresh asked for meanwhile.
    if (isWaiting(WaitChangeFolder)) {
        return;
    }
    if (m_BrowseFolder) {
        log("  HMI <- updateBrowseFolder");
        dumpList(m_BrowseFolder);
        m_Listener.updateBrowseFolder(m_BrowseFolder, STATE_VALID);
    } else {
        m_Listener.updateBrowseFolder(ListEntryList(), STATE_INVALID);
    }
}

void MediaBrowserImpl::sendListSize()
{
    if (isWaiting(WaitChangeFolder)) {
        return;
    }
    if (m_BrowseFolder && m_Browser) {
        // Stored as well as sent, so that processList works with the same size the HMI was told.
        m_ListSize = m_Browser->getListSize();
        log("  HMI <- updateListSize %d", m_ListSize);
        m_Listener.updateListSize(m_ListSize, 0, STATE_VALID);
    } else {
        // With size 0 every list window becomes empty.
        m_ListSize = 0;
        log("  HMI <- updateListSize invalid");
        m_Listener.updateListSize(0, 0, STATE_INVALID);
    }
}

// Reports a decided selection only. While the check is waiting, or the selection is still
// unverified, nothing is sent.
void MediaBrowserImpl::sendSelectionResult()
{
    if (isWaiting(WaitSelection)) {
        return;
    }
    switch (m_Selection) {
    case NoSelection:
    case EmptySelection:
        log(m_Selection == NoSelection ? "  HMI <- selectionResult(none)" : "  HMI <- selectionResult(empty)");
        // No selection and an empty one look the same to the HMI; only the log tells them apart. A
        // verified selection differs in the second and seventh arguments.
        m_Listener.selectionResult(0, 0, false, 0, 0, 1, 0, 1);
        break;
    case VerifiedSelection:
    case VerifiedRecursiveSelection:
        log("  HMI <- selectionResult(ok)");
        m_Listener.selectionResult(0, 2, false, 0, 0, 1, 1, 1);
        break;
    default: break;
    }
}

// Used where the outcome is sent as an event instead of thrown, often long after the request has
// returned; methodId ties the error to its request.
void MediaBrowserImpl::sendAsyncError(const char* text, int32_t methodId)
{
    dsi::base::DSIListener::sendAsyncException(dsi::media::DSI_MEDIA_BROWSER_LISTENER_EVENT,
                                               dsi::media::DSI_SERVICE_HASH, getInstanceId(), ERROR_LATE, text,
                                               methodId);
}

void MediaBrowserImpl::dumpList(const ListEntryList& list)
{
    if (!list) {
        return;
    }
    for (const ListEntryPtr& entry : *list) {
        // A null entry is logged as type 0 with id 0 instead of being skipped, so the log shows
        // the true length of the path.
        log("  (%s,$%llx)", listEntryTypeName(entry ? entry->type : 0), hex(entry ? entry->entryId : 0));
    }
}

}}}}
