// The model of one browse list of a medium database: the entries of one
// metadata type (titles, playlists, albums, artists, genres), restricted by
// filter values (the titles of one album of one artist) in one sort order.
// The HMI scrolls such a list by index, jumps to an entry by id, asks for
// neighbours and for the alphabetical jump list; the cache answers from up
// to four fragments of the list held in memory and loads a missing window
// with one keyset query of its filter. Title lists use the track fragments
// (25 entries), every other list the entry fragments (62).
//
// A database folder of the file-system player owns one cache per browse
// level: it configures it (clearFilter, setFilter, setTargetType, optionally
// overwriteSortOrder, setStopOnCharacterSwitch, setExtraInfoRequest), calls
// prepare and then reads it; the probes (isIndexCached and the like) tell
// whether a request can be answered without a query. The cache is the
// list's jump list as well, built step by step through the filter. No lock
// of its own: one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/media/database/JumpList.h"
#include "lib/media/database/MetadataEntryFilter.h"
#include "lib/media/database/MetadataTypeList.h"
#include "lib/media/database/SortOrder.h"

namespace qrn { namespace media { namespace common { class Loggable; } } }

namespace qrn { namespace media { namespace database {

class Connection;
class ExtraInfoRequest;

class MetadataEntryCache : public JumpList {
public:
    static constexpr uint32_t MaxCacheFragmentCount = 4;

    // scopeIdentifier names the temporary tables of the jump list and the
    // filter; two caches on one connection need different identifiers.
    // 0: none (the jump list is then complete and not operational).
    MetadataEntryCache(Connection& connection, uint8_t scopeIdentifier);
    ~MetadataEntryCache() override;

    // --- configuration ---
    void setTargetType(uint8_t targetTypeID);
    // A project type and an entry id (0: no filter on that type).
    void setFilter(uint8_t targetTypeID, uint32_t entryID);
    void clearFilter();
    void overwriteSortOrder(const SortOrder& sortOrder);
    void setStopOnCharacterSwitch(bool stop);
    void setExtraInfoRequest(const ExtraInfoRequest* request);
    // Counts the list and makes the data valid; returns the count.
    uint32_t prepare();
    void invalidate();
    void clearCache();
    // Takes over another cache's state (not its extra-info request).
    void assign(const MetadataEntryCache* other);

    // --- queries ---
    uint32_t getEntryCount() const;
    bool isDataValid() const { return m_DataValid; }
    uint8_t getTargetType() const { return m_TargetTypeID; }
    // The entry at a list index; an empty entry (logged) outside the list.
    TrackEntry getTrackEntry(uint32_t index);
    MetadataEntry getEntry(uint32_t index);
    // For lists other than titles only the MetadataEntry part is filled.
    TrackEntry getEntryByID(uint32_t entryID);
    MetadataEntry getEntryDetail(uint32_t entryID);
    void getEntryDetails(const std::vector<uint32_t>& entryIDs);
    bool getIndexFromEntryID(uint32_t entryID, int32_t& index, bool useCache);
    // 0 when there is no such entry.
    uint32_t getAdjacentEntryID(uint32_t entryID, bool previous);
    uint32_t getPreviousEntryID(uint32_t entryID) { return getAdjacentEntryID(entryID, true); }
    bool getNameFromID(uint8_t targetTypeID, uint32_t entryID, std::string& name);
    bool getNameFromID(uint32_t entryID, std::string& name);

    bool isIndexCached(uint32_t index);
    bool isEntryCached(uint32_t entryID);
    bool isIndexOfEntryCached(uint32_t entryID);

    uint32_t getLetterMatchingIndexes(LetterPair* out, uint32_t count, bool restart);
    bool isJumpListPending() const;
    // One step of building the jump list when it is pending.
    int stepCreateJumpTarget();

    MetadataEntryFilter& getFilter() { return m_Filter; }

private:
    template <class Fragment>
    using Slots = std::array<std::unique_ptr<Fragment>, MaxCacheFragmentCount>;

    template <class Fragment>
    Fragment& takeFragment(Slots<Fragment>& slots, bool indexValid, bool continuous);
    template <class Fragment>
    bool findNearest(const Slots<Fragment>& slots, uint32_t request, int32_t& index,
                     const typename Fragment::Entry*& entry) const;
    template <class Fragment>
    typename Fragment::Entry getIndexedEntry(Slots<Fragment>& slots, uint32_t request, uint32_t radius,
                                             bool kindMatches);
    template <class Fragment>
    typename Fragment::Entry lookupByID(Slots<Fragment>& slots, uint32_t entryID, bool withDetails, bool caching);
    template <class Fragment>
    bool findIndexOfEntry(const Slots<Fragment>& slots, uint32_t entryID, int32_t& index) const;
    template <class Fragment>
    void storeIndex(Slots<Fragment>& slots, const typename Fragment::Entry& entry, int32_t index);
    template <class Fragment>
    bool findAdjacent(const Slots<Fragment>& slots, uint32_t entryID, bool previous, uint32_t& neighbour) const;
    template <class Fragment>
    uint32_t loadAdjacent(Slots<Fragment>& slots, uint32_t entryID, bool previous);
    template <class Fragment>
    bool holdsEntry(const Slots<Fragment>& slots, uint32_t entryID, bool indexedOnly) const;
    // The slots in search order: the current one, then upwards, wrapping.
    uint32_t slotAt(uint32_t step) const { return (m_CurrentSlot + step) % MaxCacheFragmentCount; }
    bool isTitleList() const { return m_TargetTypeID == MetadataTypeList::BuiltInType_Title; }
    void freeFragments();
    void logInvalidRequest(const char* operation, uint32_t index);

    MetadataEntryFilter m_Filter;
    Slots<EntryFragment> m_EntryCache;
    Slots<TrackFragment> m_TrackEntryCache;
    qrn::media::common::Loggable* m_Logger;
    SortOrder m_SortOrder;
    const SortOrder* m_ActiveSortOrder;
    uint32_t m_CurrentSlot;
    uint32_t m_EntryCount;
    uint8_t m_TargetTypeID;
    uint8_t m_MaxTypeID;
    bool m_DataValid;
    bool m_StopOnCharacterSwitch;
};

}}}
