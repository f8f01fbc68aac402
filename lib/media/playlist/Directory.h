// A folder of the medium in the play tree. It owns its children in play
// order (as the tree context sorted them) and keeps the numbers of playable
// files: its own, those loaded in its subtree, and the subtree's total,
// exact once every folder below has been read. The file-system tree reader
// derives its folder class from it; the media database's importer builds
// directories of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/media/playlist/Group.h"

namespace qrn { namespace media { namespace playlist {

class TreeContext;

class Directory : public Group {
public:
    Directory(Group* parent, const std::string& name, uint32_t id);
    // Detaches the subtree, then deletes the children last to first.
    ~Directory() override;

    void detach() override;
    void statusChanged(uint8_t newStatus, uint8_t oldStatus) override;
    void unload() override;
    uint32_t getNumItems() const override { return static_cast<uint32_t>(m_Children.size()); }
    Item* getChild(uint32_t index) const override { return m_Children[index]; }
    uint32_t getOwnedCount() const override { return static_cast<uint32_t>(m_Children.size()); }
    Item* getOwned(uint32_t index) const override { return m_Children[index]; }

    // Appends the item and takes ownership; a failed append destroys it.
    void addChild(Item* item);

    void updatePlayableCounts();
    uint32_t getOwnPlayableItems() const { return m_OwnPlayableItems; }
    uint32_t getPlayableItems() const { return m_PlayableItems; }
    uint32_t getTotalPlayableItems() const { return m_TotalPlayableItems; }
    bool isPlayableItemsComplete() const { return m_PlayableItemsComplete != 0; }

private:
    friend class TreeContext;

    void deleteChildren();
    void addPlayableItemCount(uint32_t count);
    void removePlayableItemCount(uint32_t count);
    void updateCompleteness();

    std::vector<Item*> m_Children;
    uint32_t m_OwnPlayableItems;
    uint32_t m_PlayableItems;
    uint32_t m_TotalPlayableItems;
    uint8_t m_PlayableItemsComplete;
};

}}}
