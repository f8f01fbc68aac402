#include "app/media/common/FSTreeReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <unordered_map>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSFile.h"
#include "app/media/common/FileReadabilitySource.h"
#include "common/utils/MountedMediaRoots.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/demux/FileHandleReader.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/playlist/FileLink.h"
#include "lib/media/playlist/LineReader.h"
#include "lib/media/playlist/Playlist.h"
#include "lib/media/playlist/PlaylistLink.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::media::playlist::Directory;
using qrn::media::playlist::File;
using qrn::media::playlist::FileLink;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;
using qrn::media::playlist::Playlist;
using qrn::media::playlist::PlaylistLink;
using qrn::media::playlist::TreeContext;
using qrn::common::utils::MountedMediaRoots;

namespace {

struct ExtensionEntry {
    const char* extension;
    uint32_t value;
};

const ExtensionEntry kAudioExtensions[] = {
    {".mp3", 1}, {".aac", 2}, {".ogg", 5}, {".oga", 5}, {".ogx", 5}, {".ogv", 5}, {".ogm", 5},
    {".wma", 6}, {".m4a", 7}, {".m4b", 7}, {".m4p", 7}, {".mp4", 7}, {".m4v", 7}, {".3gp", 7},
    {".wav", 9}, {".flac", 10},
};
const ExtensionEntry kPlaylistExtensions[] = {
    {".m3u", 0}, {".m3u8", 0}, {".asx", 1}, {".wax", 1}, {".wvx", 1}, {".pls", 2}, {".wpl", 3}, {".smi", 3}, {".smil", 3},
};
const ExtensionEntry kPictureExtensions[] = {
    {".jpg", 100}, {".jpeg", 99}, {".png", 98}, {".bmp", 97}, {".gif", 96},
};
const ExtensionEntry kFolderCoverNames[] = {
    {"folder", 100}, {"album", 99}, {"cover", 98},
};

template <size_t N>
bool classify(const ExtensionEntry (&table)[N], const char* extension, uint32_t length, uint32_t& value)
{
    if (extension == nullptr || (length != 4 && length != 5)) {
        return false;
    }
    for (const ExtensionEntry& entry : table) {
        if (std::strlen(entry.extension) == length && strncasecmp(entry.extension, extension, length) == 0) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

// The tail of the name from its last '.'; empty when it has none.
const char* extensionOf(const std::string& name, uint32_t& length)
{
    std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos) {
        length = 0;
        return nullptr;
    }
    length = static_cast<uint32_t>(name.size() - dot);
    return name.c_str() + dot;
}

// The name before its last '.', without the leading '.' of a hidden name.
std::string pictureBaseName(const std::string& name)
{
    std::string base = name.substr(0, name.rfind('.'));
    if (!base.empty() && base[0] == '.') {
        base.erase(0, 1);
    }
    return base;
}

// The name up to its last '.' (the whole name without one).
std::string fileBaseName(const std::string& name)
{
    return name.substr(0, name.rfind('.'));
}

// Ancestors of the item, counted up to a little beyond the depth limit.
const Item& rootOf(const Item& item)
{
    const Item* top = &item;
    while (top->getParent() != nullptr) {
        top = top->getParent();
    }
    return *top;
}

uint32_t countAncestors(const Item& item)
{
    const uint32_t maxWalk = 21;
    uint32_t count = 0;
    for (const Group* g = item.getParent(); g != nullptr && count < maxWalk; g = g->getParent()) {
        ++count;
    }
    return count;
}

}

// One directory entry with the status the reader needs.
struct FSTreeReader::Entry {
    std::string name;
    uint64_t inode = 0;
    uint64_t device = 0;  // known for folders only
    bool isDirectory = false;
    bool isRegular = false;
    bool isLink = false;
    uint32_t modified = 0;
};

// What the first pass learnt of a folder.
struct FSTreeReader::FolderScan {
    // A listed item, by its id: where it is in the list and what it is.
    struct Listed {
        size_t index;
        bool isLink;
        FolderIdentity identity;
    };
    bool hasAudio = false;
    bool hasPictures = false;
    std::string coverName;
    uint32_t coverNamePriority = 0;
    uint8_t coverExtensionPriority = 0;
    std::unordered_map<uint32_t, Listed> listed;
    // Sub-folders not listed because the folder is at the depth limit.
    uint32_t foldersTooDeep = 0;
};

namespace {

// The real path of a node; empty when it cannot be resolved.
std::string realPathOf(const std::string& path)
{
    std::string real;
    return MountedMediaRoots::realPath(path, real) ? real : std::string();
}

// The real path of a mount as noted when its medium was registered, against
// which its folders and symbolic links are checked; never resolved again, so
// a mount folder swapped for a link elsewhere leads nowhere. Empty when the
// mount is no registered medium (any more).
std::string mountRealPathOf(const std::string& mount)
{
    std::string real;
    return MountedMediaRoots::realRootOf(mount, real) ? real : std::string();
}

// True for names of audio files, whose modification time is stored.
bool wantsTime(const std::string& name)
{
    uint32_t length = 0;
    const char* extension = extensionOf(name, length);
    uint32_t type = 0;
    return name[0] != '.' && FSTreeReader::classifyAudioExtension(extension, length, type);
}

// A directory stream whose entries come with type and inode from the
// directory itself; stat runs only where the type is unknown or a symbolic
// link, or when the modification time is wanted. A symbolic link is
// followed only when it stays within the medium (a link to the unit's own
// files must not make them part of the play tree) and, for a folder, when
// it does not lead back to the folder being read or one above it. The
// folder itself is opened only where it still lies within the medium (it
// may have been swapped for a link out of it since it was listed).
class DirectoryStream {
public:
    DirectoryStream(const std::string& path, const std::string& mountRealPath)
        : m_Path(path), m_MountRealPath(mountRealPath), m_Dir(openWithin(path, mountRealPath))
    {
    }
    ~DirectoryStream()
    {
        if (m_Dir != nullptr) {
            closedir(m_Dir);
        }
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    bool isOpen() const { return m_Dir != nullptr; }
    // The next entry's name; false at the end.
    bool next(std::string& name)
    {
        m_Current = readdir64(m_Dir);
        if (m_Current == nullptr) {
            return false;
        }
        name = m_Current->d_name;
        return true;
    }
    // Type and inode of the current entry, with the modification time when
    // asked; false when the status cannot be read or the entry is a link
    // leading off the medium.
    template <typename EntryT>
    bool status(EntryT& entry, bool wantTime)
    {
        unsigned char type = m_Current->d_type;
        if (type == DT_UNKNOWN) {
            struct stat64 own;
            if (fstatat64(dirfd(m_Dir), m_Current->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
                return false;
            }
            type = S_ISLNK(own.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        std::string target;
        entry.isLink = type == DT_LNK;
        entry.device = 0;
        if (type == DT_LNK) {
            target = realPathOf(m_Path + "/" + m_Current->d_name);
            if (m_MountRealPath.empty() || !MountedMediaRoots::isWithin(target, m_MountRealPath)) {
                return false;
            }
        }
        // Folders are always looked at: their device and inode say whether
        // the tree already holds them under another name.
        if (type != DT_UNKNOWN && type != DT_LNK && type != DT_DIR && !(wantTime && type == DT_REG)) {
            entry.inode = m_Current->d_ino;
            entry.isDirectory = type == DT_DIR;
            entry.isRegular = type == DT_REG;
            return entry.inode != 0;
        }
        struct stat64 st;
        if (fstatat64(dirfd(m_Dir), m_Current->d_name, &st, 0) != 0) {
            return false;
        }
        // A link to this folder or one above it would make the tree endless.
        if (!target.empty() && S_ISDIR(st.st_mode) && MountedMediaRoots::isWithin(folderRealPath(), target)) {
            return false;
        }
        entry.inode = st.st_ino;
        entry.device = st.st_dev;
        entry.isDirectory = S_ISDIR(st.st_mode);
        entry.isRegular = S_ISREG(st.st_mode);
        entry.modified = static_cast<uint32_t>(st.st_mtime);
        return entry.inode != 0;
    }

private:
    static DIR* openWithin(const std::string& path, const std::string& mountRealPath)
    {
        if (mountRealPath.empty()) {
            return nullptr;
        }
        int error = 0;
        const int fd = MountedMediaRoots::openFolderWithin(path, mountRealPath, error);
        if (fd < 0) {
            return nullptr;
        }
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            close(fd);
        }
        return dir;
    }
    const std::string& folderRealPath()
    {
        if (m_FolderRealPath.empty()) {
            m_FolderRealPath = realPathOf(m_Path);
        }
        return m_FolderRealPath;
    }

    std::string m_Path;
    std::string m_FolderRealPath;
    const std::string& m_MountRealPath;
    DIR* m_Dir;
    struct dirent64* m_Current = nullptr;
};

bool isSkippedName(const std::string& name)
{
    return name == "." || name.compare(0, 2, "..") == 0;
}

bool isNoMediaMarker(const std::string& name)
{
    return name.size() == 8 && strcasecmp(name.c_str(), ".nomedia") == 0;
}

void destroyItems(std::vector<Item*>& items)
{
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        delete *it;
    }
    items.clear();
}

}

FSTreeReader::FSTreeReader(qrn::media::common::Loggable& owner)
    : m_FoundMetainfo(0), m_FoundEntries(0), m_FoldersLeftOut(0), m_Owner(owner)
{
}

FSTreeReader::~FSTreeReader()
{
}

bool FSTreeReader::classifyAudioExtension(const char* extension, uint32_t length, uint32_t& type)
{
    return classify(kAudioExtensions, extension, length, type);
}

bool FSTreeReader::classifyPlaylistExtension(const char* extension, uint32_t length, uint32_t& type)
{
    return classify(kPlaylistExtensions, extension, length, type);
}

bool FSTreeReader::classifyPictureExtension(const char* extension, uint32_t length, uint8_t& priority)
{
    uint32_t value = 0;
    if (!classify(kPictureExtensions, extension, length, value)) {
        return false;
    }
    priority = static_cast<uint8_t>(value);
    return true;
}

void FSTreeReader::readDirectory(Directory& folder, std::vector<Item*>& items)
{
    std::string path = folder.getPath();
    const std::string mountRealPath = mountRealPathOf(rootOf(folder).getName());
    DirectoryStream stream(path, mountRealPath);
    if (!stream.isOpen()) {
        if (mountRealPath.empty()) {
            m_Owner.logLevel(4, "\"%s\" not read: its medium is not mounted", path.c_str());
        }
        m_Owner.logLevelColour(5, 2, "%s", path.c_str());
        return;
    }
    m_Owner.log("(reading \"%s\")", path.c_str());
    const bool listFolders = countAncestors(folder) <= MaxFolderDepth;
    FolderScan scan;
    Entry entry;
    while (stream.next(entry.name)) {
        if (isNoMediaMarker(entry.name)) {
            // The folder asks not to be played: it reads as empty.
            destroyItems(items);
            scan = FolderScan();
            break;
        }
        if (isSkippedName(entry.name) || !stream.status(entry, wantsTime(entry.name))) {
            continue;
        }
        listEntry(folder, entry, listFolders, scan, items);
        if (items.size() >= MaxItemsPerFolder) {
            break;
        }
    }
    if (scan.foldersTooDeep != 0) {
        m_FoldersLeftOut += scan.foldersTooDeep;
        m_Owner.logLevel(4, "left out %u folders in \"%s\": deeper than %u levels", scan.foldersTooDeep,
                         path.c_str(), MaxFolderDepth + 1);
    }
    admitFolders(folder, path, scan, items);
    FSDirectory* fsFolder = dynamic_cast<FSDirectory*>(&folder);
    if (fsFolder != nullptr && scan.hasAudio && !scan.coverName.empty()) {
        fsFolder->setCoverFileName(scan.coverName);
    }
    if (scan.hasAudio && scan.hasPictures) {
        assignFileCovers(path, mountRealPath, items);
    }
    FileReadabilitySource* source = readabilitySourceOf(rootOf(folder).getName());
    if (source != nullptr) {
        for (Item* item : items) {
            if (item->getKind() == Item::KindFile) {
                source->exportFileReadability(*static_cast<File*>(item));
            }
        }
    }
}

// Makes the item for one entry of the first pass; false when the entry is
// not listed.
bool FSTreeReader::listEntry(Directory& folder, const Entry& entry, bool listFolders, FolderScan& scan,
                             std::vector<Item*>& items)
{
    const std::string& name = entry.name;
    const uint32_t id = static_cast<uint32_t>(entry.inode);
    if (entry.isDirectory) {
        m_FoundEntries = 1;
        if (name[0] == '.') {
            return false;
        }
        if (!listFolders) {
            ++scan.foldersTooDeep;
            return false;
        }
        return addListed(new FSDirectory(&folder, name, id), entry, scan, items);
    }
    uint32_t length = 0;
    const char* extension = extensionOf(name, length);
    if (!entry.isRegular || extension == nullptr) {
        return false;
    }
    m_FoundEntries = 1;
    if (strcasecmp(name.c_str(), "metainfo2.txt") == 0) {
        m_FoundMetainfo = 1;
    }
    uint32_t type = 0;
    if (name[0] != '.' && classifyAudioExtension(extension, length, type)) {
        scan.hasAudio = true;
        return addListed(new FSFile(&folder, name, id, type, entry.modified), entry, scan, items);
    }
    if (name[0] != '.' && classifyPlaylistExtension(extension, length, type)) {
        return addListed(new Playlist(&folder, type, name, id), entry, scan, items);
    }
    uint8_t priority = 0;
    if (classifyPictureExtension(extension, length, priority)) {
        scan.hasPictures = true;
        considerFolderCover(name, priority, scan);
    }
    return false;
}

// Ids are inodes, so a hard link or a symbolic link to an entry of the same
// folder gives a second item with the id of the first; the database keys a
// folder's children by id, and the walk would play the file twice. One name
// stays: a real entry before a link, then the smaller name, so that the
// choice does not depend on the order of the directory.
bool FSTreeReader::addListed(Item* item, const Entry& entry, FolderScan& scan, std::vector<Item*>& items)
{
    FolderScan::Listed fresh{items.size(), entry.isLink, {entry.device, entry.inode}};
    auto found = scan.listed.emplace(item->getId(), fresh);
    if (found.second) {
        items.push_back(item);
        return true;
    }
    FolderScan::Listed& kept = found.first->second;
    Item*& keptItem = items[kept.index];
    const bool replaces = kept.isLink != entry.isLink ? kept.isLink : item->getName() < keptItem->getName();
    Item* skipped = replaces ? keptItem : item;
    m_Owner.logLevel(4, "skipped \"%s\": the same entry as \"%s\"", skipped->getPath().c_str(),
                     (replaces ? item : keptItem)->getName().c_str());
    if (replaces) {
        keptItem = item;
        kept.isLink = entry.isLink;
        kept.identity = fresh.identity;
    }
    delete skipped;
    return replaces;
}

// A folder that the tree already holds under another path (reached through
// a symbolic link) is not listed again: links that point at each other's
// folders would otherwise grow the tree exponentially with the depth, and
// the database keys folders by id. The first path a folder was listed under
// keeps it; listing the same path again (after an unload) finds it there.
void FSTreeReader::admitFolders(Directory& folder, const std::string& path, FolderScan& scan,
                                std::vector<Item*>& items)
{
    TreeFolders* tree = foldersOf(folder);
    if (tree == nullptr) {
        return;
    }
    struct stat64 own;
    if (stat64(path.c_str(), &own) == 0) {
        tree->paths.emplace(FolderIdentity{own.st_dev, own.st_ino}, path);
    }
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        Item* item = items[i];
        if (item->getKind() == Item::KindDirectory) {
            const FolderIdentity& identity = scan.listed.at(item->getId()).identity;
            std::string itemPath = path + "/" + item->getName();
            auto placed = tree->paths.emplace(identity, itemPath);
            if (!placed.second && placed.first->second != itemPath) {
                m_Owner.logLevel(4, "skipped \"%s\": the folder is in the tree as \"%s\"", itemPath.c_str(),
                                 placed.first->second.c_str());
                delete item;
                continue;
            }
        }
        items[kept++] = item;
    }
    items.resize(kept);
}

// The folders placed in the tree of the folder's root. A different medium
// under the same mount path starts afresh.
FSTreeReader::TreeFolders* FSTreeReader::foldersOf(const Item& folder)
{
    const std::string& mount = rootOf(folder).getName();
    struct stat64 st;
    if (stat64(mount.c_str(), &st) != 0) {
        return nullptr;
    }
    TreeFolders& tree = m_Trees[mount];
    const FolderIdentity root{st.st_dev, st.st_ino};
    if (!(tree.root == root)) {
        tree.root = root;
        tree.paths.clear();
    }
    return &tree;
}

void FSTreeReader::forgetTree(const std::string& mountPath)
{
    m_Trees.erase(mountPath);
}

void FSTreeReader::setReadabilitySource(const std::string& mountPath, FileReadabilitySource* source)
{
    std::lock_guard<std::mutex> lock(m_SourcesMutex);
    m_Sources[mountPath] = source;
}

void FSTreeReader::removeReadabilitySource(const std::string& mountPath, const FileReadabilitySource* source)
{
    std::lock_guard<std::mutex> lock(m_SourcesMutex);
    auto it = m_Sources.find(mountPath);
    if (it != m_Sources.end() && it->second == source) {
        m_Sources.erase(it);
    }
}

FileReadabilitySource* FSTreeReader::readabilitySourceOf(const std::string& mountPath)
{
    std::lock_guard<std::mutex> lock(m_SourcesMutex);
    auto it = m_Sources.find(mountPath);
    return it != m_Sources.end() ? it->second : nullptr;
}

// "folder" beats "album" beats "cover"; between equal names the better
// picture format wins.
void FSTreeReader::considerFolderCover(const std::string& name, uint8_t extensionPriority, FolderScan& scan)
{
    std::string base = pictureBaseName(name);
    uint32_t namePriority = 0;
    for (const ExtensionEntry& entry : kFolderCoverNames) {
        if (strcasecmp(base.c_str(), entry.extension) == 0) {
            namePriority = entry.value;
        }
    }
    if (namePriority == 0) {
        return;
    }
    if (scan.coverName.empty() || namePriority > scan.coverNamePriority ||
        (namePriority == scan.coverNamePriority && extensionPriority > scan.coverExtensionPriority)) {
        scan.coverName = name;
        scan.coverNamePriority = namePriority;
        scan.coverExtensionPriority = extensionPriority;
    }
}

// Second pass over a folder with audio files and pictures: a picture whose
// base name is exactly an audio file's name without its extension becomes
// that file's cover, the best picture format winning.
void FSTreeReader::assignFileCovers(const std::string& path, const std::string& mountRealPath,
                                    std::vector<Item*>& items)
{
    m_Owner.log("(reading \"%s\" - second pass)", path.c_str());
    DirectoryStream stream(path, mountRealPath);
    if (!stream.isOpen()) {
        m_Owner.logLevelColour(5, 2, "re-open failed");
        return;
    }
    auto isFile = [](const Item* item) { return item->getKind() == Item::KindFile; };
    std::sort(items.begin(), items.end(), [&isFile](const Item* a, const Item* b) {
        if (isFile(a) != isFile(b)) {
            return !isFile(a);
        }
        return fileBaseName(a->getName()) < fileBaseName(b->getName());
    });
    auto files = std::find_if(items.begin(), items.end(), isFile);
    Entry entry;
    while (stream.next(entry.name)) {
        uint32_t length = 0;
        const char* extension = extensionOf(entry.name, length);
        uint8_t priority = 0;
        if (isSkippedName(entry.name) || !classifyPictureExtension(extension, length, priority) ||
            !stream.status(entry, false) || !entry.isRegular) {
            continue;
        }
        std::string base = pictureBaseName(entry.name);
        auto match = std::lower_bound(files, items.end(), base, [](const Item* item, const std::string& key) {
            return fileBaseName(item->getName()) < key;
        });
        for (; match != items.end() && fileBaseName((*match)->getName()) == base; ++match) {
            FSFile* file = static_cast<FSFile*>(*match);
            if (file->getCoverFileName().empty() || file->getCoverPriority() < priority) {
                file->setCover(entry.name, priority);
            }
        }
    }
}

void FSTreeReader::readPlaylist(Playlist& playlist, TreeContext& context)
{
    std::string path = playlist.getPath();
    // Not blocking and a regular file only: the entry may have been replaced
    // by a FIFO since the folder was listed; and only within the medium: by a
    // link out of it too.
    int error = 0;
    const int fd = MountedMediaRoots::openFileWithin(path, rootOf(playlist).getName(), error);
    if (fd < 0) {
        m_Owner.logLevel(4, "playlist \"%s\" not read: %s", path.c_str(), std::strerror(error));
        return;
    }
    try {
        qrn::media::demux::FileHandleReader reader(fd);
        qrn::media::demux::SequentialReader sequence(&reader, 0, reader.getSize());
        uint8_t buffer[512];
        qrn::media::playlist::LineReader lines(sequence, buffer, sizeof(buffer));
        playlist.read(lines, context);
    } catch (const std::exception& e) {
        m_Owner.logLevel(4, "playlist \"%s\": %s", path.c_str(), e.what());
    }
    close(fd);
}

bool FSTreeReader::addPlaylistEntry(Playlist& playlist, const std::string& name, const std::string& reference)
{
    std::string::size_type cut = reference.find_last_of("/\\.");
    if (cut == std::string::npos || reference[cut] != '.') {
        return true;
    }
    const char* extension = reference.c_str() + cut;
    uint32_t length = static_cast<uint32_t>(reference.size() - cut);
    uint32_t type = 0;
    if (classifyAudioExtension(extension, length, type)) {
        Group* parent = playlist.getParent();
        Directory* base = parent != nullptr && parent->getKind() == Item::KindDirectory ? static_cast<Directory*>(parent)
                                                                                         : nullptr;
        playlist.addOwnedEntry(new FileLink(&playlist, base, name, reference, type));
    } else if (classifyPlaylistExtension(extension, length, type)) {
        playlist.addOwnedEntry(new PlaylistLink(&playlist, name, reference, type));
    }
    return true;
}

}}}}
