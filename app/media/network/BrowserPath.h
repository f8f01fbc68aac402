// The chain of folders from a media server's root down to one container:
// first the root's child, last the current container. An item may be known
// by its position only (as the application's list-path request names it) or
// by its id only (after forgetIndexes); the network browser completes it
// from the server when it is used. A value, copied and compared by the
// stream browser and the track changer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace halden2 { namespace media { namespace network {

struct PathItem {
    std::string id;
    std::string title;
    uint32_t index = 0;
    int32_t type = 0;
    // Which of the fields are known (BrowserPath::Have...).
    uint32_t m_Availability = 0;
};

class BrowserPath {
public:
    static constexpr uint32_t HaveId = 1;
    static constexpr uint32_t HaveTitle = 2;
    static constexpr uint32_t HaveIndex = 4;
    static constexpr uint32_t HaveType = 8;
    static constexpr uint32_t HaveAll = 15;
    // Folder depths fit the 7 depth bits of an entry id.
    static constexpr size_t MAX_ITEMS = 127;

    // "0" (the ContentDirectory root) when empty.
    std::string getCurrentContainerId() const;
    // Same number of items with the same index at every level.
    bool operator==(const BrowserPath& other) const;
    bool operator!=(const BrowserPath& other) const { return !(*this == other); }
    // Items known by id are to be found again by id (old index as hint).
    void forgetIndexes();

    size_t size() const { return m_Items.size(); }
    bool empty() const { return m_Items.empty(); }
    PathItem& operator[](size_t n) { return m_Items[n]; }
    const PathItem& operator[](size_t n) const { return m_Items[n]; }
    PathItem& back() { return m_Items.back(); }
    void append(const PathItem& item) { m_Items.push_back(item); }
    void removeLast() { m_Items.pop_back(); }
    void clear() { m_Items.clear(); }
    void reverse();

private:
    std::vector<PathItem> m_Items;
};

}}}}
