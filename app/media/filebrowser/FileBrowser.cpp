/*
 * Keeps one folder's listing and moves it through the states Stale, Reading and Idle. A change of
 * folder or filter empties the listing and makes it Stale; startReading then lends out the single
 * Reader with copies of the settings, and its run confines, reads and sorts the folder.
 * handleActionComplete swaps the results in if the state is still Reading and drops them
 * otherwise. Entries are raw pointers owned by the list that holds them.
 */
#include "app/media/filebrowser/FileBrowser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/media/common/LanguageCollator.h"
#include "common/utils/MountedMediaRoots.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace filebrowser {

using qrn::common::utils::MountedMediaRoots;
using qrn::media::common::Loggable;

FileBrowser::~FileBrowser()
{
    clearEntries(m_Entries);
}

// Deletes what the list owns, so pointers obtained from getEntry or findEntry dangle afterwards.
void FileBrowser::clearEntries(EntryList& entries)
{
    for (Entry* entry : entries) {
        delete entry;
    }
    entries.clear();
}

// The extensions stay in force for the new folder. Stale also replaces Reading, which makes
// handleActionComplete discard a read of the former folder.
void FileBrowser::setFolder(const std::string& path)
{
    m_Open = true;
    m_State = Stale;
    m_Path = path;
    clearEntries(m_Entries);
}

// Ends in Idle rather than Stale, so a closed browser has nothing to read. The collator is kept
// for the next use.
void FileBrowser::reset()
{
    m_Open = false;
    m_State = Idle;
    m_Path.clear();
    m_Extensions.clear();
    clearEntries(m_Entries);
}

void FileBrowser::invalidate()
{
    m_State = Stale;
    clearEntries(m_Entries);
}

void FileBrowser::addExtension(const std::string& extension)
{
    m_Extensions.push_back(extension);
    invalidate();
}

void FileBrowser::clearExtensions()
{
    m_Extensions.clear();
    invalidate();
}

// There is one reader per browser, so the caller must not call this again before
// handleActionComplete: a folder change during a read makes the state Stale, and the copies below
// would overwrite fields the worker is using.
qrn::common::system::Runnable* FileBrowser::startReading()
{
    if (m_State != Stale) {
        return nullptr;
    }
    m_Reader.m_Path = m_Path;
    m_Reader.m_Extensions = m_Extensions;
    m_Reader.m_Collator = m_Collator;
    m_Reader.clearResults();
    m_State = Reading;
    return &m_Reader;
}

void FileBrowser::handleActionComplete(qrn::common::system::Runnable* action)
{
    assert(action == &m_Reader && "action == &m_Reader");
    if (action != &m_Reader) {
        return;
    }
    if (m_State == Reading) {
        m_Entries.swap(m_Reader.m_Results);
        m_State = Idle;
    }
    // Either the former listing (now in the reader) or results that a folder
    // or filter change made useless.
    m_Reader.clearResults();
    m_Reader.m_Extensions.clear();
    m_Reader.m_Collator.reset();
}

FileBrowser::Entry* FileBrowser::findEntry(const std::string& name) const
{
    for (Entry* entry : m_Entries) {
        if (entry->name == name) {
            return entry;
        }
    }
    return nullptr;
}

size_t FileBrowser::getSelectedCount() const
{
    return static_cast<size_t>(
        std::count_if(m_Entries.begin(), m_Entries.end(), [](const Entry* e) { return e->selected; }));
}

void FileBrowser::selectAllFiles(bool selected)
{
    for (Entry* entry : m_Entries) {
        if (!entry->isDirectory) {
            entry->selected = selected;
        }
    }
}

void FileBrowser::invertFileSelection()
{
    for (Entry* entry : m_Entries) {
        if (!entry->isDirectory) {
            entry->selected = !entry->selected;
        }
    }
}

// The copy is Idle and therefore not read again until its folder or filter changes; a new read
// would bring back the unselected entries.
void FileBrowser::copySelection(const FileBrowser& source)
{
    m_Open = true;
    m_State = Idle;
    m_Path = source.m_Path;
    m_Extensions.clear();
    clearEntries(m_Entries);
    for (const Entry* entry : source.m_Entries) {
        if (entry->selected) {
            m_Entries.push_back(new Entry(*entry));
        }
    }
}

// "Song.MP3" matches "mp3"; "a.tar.gz" is compared as "gz" alone.
bool FileBrowser::matchesExtension(const std::string& name, const std::vector<std::string>& extensions)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string text = name.substr(dot + 1);
    for (const std::string& extension : extensions) {
        if (extension.size() != text.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < text.size() && same; ++i) {
            // toupper is undefined for negative values other than EOF, hence the casts for bytes
            // above 127.
            same = std::toupper(static_cast<unsigned char>(text[i])) ==
                   std::toupper(static_cast<unsigned char>(extension[i]));
        }
        if (same) {
            return true;
        }
    }
    return false;
}

FileBrowser::Reader::~Reader()
{
    clearResults();
}

void FileBrowser::Reader::clearResults()
{
    FileBrowser::clearEntries(m_Results);
}

void FileBrowser::Reader::run()
{
    // The folder may have left its medium since the request was taken (the
    // medium removed, a link changed): ask again right before opening it.
    std::string folder;
    if (!MountedMediaRoots::confine(m_Path, folder)) {
        Loggable::logStatic("FileBrowser: '%s' is not on a mounted medium, listing nothing", m_Path.c_str());
        return;
    }
    readFolder(folder);
    sortResults();
}

bool FileBrowser::Reader::admits(const std::string& name) const
{
    return m_Extensions.empty() || matchesExtension(name, m_Extensions);
}

void FileBrowser::Reader::readFolder(const std::string& folder)
{
    // Opened only where it still lies within its medium: the folder may be
    // swapped for a link out of it between the check above and the open.
    int error = 0;
    const int fd = MountedMediaRoots::openFolder(folder, error);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            // Saved before close, which may change errno. After a successful fdopendir the
            // descriptor belongs to dir and closedir closes it.
            error = errno;
            ::close(fd);
        }
        Loggable::logStatic("FileBrowser: '%s' not read: %s", m_Path.c_str(), std::strerror(error));
        return;
    }
    while (struct dirent64* item = ::readdir64(dir)) {
        const std::string name = item->d_name;
        if (name.empty() || name[0] == '.') {
            continue;
        }
        const std::string full = folder == "/" ? "/" + name : folder + "/" + name;
        // Asked of the folder opened, not of its path again.
        struct stat64 link;
        if (::fstatat64(::dirfd(dir), item->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
            std::string target;
            if (!MountedMediaRoots::confine(full, target)) {
                Loggable::logStatic("FileBrowser: leaving out '%s', it leads off the mounted media", full.c_str());
                continue;
            }
        }
        struct stat64 info;
        // Follows links, unlike the call above: a link to a folder is listed as a folder, and a
        // dangling link fails here and is left out.
        if (::fstatat64(::dirfd(dir), item->d_name, &info, 0) != 0) {
            std::perror(full.c_str());
            continue;
        }
        const bool isFolder = S_ISDIR(info.st_mode);
        // Folders bypass the extension filter; devices, sockets and pipes are dropped.
        if (!isFolder && !(S_ISREG(info.st_mode) && admits(name))) {
            continue;
        }
        Entry* entry = new Entry;
        entry->name = name;
        entry->isDirectory = isFolder;
        entry->size = static_cast<int64_t>(info.st_size);
        entry->fileId = static_cast<int64_t>(info.st_ino);
        m_Results.push_back(entry);
        // Entries arrive in directory order and are sorted later, so in a larger folder the ones
        // kept are the first found, not the first by name.
        if (m_Results.size() >= MAX_ENTRIES) {
            break;
        }
    }
    ::closedir(dir);
}

void FileBrowser::Reader::sortResults()
{
    const CollatorRef collator = m_Collator;
    std::sort(m_Results.begin(), m_Results.end(), [&collator](const Entry* a, const Entry* b) {
        // Folders come before files; names decide only within the same kind.
        if (a->isDirectory != b->isDirectory) {
            return a->isDirectory;
        }
        return common::LanguageCollator::compare(a->name, b->name, collator) < 0;
    });
}

}}}}
