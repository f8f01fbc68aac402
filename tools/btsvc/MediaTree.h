// The phone's media as the Bluetooth service stand-in offers them: a tree of
// folders (item type 2) and tracks (type 1), the root with uid 1 and the rest
// numbered from 2 in a depth-first walk, folders before files, each in byte
// order of their names. Read from a folder once, or the built-in tree of 3
// folders of 4 tracks. Constant after construction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrn { namespace tools { namespace btsvc {

class MediaTree {
public:
    struct Node {
        uint64_t uid = 0;
        std::string name;
        uint32_t type = 2;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        bool isFolder() const { return type == 2; }
    };

    static constexpr uint32_t TYPE_TRACK = 1;
    static constexpr uint32_t TYPE_FOLDER = 2;

    // The folder's tree, or the built-in tree for an empty path.
    explicit MediaTree(const std::string& folder);

    const Node& root() const { return m_Root; }
    const Node* find(uint64_t uid) const;
    // The tracks in walk order.
    const std::vector<const Node*>& tracks() const { return m_Tracks; }
    // Position of a track in tracks(), or -1.
    int trackIndex(const Node* track) const;

private:
    void readFolder(Node& node, const std::string& path);
    void number(Node& node);

    Node m_Root;
    uint64_t m_NextUid = 2;
    std::vector<const Node*> m_ByUid;
    std::vector<const Node*> m_Tracks;
};

}}}
