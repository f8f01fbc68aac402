/*
 * Answers the HMI's file browser requests from a fixed pool of listings, addressed by a handle
 * that is the index in m_Instances. Requests that need a listing set a bit in `pending` and call
 * processPending, which lends at most one stale browser's reader to the worker at a time. The
 * result arrives in transmissionSignaled, which returns it to the browser, serves the waiting work
 * through m_Listener and starts the next read. m_Mutex guards the instances and m_BusyInstance on
 * both paths. startWorker must have run before a stale listing can be read.
 */
#include "app/media/filebrowser/FileBrowserImpl.h"

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/media/app/LanguageCode.h"
#include "app/picturestore/GenerationPrefix.h"
#include "common/utils/MountedMediaRoots.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using hmi::dsi::base::AsyncException;
using hmi::dsi::filebrowser::BrowsedFile;
using hmi::dsi::filebrowser::BrowsedFileSet;
using hmi::dsi::global::ResourceLocator;
using hmi::dsi::global::ResourceLocatorList;
using qrn::common::system::MutexGuard;
using qrn::common::types::SmartPtr;
using filebrowser::FileBrowser;

namespace {

// These two travel in an AsyncException thrown out of the request; the RESULT values below go to
// m_Listener as ordinary answers.
const int32_t ASYNC_ERROR_REFUSED = 8302;
const int32_t ASYNC_ERROR_UNSUPPORTED = 8305;
const int32_t RESULT_OK = 0;
const int32_t RESULT_FAILED = 1;

// Bits of the mask of getFileCountWithFileTypeFilter, evaluated in sendTypeCount. They can be
// combined.
const int32_t COUNT_ALL_FILES = 0x01;
const int32_t COUNT_FOLDERS = 0x02;
const int32_t COUNT_TYPE_FILE = 0x10;
const int32_t COUNT_TYPE_VCARD = 0x20;

// The window [first, first + count) cut to n entries; negative values count
// as very large, as the HMI's unsigned reading of them does.
void cutWindow(int32_t start, int32_t count, size_t n, size_t& first, size_t& length)
{
    // With n = 5, start 3 and count 10 give first 3 and length 2. Start -1 reads as 4294967295 and
    // gives first 5 and length 0; count -1 gives everything from first on. As first never exceeds
    // n, n - first cannot wrap.
    first = static_cast<uint32_t>(start) <= n ? static_cast<uint32_t>(start) : n;
    length = static_cast<uint32_t>(count) <= n - first ? static_cast<uint32_t>(count) : n - first;
}

// One component of a folder path as the HMI may name it.
bool isPlainName(const std::string& name)
{
    // Without a slash, "." or "..", a name can neither climb out of its folder nor add a level to
    // the path.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}

FileBrowserImpl::FileBrowserImpl()
    : DSIFileBrowser(0), Loggable("qrn.media.DSI.filebrowser"), m_Listener(0),
      m_Worker("qrn.halden2.media.FileBrowser.Worker", m_RequestQueue, m_ResultQueue)
{
    for (int32_t i = 0; i < INSTANCE_COUNT; ++i) {
        m_Instances.push_back(new BrowserInstance);
    }
    // Comes after the instances exist, because the request handlers index m_Instances without
    // checking that it is filled.
    registerWithProxy();
}

FileBrowserImpl::~FileBrowserImpl()
{
    // Requests are cut off first, then the result callback, so that neither finds an instance that
    // is being torn down.
    unregisterFromProxy();
    m_AsyncTransmission.cancel();
    m_AsyncTransmission.unregisterCallback();
    // Ends the worker after the read it may still run; its result is dropped
    // with the queue.
    if (m_Worker.isStarted()) {
        m_Worker.requestStop();
        m_Worker.join();
    }
    // Has to follow the join: the reader the worker may be running is a member of the FileBrowser
    // inside one of these instances.
    for (BrowserInstance* instance : m_Instances) {
        delete instance;
    }
}

// Does not return, so callers index m_Instances right after it without a return of their own.
void FileBrowserImpl::refuse() { throw AsyncException(ASYNC_ERROR_REFUSED, "dit geht so ned"); }

void FileBrowserImpl::refuseUnsupported()
{
    throw AsyncException(ASYNC_ERROR_UNSUPPORTED, "this function is too high for me");
}

// Joins mount point and folders with slashes: "/mnt/a" with "Music" and "Live" gives
// "/mnt/a/Music/Live". Null parts become placeholders so that any request can be logged;
// isBrowsablePath rejects such paths before their text is used as a folder.
std::string FileBrowserImpl::pathText(const PathPtr& path)
{
    if (!path) {
        return "<null>";
    }
    std::string text = path->mountPoint ? *path->mountPoint : "<nullMountpoint>";
    if (!path->folders) {
        return text + "<nullFolders>";
    }
    for (const auto& folder : *path->folders) {
        text += "/";
        text += folder ? *folder : "<nullFolder>";
    }
    return text;
}

// Checks the form first, then the place: all parts present, an absolute mount point, plain names
// throughout, and finally whether the joined path lies on a mounted medium. The answer holds for
// the moment of the call, which is why the window senders ask again.
bool FileBrowserImpl::isBrowsablePath(const PathPtr& path)
{
    if (!path || !path->mountPoint || !path->folders) {
        return false;
    }
    const std::string& mount = *path->mountPoint;
    if (mount.empty() || mount[0] != '/') {
        return false;
    }
    // The root alone has no components; the loop would find an empty one and refuse it.
    if (mount != "/") {
        size_t at = 1;
        // The comparison includes the size so that a trailing slash is noticed: for "/a/" the
        // second round starts at 3, takes an empty component and refuses the path. "/a" ends after
        // one round with at = 3.
        while (at <= mount.size()) {
            size_t slash = mount.find('/', at);
            if (slash == std::string::npos) {
                slash = mount.size();
            }
            if (!isPlainName(mount.substr(at, slash - at))) {
                return false;
            }
            at = slash + 1;
        }
    }
    for (const auto& folder : *path->folders) {
        if (!folder || !isPlainName(*folder)) {
            return false;
        }
    }
    std::string resolved;
    return qrn::common::utils::MountedMediaRoots::confine(pathText(path), resolved);
}

// Gives the lowest free handle, or -1 when the whole pool is open. The caller must open the
// browser under the same lock, or the next search finds the same index.
int32_t FileBrowserImpl::firstClosedInstance() const
{
    for (int32_t i = 0; i < INSTANCE_COUNT; ++i) {
        if (!m_Instances[i]->browser.isOpen()) {
            return i;
        }
    }
    return -1;
}

// Makes the index available to firstClosedInstance again. Callers make sure the browser is idle,
// so its reader is not with the worker.
void FileBrowserImpl::closeInstance(int32_t index)
{
    log("  (hammertime! %d)", index);
    BrowserInstance& instance = *m_Instances[index];
    instance.browser.reset();
    instance.pending = 0;
    instance.path.reset();
}

// ---- requests ----

void FileBrowserImpl::start(const PathPtr& folder)
{
    MutexGuard guard(m_Mutex);
    const std::string text = pathText(folder);
    log("HMI -> start('%s')", text.c_str());
    if (!isBrowsablePath(folder)) {
        log("  refused: '%s' is not a folder of a mounted medium", text.c_str());
        m_Listener.startResult(-1, RESULT_FAILED, folder);
        return;
    }
    const int32_t index = firstClosedInstance();
    if (index < 0) {
        m_Listener.startResult(-1, RESULT_FAILED, folder);
        return;
    }
    log("  HMI <- %d", index);
    BrowserInstance& instance = *m_Instances[index];
    // Leaves the listing stale without reading it. The read starts when a later request sets a
    // pending bit and processPending reaches this instance.
    instance.browser.setFolder(text);
    instance.pending = 0;
    instance.path = folder;
    instance.fileType = FILE_TYPE_FILE;
    m_Listener.startResult(index, RESULT_OK, folder);
}

void FileBrowserImpl::stop(int32_t handle)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> stop(%d)", handle);
    if (!isValidIndex(handle)) {
        refuse();
    }
    BrowserInstance& instance = *m_Instances[handle];
    // An idle browser is closed at once, and a handle already closed passes through here without
    // harm.
    if (instance.browser.isIdle()) {
        closeInstance(handle);
        return;
    }
    // A stale or reading browser is closed by serveInstance once its listing is idle, after the
    // other waiting requests have been answered.
    instance.pending |= PENDING_STOP;
    processPending();
}

void FileBrowserImpl::getViewWindow(int32_t handle, int32_t count, int32_t first)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> getViewWindow(%d, %d, %d)", handle, count, first);
    if (!isValidIndex(handle)) {
        refuse();
    }
    BrowserInstance& instance = *m_Instances[handle];
    // There is one window and one bit per instance: a second request arriving before the first is
    // served replaces its values, and a single answer is sent.
    instance.viewCount = count;
    instance.viewStart = first;
    instance.pending |= PENDING_VIEW_WINDOW;
    processPending();
}

void FileBrowserImpl::getSelectedFiles(int32_t handle)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> getSelectedFiles(%d)", handle);
    // The copy takes a handle of its own, which the HMI has to stop like any other. An unused
    // source and a full pool give the same failed answer with target -1.
    const int32_t target = isInUse(handle) ? firstClosedInstance() : -1;
    if (target < 0) {
        m_Listener.getSelectedFilesResult(handle, -1, RESULT_FAILED);
        return;
    }
    log("  HMI <- %d", target);
    BrowserInstance& source = *m_Instances[handle];
    BrowserInstance& copy = *m_Instances[target];
    // The entries are duplicated, so later selection changes in the source do not reach the copy,
    // nor the other way round.
    copy.browser.copySelection(source.browser);
    copy.pending = 0;
    copy.path = source.path;
    copy.fileType = source.fileType;
    m_Listener.getSelectedFilesResult(handle, target, RESULT_OK);
}

void FileBrowserImpl::setSelectionSingle(int32_t handle, const BrowsedFilePtr& file, bool selected)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> setSelectionSingle(%d, ...)", handle);
    // Outside Idle the listing is empty and about to be replaced, so a mark set now would have no
    // entry to stay on.
    if (!isInUse(handle) || !m_Instances[handle]->browser.isIdle() || !file || !file->name) {
        m_Listener.indicateSelectionResult(handle, RESULT_FAILED, 0);
        return;
    }
    FileBrowser& browser = m_Instances[handle]->browser;
    // A name not in the listing changes nothing and is still answered with RESULT_OK and the
    // present count.
    if (FileBrowser::Entry* entry = browser.findEntry(*file->name)) {
        entry->selected = selected;
    }
    m_Listener.indicateSelectionResult(handle, RESULT_OK, static_cast<int32_t>(browser.getSelectedCount()));
}

void FileBrowserImpl::setSelection(int32_t handle, int32_t mode)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> setSelection(%d, %d)", handle, mode);
    if (!isInUse(handle) || !m_Instances[handle]->browser.isIdle()) {
        m_Listener.indicateSelectionResult(handle, RESULT_FAILED, 0);
        return;
    }
    FileBrowser& browser = m_Instances[handle]->browser;
    // The modes touch files, yet the reported count includes folders marked through
    // setSelectionSingle: with one marked folder and four files, mode 0 reports 5 and mode 1
    // reports 1. Any other mode just reports the count.
    switch (mode) {
    case 0:
        browser.selectAllFiles(true);
        break;
    case 1:
        browser.selectAllFiles(false);
        break;
    case 2:
        browser.invertFileSelection();
        break;
    default:
        break;
    }
    m_Listener.indicateSelectionResult(handle, RESULT_OK, static_cast<int32_t>(browser.getSelectedCount()));
}

void FileBrowserImpl::changeFolder(int32_t handle, const PathPtr& folder)
{
    MutexGuard guard(m_Mutex);
    const std::string text = pathText(folder);
    log("HMI -> changeFolder(%d, '%s')", handle, text.c_str());
    if (!isValidIndex(handle)) {
        m_Listener.changeFolderResult(handle, RESULT_FAILED, folder);
        return;
    }
    // A refused folder leaves the browser with its former folder, listing and waiting requests.
    if (!isBrowsablePath(folder)) {
        log("  refused: '%s' is not a folder of a mounted medium", text.c_str());
        m_Listener.changeFolderResult(handle, RESULT_FAILED, folder);
        return;
    }
    BrowserInstance& instance = *m_Instances[handle];
    // Waiting requests were meant for the former folder. They are answered as failed here, because
    // clearing `pending` below would otherwise leave the HMI without an answer.
    failWaitingWork(handle, instance);
    instance.browser.setFolder(text);
    instance.pending = 0;
    instance.path = folder;
    m_Listener.changeFolderResult(handle, RESULT_OK, folder);
}

void FileBrowserImpl::setFileExtensionFilter(int32_t handle, const TextList& extensions)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> setFileExtensionFilter(%d)", handle);
    if (!isInUse(handle) || !extensions) {
        m_Listener.setFileExtensionFilterResult(handle, RESULT_FAILED);
        return;
    }
    BrowserInstance& instance = *m_Instances[handle];
    // The new list replaces the former one and makes the listing stale, even when it is empty; an
    // empty list admits all files.
    instance.browser.clearExtensions();
    instance.fileType = FILE_TYPE_FILE;
    for (const Text& extension : *extensions) {
        if (!extension) {
            continue;
        }
        instance.browser.addExtension(*extension);
        log("   '%s'", extension->c_str());
        // The type belongs to the whole listing, not to single files: with "jpg" and "vcf"
        // together, all its files are reported as FILE_TYPE_VCARD.
        if (*extension == "vcf") {
            instance.fileType = FILE_TYPE_VCARD;
        }
    }
    m_Listener.setFileExtensionFilterResult(handle, RESULT_OK);
}

void FileBrowserImpl::setFileTypeFilter(int32_t handle, int32_t type)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> setFileTypeFilter(%d, %d)", handle, type);
    // The type itself is not kept; only a browser in use takes it.
    m_Listener.setFileTypeFilterResult(handle, isInUse(handle) ? RESULT_OK : RESULT_FAILED);
}

void FileBrowserImpl::setLanguage(const Text& language)
{
    MutexGuard guard(m_Mutex);
    if (!language || language->empty()) {
        log("HMI -> setLanguage(NULL)");
        return;
    }
    log("HMI -> setLanguage('%s')", language->c_str());
    // Only a language code reaches the collator: the text names the
    // language data that ICU looks up.
    if (!isLanguageCode(*language)) {
        log("  refused: not a language code, keeping the former order");
        m_Listener.setLanguageResult(RESULT_FAILED, language);
        return;
    }
    // m_CollatorRef is replaced after setLanguage has succeeded, so an exception leaves the
    // browsers with the collator they had.
    try {
        m_Collator.setLanguage(*language);
        m_CollatorRef = m_Collator.getCollator();
    } catch (const std::exception& e) {
        log("  no collator for '%s' (%s), keeping the former order", language->c_str(), e.what());
        m_Listener.setLanguageResult(RESULT_FAILED, language);
        return;
    }
    // Closed browsers are marked as well, so that a handle opened later sorts in the new language.
    for (BrowserInstance* instance : m_Instances) {
        instance->pending |= PENDING_LANGUAGE;
    }
    processPending();
    m_Listener.setLanguageResult(RESULT_OK, language);
}

// Like the other unsupported requests, it takes no lock because it touches no instance.
void FileBrowserImpl::addSpellerChars(int32_t handle, const Text&)
{
    log("HMI -> addSpellerChars(%d)", handle);
    refuseUnsupported();
}

void FileBrowserImpl::startSpeller(int32_t handle, int32_t)
{
    log("HMI -> startSpeller(%d)", handle);
    refuseUnsupported();
}

void FileBrowserImpl::removeSpellerChar(int32_t handle)
{
    log("HMI -> removeSpellerChar(%d)", handle);
    refuseUnsupported();
}

void FileBrowserImpl::stopSpeller(int32_t handle)
{
    log("HMI -> stopSpeller(%d)", handle);
    refuseUnsupported();
}

void FileBrowserImpl::validateSpellerChars(int32_t handle, const Text&)
{
    log("HMI -> validateSpellerChars(%d)", handle);
    refuseUnsupported();
}

// Works on the path and names the HMI passes in, not on the listing of the browser; the handle
// merely has to be in use. A null or empty file set gives RESULT_OK with an empty list.
void FileBrowserImpl::getResourceLocators(int32_t handle, const BrowsedFileSetPtr& files)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> getResourceLocators(%d)", handle);
    ResourceLocatorList locators(new std::vector<ResourceLocatorPtr>);
    if (!isInUse(handle)) {
        log("  refused: browser %d is not in use", handle);
        m_Listener.getResourceLocatorsResult(handle, RESULT_FAILED, locators);
        return;
    }
    int32_t result = RESULT_OK;
    if (files && files->files && !files->files->empty()) {
        const bool folderOk = isBrowsablePath(files->path);
        const std::string folder = pathText(files->path);
        for (const BrowsedFilePtr& file : *files->files) {
            if (!file || !file->name) {
                continue;
            }
            std::string resolved;
            // One refused file does not end the request: of three files with one named "../x", the
            // other two still get locators, while the result becomes RESULT_FAILED. Null files or
            // names are skipped without affecting the result.
            if (!folderOk || !isPlainName(*file->name) ||
                !qrn::common::utils::MountedMediaRoots::confine(folder + "/" + *file->name, resolved)) {
                log("  refused: '%s/%s' is not on a mounted medium", folder.c_str(), file->name->c_str());
                result = RESULT_FAILED;
                continue;
            }
            ResourceLocatorPtr locator = makeResourceLocator(files->path, *file->name, file->type);
            log("  HMI <- '%s'", locator->locator->c_str());
            locators->push_back(locator);
        }
    }
    m_Listener.getResourceLocatorsResult(handle, result, locators);
}

// An index out of range gets no answer at all, whereas a valid but closed browser is answered as
// failed by serveClosedInstance.
void FileBrowserImpl::getFileCount(int32_t handle)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> getFileCount(%d)", handle);
    if (!isValidIndex(handle)) {
        return;
    }
    m_Instances[handle]->pending |= PENDING_FILE_COUNT;
    processPending();
}

void FileBrowserImpl::getResourceLocatorWindow(int32_t handle, int32_t count, int32_t first)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> getResourceLocatorWindow(%d, %d, %d)", handle, count, first);
    if (!isValidIndex(handle)) {
        return;
    }
    BrowserInstance& instance = *m_Instances[handle];
    // Kept apart from the view window's fields, so that both kinds of request can wait on the same
    // listing.
    instance.locatorCount = count;
    instance.locatorStart = first;
    instance.pending |= PENDING_LOCATOR_WINDOW;
    processPending();
}

// Nothing is stored; the request is acknowledged and has no effect on the listings.
void FileBrowserImpl::setFileTypeActive(bool active)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> setFileTypeActive(%d)", active ? 1 : 0);
    m_Listener.setFileTypeActiveResult(RESULT_OK);
}

void FileBrowserImpl::getViewWindowFromFile(int32_t handle, int32_t, const BrowsedFilePtr&, int32_t)
{
    log("HMI -> getViewWindowFromFile(%d)", handle);
    refuseUnsupported();
}

void FileBrowserImpl::getFileCountWithFileTypeFilter(int32_t handle, int32_t mask)
{
    MutexGuard guard(m_Mutex);
    log("HMI -> getFileCountWithFileTypeFilter(%d, %d)", handle, mask);
    if (!isValidIndex(handle)) {
        return;
    }
    BrowserInstance& instance = *m_Instances[handle];
    // The mask is kept because it is needed twice: for the count itself and for the answer, which
    // repeats it even on failure.
    instance.countTypeMask = mask;
    instance.pending |= PENDING_TYPE_COUNT;
    processPending();
}

void FileBrowserImpl::getViewWindowWithPreviews(int32_t handle, int32_t, int32_t)
{
    log("HMI -> getViewWindowWithPreviews(%d)", handle);
    refuseUnsupported();
}

void FileBrowserImpl::deleteAllPreviewFiles()
{
    log("HMI -> deleteAllPreviewFiles");
    refuseUnsupported();
}

void FileBrowserImpl::createPreviewImage(const ResourceLocatorPtr&, int32_t, int32_t)
{
    log("HMI -> createPreviewImage");
    refuseUnsupported();
}

void FileBrowserImpl::cancelPreviewCreation()
{
    log("HMI -> cancelPreviewCreation");
    refuseUnsupported();
}

// ---- worker and results ----

void FileBrowserImpl::startWorker()
{
    // The callback and the first receive are set up before the worker starts, so its first result
    // already finds someone waiting.
    m_AsyncTransmission.registerCallback(this);
    armResultReceive();
    m_Worker.start();
}

void FileBrowserImpl::armResultReceive()
{
    // The transfer carries no data and serves as a wake-up; the finished reader is fetched from
    // the queue with getEvent.
    m_Transfer.init(nullptr, 0);
    m_ResultQueue.asynchronousReceive(m_AsyncTransmission, m_Transfer);
}

bool FileBrowserImpl::transmissionSignaled(qrn::common::ipc::Transfer&)
{
    MutexGuard guard(m_Mutex);
    qrn::common::system::Runnable* done = nullptr;
    if (m_ResultQueue.getEvent(done) && done) {
        // m_BusyInstance names the browser whose reader is with the worker. The result goes back
        // there even if the folder has changed meanwhile; the browser itself decides whether to
        // keep it.
        if (m_BusyInstance) {
            m_BusyInstance->browser.handleActionComplete(done);
        } else {
            log("  result without a read on the worker, dropped");
        }
        // Must be cleared before processPending, which starts no new read while an instance is
        // busy.
        m_BusyInstance = nullptr;
        processPending();
    }
    // Every signal re-arms, also one that found nothing: a missing wait
    // would leave every later result unanswered.
    armResultReceive();
    return true;
}

// Serves idle instances and starts reads for stale ones, one at a time. If 0 and 3 are both stale
// with waiting work, the first pass posts the reader of 0 and passes over 3; when the result of 0
// arrives, the next pass answers 0 and posts 3. An instance without waiting work stays stale.
void FileBrowserImpl::processPending()
{
    for (int32_t i = 0; i < INSTANCE_COUNT; ++i) {
        BrowserInstance& instance = *m_Instances[i];
        if (instance.pending == 0) {
            continue;
        }
        // Covers Stale and Reading. The pending bits stay set, so the work is taken up again when
        // transmissionSignaled calls this method.
        if (!instance.browser.isIdle()) {
            if (m_BusyInstance) {
                continue;
            }
            if (qrn::common::system::Runnable* reader = instance.browser.startReading()) {
                log("  (executing something on instance %d)", i);
                m_BusyInstance = &instance;
                m_RequestQueue.postEvent(reader);
            }
            // Served on a later pass, since the listing is still empty at this point.
            continue;
        }
        serveInstance(i, instance);
    }
}

void FileBrowserImpl::serveInstance(int32_t index, BrowserInstance& instance)
{
    if (!instance.browser.isOpen()) {
        serveClosedInstance(index, instance);
        return;
    }
    const int32_t n = static_cast<int32_t>(instance.browser.getEntryCount());
    if (instance.pending & PENDING_VIEW_WINDOW) {
        sendViewWindow(index, instance);
    }
    if (instance.pending & PENDING_FILE_COUNT) {
        m_Listener.getFileCountResult(index, RESULT_OK, n);
        log("  HMI <- getFileCountResult %d", n);
    }
    if (instance.pending & PENDING_TYPE_COUNT) {
        sendTypeCount(index, instance);
    }
    if (instance.pending & PENDING_LOCATOR_WINDOW) {
        sendLocatorWindow(index, instance);
    }
    // Does not re-sort the present listing; the new order shows from the next read that
    // startReading prepares.
    if (instance.pending & PENDING_LANGUAGE) {
        instance.browser.setCollator(m_CollatorRef);
    }
    // Closing comes last because it discards the listing and the path that the answers above are
    // built from.
    const bool stopNow = (instance.pending & PENDING_STOP) != 0;
    instance.pending = 0;
    if (stopNow) {
        closeInstance(index);
    }
}

// A browser not in use has no listing to answer from: its waiting work is
// answered as failed; it still takes the language, which it keeps for the
// browser that opens in its place.
void FileBrowserImpl::serveClosedInstance(int32_t index, BrowserInstance& instance)
{
    if (instance.pending & (PENDING_VIEW_WINDOW | PENDING_FILE_COUNT | PENDING_LOCATOR_WINDOW | PENDING_TYPE_COUNT)) {
        log("  refused: browser %d is not in use", index);
        failWaitingWork(index, instance);
    }
    // Taken over outside the refusal above, since a language change alone is no failed request.
    if (instance.pending & PENDING_LANGUAGE) {
        instance.browser.setCollator(m_CollatorRef);
    }
    instance.pending = 0;
}

FileBrowserImpl::BrowsedFilePtr FileBrowserImpl::browsedFile(const FileBrowser::Entry& entry,
                                                             int32_t fileType) const
{
    BrowsedFilePtr file(new BrowsedFile);
    file->fileId = entry.fileId;
    file->selected = entry.selected;
    file->name = SmartPtr<std::string>(new std::string(entry.name));
    // Folders are always reported as such; files carry the type that the extension filter gave the
    // whole listing.
    file->type = entry.isDirectory ? FILE_TYPE_FOLDER : fileType;
    file->size = entry.size;
    return file;
}

void FileBrowserImpl::sendViewWindow(int32_t index, BrowserInstance& instance)
{
    // The listing may be older than the medium: its names are served only
    // while its folder still lies on a mounted medium.
    if (!isBrowsablePath(instance.path)) {
        log("  refused: '%s' is not on a mounted medium", pathText(instance.path).c_str());
        log("  HMI <- getViewWindowResult error");
        m_Listener.getViewWindowResult(index, RESULT_FAILED, 0, BrowsedFileSetPtr(), 0);
        return;
    }
    const size_t n = instance.browser.getEntryCount();
    size_t first = 0;
    size_t count = 0;
    cutWindow(instance.viewStart, instance.viewCount, n, first, count);
    BrowsedFileSetPtr set(new BrowsedFileSet);
    set->path = instance.path;
    set->files.reset(new std::vector<BrowsedFilePtr>);
    // cutWindow guarantees first + count <= n, which getEntry relies on because it indexes without
    // a check.
    for (size_t i = first; i < first + count; ++i) {
        set->files->push_back(browsedFile(*instance.browser.getEntry(i), instance.fileType));
    }
    // Reports the cut start and the full entry count beside the files: a request for 20 from 990
    // in a listing of 1000 returns ten files, start 990 and total 1000.
    m_Listener.getViewWindowResult(index, RESULT_OK, static_cast<int32_t>(first), set, static_cast<int32_t>(n));
    log("  HMI <- getViewWindowResult");
}

void FileBrowserImpl::sendTypeCount(int32_t index, BrowserInstance& instance)
{
    const int32_t mask = instance.countTypeMask;
    // The files of a listing share one type, so they are counted all or not at all. For 3 folders
    // and 4 files, mask 0x12 gives 7 when fileType is 6, but 3 when it is 7, because the 0x10 bit
    // then does not apply.
    const bool countFiles = (mask & COUNT_ALL_FILES) || ((mask & COUNT_TYPE_VCARD) && instance.fileType == 7) ||
                            ((mask & COUNT_TYPE_FILE) && instance.fileType == 6);
    int32_t count = 0;
    for (size_t i = 0; i < instance.browser.getEntryCount(); ++i) {
        const bool folder = instance.browser.getEntry(i)->isDirectory;
        count += folder ? ((mask & COUNT_FOLDERS) ? 1 : 0) : (countFiles ? 1 : 0);
    }
    m_Listener.getFileCountWithFileTypeFilterResult(index, RESULT_OK, mask, count);
    log("  HMI <- getFileCountWithFileTypeFilterResult %d", count);
}

void FileBrowserImpl::sendLocatorWindow(int32_t index, BrowserInstance& instance)
{
    // The listing may be older than the medium: a locator is handed out only
    // while its folder still lies on a mounted medium.
    if (!isBrowsablePath(instance.path)) {
        log("  refused: '%s' is not on a mounted medium", pathText(instance.path).c_str());
        log("  HMI <- getResourceLocatorWindowResult error");
        m_Listener.getResourceLocatorWindowResult(index, RESULT_FAILED, 0, ResourceLocatorList(), 0);
        return;
    }
    const size_t n = instance.browser.getEntryCount();
    size_t first = 0;
    size_t count = 0;
    // The window covers the sorted listing with folders included, so the same start and count
    // address the same entries as in getViewWindow.
    cutWindow(instance.locatorStart, instance.locatorCount, n, first, count);
    ResourceLocatorList locators(new std::vector<ResourceLocatorPtr>);
    for (size_t i = first; i < first + count; ++i) {
        const FileBrowser::Entry& entry = *instance.browser.getEntry(i);
        ResourceLocatorPtr locator =
            makeResourceLocator(instance.path, entry.name, entry.isDirectory ? FILE_TYPE_FOLDER : instance.fileType);
        log("  HMI <- '%s'", locator->locator->c_str());
        locators->push_back(locator);
    }
    m_Listener.getResourceLocatorWindowResult(index, RESULT_OK, static_cast<int32_t>(first), locators,
                                              static_cast<int32_t>(n));
    log("  HMI <- getResourceLocatorWindowResult");
}

// Sends the failed answers but leaves the bits set; both callers clear `pending` afterwards, or
// the work would be answered twice. Stop and language have no answer of their own here.
void FileBrowserImpl::failWaitingWork(int32_t index, BrowserInstance& instance)
{
    if (instance.pending & PENDING_VIEW_WINDOW) {
        log("  HMI <- getViewWindowResult error");
        m_Listener.getViewWindowResult(index, RESULT_FAILED, 0, BrowsedFileSetPtr(), 0);
    }
    if (instance.pending & PENDING_FILE_COUNT) {
        log("  HMI <- getFileCountResult error");
        m_Listener.getFileCountResult(index, RESULT_FAILED, 0);
    }
    if (instance.pending & PENDING_LOCATOR_WINDOW) {
        log("  HMI <- getResourceLocatorWindowResult error");
        m_Listener.getResourceLocatorWindowResult(index, RESULT_FAILED, 0, ResourceLocatorList(), 0);
    }
    if (instance.pending & PENDING_TYPE_COUNT) {
        log("  HMI <- getFileCountWithFileTypeFilterResult error");
        m_Listener.getFileCountWithFileTypeFilterResult(index, RESULT_FAILED, instance.countTypeMask, 0);
    }
}

// Does not check the path or the name; callers must have confirmed the folder with isBrowsablePath
// first.
FileBrowserImpl::ResourceLocatorPtr FileBrowserImpl::makeResourceLocator(const PathPtr& path, const std::string& name,
                                                                         int32_t type)
{
    std::string text = pathText(path) + "/" + name;
    // Folders and vCards keep the plain path. Other files get a prefix from the generation current
    // at this call, so locators made for the same file before and after a change of
    // m_LocatorGeneration are built from different values.
    if (type == FILE_TYPE_FILE) {
        text = picturestore::addGenerationPrefix(text, m_LocatorGeneration.load());
    }
    ResourceLocatorPtr locator(new ResourceLocator);
    locator->kind = 0;
    locator->locator = SmartPtr<std::string>(new std::string(text));
    return locator;
}

}}}}
