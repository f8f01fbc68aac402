// Fills the play tree of a mounted partition from the file system. The tree
// context asks it for a folder's entries when the folder is first needed and
// for a playlist file's entries when the playlist is first opened. It
// decides which entries become folders, audio files (with the decoder's
// file type) or playlists, skips hidden and foreign entries, honours a
// ".nomedia" marker, caps large folders and deep trees, finds the cover
// picture of a folder and of single audio files, and notices the entries
// the partition checks after reading its root ("metainfo2.txt", any
// sub-folder or file with an extension). Symbolic links are followed only
// within the medium, and each folder and file enters the tree once: a second
// name in one folder and a folder already listed elsewhere are skipped. One lives in each file-system player and serves both
// of its partitions; it logs through the player.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/media/playlist/TreeReader.h"

namespace qrn { namespace media { namespace common {
class Loggable;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {

class FileReadabilitySource;

class FSTreeReader : public qrn::media::playlist::TreeReader {
public:
    // A folder yields at most this many items.
    static constexpr uint32_t MaxItemsPerFolder = 1000;
    // Folders deeper than this many ancestors list no sub-folders: the tree
    // reaches 20 levels below the root; deeper folders are left out, each
    // folder read at the limit logs how many.
    static constexpr uint32_t MaxFolderDepth = 19;

    explicit FSTreeReader(qrn::media::common::Loggable& owner);
    ~FSTreeReader() override;

    void readDirectory(qrn::media::playlist::Directory& folder, std::vector<qrn::media::playlist::Item*>& items) override;
    void readPlaylist(qrn::media::playlist::Playlist& playlist, qrn::media::playlist::TreeContext& context) override;
    // Links audio files and other playlists; everything else is ignored.
    // Always true, so that parsing goes on.
    bool addPlaylistEntry(qrn::media::playlist::Playlist& playlist, const std::string& name,
                          const std::string& reference) override;

    // Where the files of the tree mounted at mountPath get their recorded
    // readability (its partition); not owned. Each tree asks only its own
    // source, so one partition never reads another's database. The partition
    // registers itself while it exists; remove takes the source away only
    // when it is still the one registered.
    void setReadabilitySource(const std::string& mountPath, FileReadabilitySource* source);
    void removeReadabilitySource(const std::string& mountPath, const FileReadabilitySource* source);
    bool hasFoundMetainfo() const { return m_FoundMetainfo != 0; }
    bool hasFoundEntries() const { return m_FoundEntries != 0; }
    // Sub-folders left out at the depth limit by every read so far.
    uint32_t getFoldersLeftOut() const { return m_FoldersLeftOut; }
    void clearFoundFlags()
    {
        m_FoundMetainfo = 0;
        m_FoundEntries = 0;
    }
    // Forgets which folders the tree mounted there holds; for a tree that
    // is dropped and built anew.
    void forgetTree(const std::string& mountPath);

    // The extension with its dot ("." and 3 or 4 characters, ASCII case
    // ignored) to the decoder's file type, the playlist format or the
    // picture priority; false when it is none of them.
    static bool classifyAudioExtension(const char* extension, uint32_t length, uint32_t& type);
    static bool classifyPlaylistExtension(const char* extension, uint32_t length, uint32_t& type);
    static bool classifyPictureExtension(const char* extension, uint32_t length, uint8_t& priority);

private:
    struct Entry;
    struct FolderScan;
    // A folder on the medium: device and inode.
    struct FolderIdentity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const FolderIdentity& other) const
        {
            return device == other.device && inode == other.inode;
        }
        bool operator<(const FolderIdentity& other) const
        {
            return device != other.device ? device < other.device : inode < other.inode;
        }
    };
    // The folders of one tree, each with the one path it is listed under.
    struct TreeFolders {
        FolderIdentity root;
        std::map<FolderIdentity, std::string> paths;
    };

    bool addListed(qrn::media::playlist::Item* item, const Entry& entry, FolderScan& scan,
                   std::vector<qrn::media::playlist::Item*>& items);
    void admitFolders(qrn::media::playlist::Directory& folder, const std::string& path, FolderScan& scan,
                      std::vector<qrn::media::playlist::Item*>& items);
    TreeFolders* foldersOf(const qrn::media::playlist::Item& folder);

    bool listEntry(qrn::media::playlist::Directory& folder, const Entry& entry, bool listFolders,
                   FolderScan& scan, std::vector<qrn::media::playlist::Item*>& items);
    void considerFolderCover(const std::string& name, uint8_t extensionPriority, FolderScan& scan);
    void assignFileCovers(const std::string& path, const std::string& mountRealPath,
                          std::vector<qrn::media::playlist::Item*>& items);

    FileReadabilitySource* readabilitySourceOf(const std::string& mountPath);

    // By mount path. Partitions come and go on the task thread while the
    // worker reads folders.
    std::mutex m_SourcesMutex;
    std::map<std::string, FileReadabilitySource*> m_Sources;
    // By mount path.
    std::map<std::string, TreeFolders> m_Trees;
    uint8_t m_FoundMetainfo;
    uint8_t m_FoundEntries;
    uint32_t m_FoldersLeftOut;
    qrn::media::common::Loggable& m_Owner;
};

}}}}
