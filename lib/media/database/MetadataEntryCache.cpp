/*
 * Answers requests on a prepared list from two sets of four fragment slots, one for titles and one
 * for every other type, and goes to the filter for what they lack. Requests by index run through
 * findNearest and getIndexedEntry, those by id through lookupByID, those for neighbours through
 * findAdjacent and loadAdjacent. What gets cached is placed by takeFragment, which moves the slot
 * position both sets share. The list must be configured before prepare, which counts it; a later
 * change of type or filter invalidates the data, and prepare has to run again.
 */
#include "lib/media/database/MetadataEntryCache.h"

#include "common/errors/Assert.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/Settings.h"

namespace qrn { namespace media { namespace database {

namespace {
// Window radius: half a fragment.
const uint32_t kTrackRadius = 12;
// Half of the 62 entries a fragment holds; kTrackRadius is likewise half of 25. A window loaded
// next to a cached element therefore reaches any request within the radius.
const uint32_t kEntryRadius = 31;
}

// The JumpList base is complete before m_Filter is built, so isOperational can already be asked
// here; the filter gets the jump list only when it is operational.
MetadataEntryCache::MetadataEntryCache(Connection& connection, uint8_t scopeIdentifier)
    : JumpList(connection, scopeIdentifier), m_Filter(&connection, scopeIdentifier, isOperational() ? this : nullptr),
      m_Logger(connection.getLogger()), m_ActiveSortOrder(nullptr), m_CurrentSlot(0), m_EntryCount(0),
      m_TargetTypeID(MetadataTypeList::BuiltInType_Title),
      m_MaxTypeID(connection.getSettings().m_TypeList.getTypeCount()), m_DataValid(false),
      m_StopOnCharacterSwitch(true)
{
}

MetadataEntryCache::~MetadataEntryCache()
{
    freeFragments();
}

// Leaves m_CurrentSlot alone, so the next new fragment goes into the slot below it even though all
// are empty.
void MetadataEntryCache::freeFragments()
{
    for (uint32_t i = 0; i < MaxCacheFragmentCount; ++i) {
        m_EntryCache[i].reset();
        m_TrackEntryCache[i].reset();
    }
}

void MetadataEntryCache::setTargetType(uint8_t targetTypeID)
{
    QRN_ASSERT_FATAL(targetTypeID < m_MaxTypeID);
    if (targetTypeID != m_TargetTypeID) {
        // Has to run before the type changes, while the state still belongs to the old type. On a
        // prepared cache it also drops the extra-info request and the character-switch setting, so
        // set those after the type and filter.
        invalidate();
        m_TargetTypeID = targetTypeID;
    }
}

void MetadataEntryCache::setFilter(uint8_t targetTypeID, uint32_t entryID)
{
    QRN_ASSERT_FATAL(targetTypeID < m_MaxTypeID);
    // The filter reports whether the value really changed; setting the same value again keeps the
    // fragments and the count.
    if (m_Filter.setFilter(targetTypeID, entryID)) {
        invalidate();
    }
}

void MetadataEntryCache::clearFilter()
{
    m_Filter.clearFilter();
    // An overwritten sort order lasts until here: invalidate alone keeps it, so a change of type
    // or filter does not bring the default order back.
    m_SortOrder.clear();
    m_ActiveSortOrder = nullptr;
    invalidate();
}

void MetadataEntryCache::overwriteSortOrder(const SortOrder& sortOrder)
{
    // Fragments and jump list follow the order they were loaded in, so it may change only before
    // prepare.
    QRN_ASSERT_FATAL(!m_DataValid);
    m_SortOrder = sortOrder;
    // Points at the cache's own copy, so the caller's object may go away. A null pointer means the
    // default order.
    m_ActiveSortOrder = &m_SortOrder;
}

void MetadataEntryCache::setStopOnCharacterSwitch(bool stop)
{
    QRN_ASSERT_FATAL(!m_DataValid);
    m_StopOnCharacterSwitch = stop;
}

void MetadataEntryCache::setExtraInfoRequest(const ExtraInfoRequest* request)
{
    // Allowed after prepare as well: the extra values do not alter the count or the order, so only
    // the fragments loaded without them go. Requests are compared by address.
    if (request != m_Filter.getExtraInfoRequest()) {
        m_Filter.setExtraInfoRequest(request);
        freeFragments();
    }
}

uint32_t MetadataEntryCache::prepare()
{
    // Repeated calls cost no query; the list is counted again only after invalidate.
    if (m_DataValid) {
        return m_EntryCount;
    }
    // The caller's wish counts only in the default order; with an overwritten sort order the stop
    // is always off.
    JumpList::setStopOnCharacterSwitch(m_ActiveSortOrder == nullptr ? m_StopOnCharacterSwitch : false);
    // Set here because the target type may still change after overwriteSortOrder.
    m_SortOrder.setBuiltInTargetActive(isTitleList());
    m_EntryCount = m_Filter.getEntryCount(m_TargetTypeID);
    m_DataValid = true;
    return m_EntryCount;
}

// Drops what was derived from the list and resets the per-list settings, but keeps filter, target
// type and sort order. On a cache that is not prepared it does nothing, so settings made ahead of
// prepare survive further configuration calls.
void MetadataEntryCache::invalidate()
{
    if (!m_DataValid) {
        return;
    }
    freeFragments();
    m_Filter.setExtraInfoRequest(nullptr);
    clearJumpList();
    JumpList::setStopOnCharacterSwitch(false);
    m_DataValid = false;
    m_StopOnCharacterSwitch = true;
    m_EntryCount = 0;
}

// Frees the memory of the fragments while count, filter and jump list stay valid; later requests
// load their windows again.
void MetadataEntryCache::clearCache()
{
    if (m_DataValid) {
        freeFragments();
    }
    m_CurrentSlot = 0;
}

void MetadataEntryCache::assign(const MetadataEntryCache* other)
{
    if (other == nullptr || !other->m_DataValid) {
        return;
    }
    // With equal count and filter the other cache can offer at most a more complete jump list;
    // when it has none, the own fragments are kept.
    if (other->m_EntryCount == m_EntryCount && m_Filter.hasSameFilter(other->m_Filter) &&
        (isJumpListFull() || !other->isJumpListFull())) {
        // Only a complete jump list of the other cache is worth taking.
        return;
    }
    copy(*other);
    m_Filter.copyFilter(other->m_Filter);
    for (uint32_t i = 0; i < MaxCacheFragmentCount; ++i) {
        // Fragments are copied, not shared, so each cache can replace its slots without touching
        // the other's.
        m_EntryCache[i].reset(other->m_EntryCache[i] ? new EntryFragment(*other->m_EntryCache[i]) : nullptr);
        m_TrackEntryCache[i].reset(other->m_TrackEntryCache[i] ? new TrackFragment(*other->m_TrackEntryCache[i])
                                                               : nullptr);
    }
    m_SortOrder = other->m_SortOrder;
    // Redirected to the own copy made above; taking the pointer over would tie this cache to the
    // lifetime of the other.
    m_ActiveSortOrder = other->m_ActiveSortOrder != nullptr ? &m_SortOrder : nullptr;
    m_CurrentSlot = other->m_CurrentSlot;
    m_EntryCount = other->m_EntryCount;
    m_TargetTypeID = other->m_TargetTypeID;
    m_MaxTypeID = other->m_MaxTypeID;
    m_DataValid = other->m_DataValid;
    JumpList::setStopOnCharacterSwitch(m_ActiveSortOrder == nullptr ? m_StopOnCharacterSwitch : false);
}

uint32_t MetadataEntryCache::getEntryCount() const
{
    // Before prepare the count is 0 and would look like an empty list.
    QRN_ASSERT_FATAL(m_DataValid);
    return m_EntryCount;
}

// Slot rule: a loose fragment reuses the first existing loose fragment of
// the same kind that has room, searched from the current slot; anything
// else replaces the oldest fragment, the slot below the current one.
template <class Fragment>
Fragment& MetadataEntryCache::takeFragment(Slots<Fragment>& slots, bool indexValid, bool continuous)
{
    // Continuous fragments are never reused, as each holds one unbroken run loaded by one query.
    if (!continuous) {
        for (uint32_t step = 0; step < MaxCacheFragmentCount; ++step) {
            Fragment* fragment = slots[slotAt(step)].get();
            if (fragment != nullptr && !fragment->isContinous() && fragment->isIndexValid() == indexValid &&
                !fragment->isFull()) {
                return *fragment;
            }
        }
    }
    // Steps down and wraps: from slot 0 to (0 + 4 - 1) % 4 = 3, then 2, 1, 0. As slotAt searches
    // upwards from here, the newest fragment comes first and the oldest last.
    m_CurrentSlot = (m_CurrentSlot + MaxCacheFragmentCount - 1) % MaxCacheFragmentCount;
    QRN_ASSERT_FATAL(m_CurrentSlot < MaxCacheFragmentCount);
    // Destroys the fragment held so far, and with it whatever entry pointers findNearest gave out;
    // copy what is still needed before calling takeFragment.
    slots[m_CurrentSlot].reset(new Fragment(indexValid, continuous));
    return *slots[m_CurrentSlot];
}

// The cached element nearest to the index; the search narrows its distance
// to every answer, so the last answer is the nearest.
template <class Fragment>
bool MetadataEntryCache::findNearest(const Slots<Fragment>& slots, uint32_t request, int32_t& index,
                                     const typename Fragment::Entry*& entry) const
{
    bool found = false;
    // No two indexes in the list are further apart than this, so the first search is effectively
    // unlimited.
    uint32_t distance = m_EntryCount;
    for (uint32_t step = 0; step < MaxCacheFragmentCount; ++step) {
        const Fragment* fragment = slots[slotAt(step)].get();
        int32_t answerIndex = 0;
        const typename Fragment::Entry* answerEntry = nullptr;
        if (fragment == nullptr || !fragment->getNearestEntry(request, distance, answerIndex, answerEntry)) {
            continue;
        }
        found = true;
        index = answerIndex;
        entry = answerEntry;
        const int64_t d = static_cast<int64_t>(answerIndex) - request;
        distance = static_cast<uint32_t>(d < 0 ? -d : d);
        if (distance == 0) {
            break;
        }
    }
    return found;
}

// Returns a cached element at exactly this index, or else loads one window and reads the answer
// from it. The window continues from the nearest cached element when that lies within the radius,
// otherwise it starts a little before the request.
template <class Fragment>
typename Fragment::Entry MetadataEntryCache::getIndexedEntry(Slots<Fragment>& slots, uint32_t request,
                                                             uint32_t radius, bool kindMatches)
{
    typedef typename Fragment::Entry Entry;
    int32_t nearestIndex = 0;
    const Entry* nearest = nullptr;
    const bool found = findNearest(slots, request, nearestIndex, nearest);
    if (found && nearestIndex == static_cast<int64_t>(request)) {
        return nearest != nullptr ? *nearest : Entry();
    }
    // Loading needs the fragments of the list's kind.
    QRN_ASSERT_FATAL(kindMatches);
    // A copy, because takeFragment below may destroy the fragment that nearest points into.
    const Entry reference = found && nearest != nullptr ? *nearest : Entry();
    // Signed 64-bit values keep the differences below from wrapping when the request lies under
    // the nearest index.
    const int64_t n = found ? nearestIndex : 0;
    const int64_t r = request;
    uint32_t start;
    bool ascending = true;
    // The request lies just below the nearest element: with n = 100, radius 31 and request 80, the
    // window starts at 99 and runs downwards.
    if (found && (n > radius ? n - radius : 0) <= r && r < n) {
        start = static_cast<uint32_t>(n - 1);
        ascending = false;
    } else if (found && n < r && r <= std::min<int64_t>(n + radius, m_EntryCount)) {
        // The request lies just above: with n = 100, radius 12 and request 112, the window starts
        // at 101 and its 25 entries cover it. Request 113 is out of reach and gets a fresh window.
        start = static_cast<uint32_t>(n + 1);
    } else {
        // Some entries before the request are loaded too, so scrolling back a little needs no
        // query. Radius 31 gives 14: request 200 starts at 186, request 10 at 0. Radius 12 gives
        // 5.
        const uint32_t lookBack = radius / 2 - 1;
        start = request > lookBack ? request - lookBack : 0;
    }
    Fragment& window = takeFragment(slots, true, true);
    window.setStartIndex(start);
    window.setDirection(ascending);
    m_Filter.getMetadataList(m_TargetTypeID, window, found ? nearestIndex : 0, reference, m_EntryCount,
                             m_ActiveSortOrder);
    int32_t index = 0;
    const Entry* entry = nullptr;
    // Distance 0 accepts only the exact index; if the query did not deliver it, the caller gets an
    // empty entry.
    if (window.getNearestEntry(request, 0, index, entry) && entry != nullptr) {
        return *entry;
    }
    return Entry();
}

void MetadataEntryCache::logInvalidRequest(const char* operation, uint32_t index)
{
    m_Logger->log("MetadataEntryCache::%s: invalid request, m_EntryCount: %u, requestindex: %u", operation,
                  m_EntryCount, index);
}

TrackEntry MetadataEntryCache::getTrackEntry(uint32_t index)
{
    if (!m_DataValid || index >= m_EntryCount) {
        logInvalidRequest("getTrackEntry", index);
        return TrackEntry();
    }
    return getIndexedEntry(m_TrackEntryCache, index, kTrackRadius, isTitleList());
}

MetadataEntry MetadataEntryCache::getEntry(uint32_t index)
{
    if (!m_DataValid || index >= m_EntryCount) {
        logInvalidRequest("getEntry", index);
        return MetadataEntry();
    }
    return getIndexedEntry(m_EntryCache, index, kEntryRadius, !isTitleList());
}

// Lookup by id: from the fragments, else from the filter; with caching the
// answer (or the fact that the list lacks the id) goes into a loose
// fragment.
template <class Fragment>
typename Fragment::Entry MetadataEntryCache::lookupByID(Slots<Fragment>& slots, uint32_t entryID, bool withDetails,
                                                        bool caching)
{
    typedef typename Fragment::Entry Entry;
    for (uint32_t step = 0; step < MaxCacheFragmentCount; ++step) {
        // Declared inside the loop so that each fragment starts from an empty entry.
        Entry cached;
        const Fragment* fragment = slots[slotAt(step)].get();
        if (fragment != nullptr && fragment->getEntryByID(entryID, cached)) {
            return cached;
        }
    }
    const TrackEntry loaded = m_Filter.getEntryDetail(m_TargetTypeID, entryID, withDetails);
    // For entry fragments this keeps only the MetadataEntry part of the loaded track entry.
    const Entry entry = loaded;
    // Without caching the result is returned unchecked; callers compare its id with the one they
    // asked for.
    if (!caching) {
        return entry;
    }
    Fragment& collection = takeFragment(slots, false, false);
    if (entry.getEntryID() == entryID) {
        // The 0 is a placeholder, since this fragment is taken with indexValid false.
        collection.addEntry(entry, 0);
        return entry;
    }
    collection.addNegativeEntry(entryID);
    return Entry();
}

TrackEntry MetadataEntryCache::getEntryByID(uint32_t entryID)
{
    if (isTitleList()) {
        return lookupByID(m_TrackEntryCache, entryID, true, true);
    }
    TrackEntry result;
    result.assignEntry(lookupByID(m_EntryCache, entryID, true, true));
    return result;
}

MetadataEntry MetadataEntryCache::getEntryDetail(uint32_t entryID)
{
    // Title entries live in the other slot set, so a title list has to use getEntryByID.
    QRN_ASSERT_FATAL(!isTitleList());
    return lookupByID(m_EntryCache, entryID, true, true);
}

// Loads several entries with one call into a loose fragment, where lookupByID finds them later.
void MetadataEntryCache::getEntryDetails(const std::vector<uint32_t>& entryIDs)
{
    if (isTitleList()) {
        m_Filter.getEntryDetails(m_TargetTypeID, takeFragment(m_TrackEntryCache, false, false), entryIDs);
    } else {
        m_Filter.getEntryDetails(m_TargetTypeID, takeFragment(m_EntryCache, false, false), entryIDs);
    }
}

template <class Fragment>
bool MetadataEntryCache::findIndexOfEntry(const Slots<Fragment>& slots, uint32_t entryID, int32_t& index) const
{
    for (uint32_t step = 0; step < MaxCacheFragmentCount; ++step) {
        const Fragment* fragment = slots[slotAt(step)].get();
        // Also true for a stored negative element, which leaves index below 0; callers must check
        // the sign.
        if (fragment != nullptr && fragment->isIndexValid() && fragment->getIndexOfEntryID(entryID, index)) {
            return true;
        }
    }
    return false;
}

template <class Fragment>
void MetadataEntryCache::storeIndex(Slots<Fragment>& slots, const typename Fragment::Entry& entry, int32_t index)
{
    Fragment& collection = takeFragment(slots, true, false);
    if (index >= 0) {
        collection.addEntry(entry, index);
    } else {
        collection.addNegativeEntry(entry.getEntryID());
    }
}

// Finds the list position of an id, or returns false with index -1. With useCache false the stored
// positions are neither read nor extended, though lookupByID may still take the entry itself from
// a fragment.
bool MetadataEntryCache::getIndexFromEntryID(uint32_t entryID, int32_t& index, bool useCache)
{
    index = -1;
    if (useCache) {
        const bool cached = isTitleList() ? findIndexOfEntry(m_TrackEntryCache, entryID, index)
                                          : findIndexOfEntry(m_EntryCache, entryID, index);
        if (cached) {
            // A negative element: known not to be in the list.
            return index >= 0;
        }
    }
    TrackEntry entry;
    if (isTitleList()) {
        entry = lookupByID(m_TrackEntryCache, entryID, false, false);
    } else {
        entry.assignEntry(lookupByID(m_EntryCache, entryID, false, false));
    }
    uint32_t position = 0;
    // The checks run in this order so that the position is only computed for an existing entry
    // that passes the filter.
    bool found = entry.getEntryID() == entryID && entryID != 0 && m_Filter.includesEntryID(m_TargetTypeID, entryID) &&
                 m_Filter.getIndexFromEntryID(m_TargetTypeID, entry, m_ActiveSortOrder, position, useCache);
    if (found) {
        index = static_cast<int32_t>(position);
    }
    if (useCache && entryID != 0) {
        // An id that was not found is stored too, as an entry carrying just the id; with index
        // still -1, storeIndex records it as negative and the next call needs no query.
        TrackEntry stored = found ? entry : TrackEntry(entryID, std::string(), nullptr);
        if (isTitleList()) {
            storeIndex(m_TrackEntryCache, stored, index);
        } else {
            storeIndex<EntryFragment>(m_EntryCache, stored, index);
        }
    }
    return found;
}

template <class Fragment>
bool MetadataEntryCache::findAdjacent(const Slots<Fragment>& slots, uint32_t entryID, bool previous,
                                      uint32_t& neighbour) const
{
    for (uint32_t step = 0; step < MaxCacheFragmentCount; ++step) {
        const Fragment* fragment = slots[slotAt(step)].get();
        if (fragment != nullptr && fragment->getAdjacentEntryID(entryID, previous, neighbour)) {
            return true;
        }
    }
    return false;
}

template <class Fragment>
uint32_t MetadataEntryCache::loadAdjacent(Slots<Fragment>& slots, uint32_t entryID, bool previous)
{
    typedef typename Fragment::Entry Entry;
    const Entry entry = lookupByID(slots, entryID, false, false);
    if (entry.getEntryID() != entryID) {
        return 0;
    }
    // The position of the entry is unknown, so the run is continuous but has no valid indexes;
    // findIndexOfEntry therefore skips it.
    Fragment& run = takeFragment(slots, false, true);
    run.setDirection(!previous);
    // The entry itself opens the run, so that the neighbours loaded behind it connect to it.
    // Further steps in the same direction can then be answered by findAdjacent.
    run.addEntry(entry, 0);
    m_Filter.getMetadataList(m_TargetTypeID, run, 0, entry, m_EntryCount, m_ActiveSortOrder);
    uint32_t neighbour = 0;
    // Nothing beyond the entry in this direction, as at the end of the list, gives 0.
    return run.getAdjacentEntryID(entryID, previous, neighbour) ? neighbour : 0;
}

uint32_t MetadataEntryCache::getAdjacentEntryID(uint32_t entryID, bool previous)
{
    uint32_t neighbour = 0;
    if (isTitleList()) {
        if (findAdjacent(m_TrackEntryCache, entryID, previous, neighbour)) {
            return neighbour;
        }
        return loadAdjacent(m_TrackEntryCache, entryID, previous);
    }
    if (findAdjacent(m_EntryCache, entryID, previous, neighbour)) {
        return neighbour;
    }
    return loadAdjacent(m_EntryCache, entryID, previous);
}

// Asks the filter directly, without the fragments, so the type may differ from the one this cache
// lists.
bool MetadataEntryCache::getNameFromID(uint8_t targetTypeID, uint32_t entryID, std::string& name)
{
    QRN_ASSERT_FATAL(targetTypeID < m_MaxTypeID);
    return m_Filter.getNameFromID(targetTypeID, entryID, name);
}

bool MetadataEntryCache::getNameFromID(uint32_t entryID, std::string& name)
{
    return getNameFromID(m_TargetTypeID, entryID, name);
}

bool MetadataEntryCache::isIndexCached(uint32_t index)
{
    if (!m_DataValid || index >= m_EntryCount) {
        // getEntry and getTrackEntry answer such a request with an empty entry and no query, so it
        // counts as cached.
        return true;
    }
    int32_t at = 0;
    if (isTitleList()) {
        const TrackEntry* entry = nullptr;
        return findNearest(m_TrackEntryCache, index, at, entry) && at == static_cast<int64_t>(index);
    }
    const MetadataEntry* entry = nullptr;
    return findNearest(m_EntryCache, index, at, entry) && at == static_cast<int64_t>(index);
}

template <class Fragment>
bool MetadataEntryCache::holdsEntry(const Slots<Fragment>& slots, uint32_t entryID, bool indexedOnly) const
{
    for (const auto& fragment : slots) {
        // indexedOnly leaves out fragments that know an entry but not its position, such as those
        // filled by lookupByID or loadAdjacent.
        if (fragment && (!indexedOnly || fragment->isIndexValid()) && fragment->holdsEntryID(entryID)) {
            return true;
        }
    }
    return false;
}

bool MetadataEntryCache::isEntryCached(uint32_t entryID)
{
    if (!m_DataValid || entryID == 0) {
        return true;
    }
    return isTitleList() ? holdsEntry(m_TrackEntryCache, entryID, false) : holdsEntry(m_EntryCache, entryID, false);
}

bool MetadataEntryCache::isIndexOfEntryCached(uint32_t entryID)
{
    if (!m_DataValid || entryID == 0) {
        return true;
    }
    return isTitleList() ? holdsEntry(m_TrackEntryCache, entryID, true) : holdsEntry(m_EntryCache, entryID, true);
}

uint32_t MetadataEntryCache::getLetterMatchingIndexes(LetterPair* out, uint32_t count, bool restart)
{
    // The jump list is emptied by invalidate, so its indexes mean something only while the data is
    // valid.
    QRN_ASSERT_FATAL(m_DataValid);
    return JumpList::getLetterMatchingIndexes(out, count, restart);
}

bool MetadataEntryCache::isJumpListPending() const
{
    return m_DataValid && !isJumpListFull();
}

int MetadataEntryCache::stepCreateJumpTarget()
{
    // Callers may keep stepping without asking first: 0 comes back before prepare and once the
    // jump list is complete.
    if (!isJumpListPending()) {
        return 0;
    }
    return JumpList::stepCreateJumpTarget(m_Filter, m_TargetTypeID, m_EntryCount, m_ActiveSortOrder);
}

}}}
