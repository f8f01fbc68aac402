/*
 * The constructor builds the whole tree first and numbers it in a single pass afterwards, so later
 * lookups only read. Every node below the root is owned by its parent's children list, while the
 * uid table and the track list hold plain pointers into the same tree. They stay valid because
 * each such node has its own heap allocation and no node is removed.
 */
#include "tools/btsvc/MediaTree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace qrn { namespace tools { namespace btsvc {

namespace {

MediaTree::Node* addChild(MediaTree::Node& parent, const std::string& name, uint32_t type)
{
    std::unique_ptr<MediaTree::Node> child(new MediaTree::Node());
    child->name = name;
    child->type = type;
    child->parent = &parent;
    parent.children.push_back(std::move(child));
    return parent.children.back().get();
}

}

MediaTree::MediaTree(const std::string& folder)
{
    m_Root.uid = 1;
    m_Root.name = "Root";
    if (folder.empty()) {
        for (int f = 1; f <= 3; ++f) {
            Node* album = addChild(m_Root, "Folder " + std::to_string(f), TYPE_FOLDER);
            for (int t = 1; t <= 4; ++t) {
                addChild(*album, "Track " + std::to_string(t), TYPE_TRACK);
            }
        }
    } else {
        readFolder(m_Root, folder);
    }
    // Slot 0 is a filler that makes a uid its own index: find(0) gives null, find(1) the root, and
    // the first numbered child, uid 2, lands in slot 2.
    m_ByUid.push_back(nullptr);
    m_ByUid.push_back(&m_Root);
    number(m_Root);
}

void MediaTree::readFolder(Node& node, const std::string& path)
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat st;
            // stat follows symbolic links, so a link to a directory counts as a folder. Entries it
            // fails on are left out.
            if (name == "." || name == ".." || ::stat((path + "/" + name).c_str(), &st) != 0) {
                continue;
            }
            (S_ISDIR(st.st_mode) ? folders : files).push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    for (const std::string& name : folders) {
        readFolder(*addChild(node, name, TYPE_FOLDER), path + "/" + name);
    }
    for (const std::string& name : files) {
        addChild(node, name, TYPE_TRACK);
    }
}

void MediaTree::number(Node& node)
{
    for (const std::unique_ptr<Node>& child : node.children) {
        // The counter and the table must advance together, or find() would return the wrong node.
        child->uid = m_NextUid++;
        m_ByUid.push_back(child.get());
        if (child->isFolder()) {
            number(*child);
        } else {
            m_Tracks.push_back(child.get());
        }
    }
}

const MediaTree::Node* MediaTree::find(uint64_t uid) const { return uid < m_ByUid.size() ? m_ByUid[uid] : nullptr; }

int MediaTree::trackIndex(const Node* track) const
{
    const auto it = std::find(m_Tracks.begin(), m_Tracks.end(), track);
    return it == m_Tracks.end() ? -1 : static_cast<int>(it - m_Tracks.begin());
}

}}}
