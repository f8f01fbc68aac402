/*
 * Keeps an ordered list of owned entries, walks it with wrap-around and merges a newer list into
 * it. An entry that survives a merge stays the same object and keeps its id, so a position
 * remembered by id can be found again with indexOf. Fresh ids count up from m_LastId; when they
 * would pass the 32-bit range, the whole list is numbered anew and the merge result says so.
 */
#include "app/media/network/Playlist.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/errors/Assert.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

PlaylistEntry* Playlist::entryAt(int64_t index) const
{
    if (index < 0 || static_cast<uint64_t>(index) >= m_Entries.size()) {
        return nullptr;
    }
    return m_Entries[static_cast<size_t>(index)].get();
}

// Takes ownership of p and overwrites whatever id it had.
void Playlist::addNewEntry(PlaylistEntry* p)
{
    QRN_ASSERT_FATAL(p != NULL);
    p->setId(++m_LastId);
    m_Entries.emplace_back(p);
}

int32_t Playlist::indexOf(int32_t id) const
{
    for (size_t i = 0; i < m_Entries.size(); ++i) {
        if (m_Entries[i]->getId() == id) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Checks start itself and does not advance, so step passes index + 1.
int32_t Playlist::nextIndex(int32_t start) const
{
    return start >= 0 && static_cast<size_t>(start) < m_Entries.size() ? start : -1;
}

// The limit is exclusive and is cut to the size: with 5 entries, 9 gives 4, 3 gives 2 and 0 gives
// -1.
int32_t Playlist::previousIndex(int32_t limit) const
{
    const int64_t smaller = std::min<int64_t>(static_cast<int64_t>(m_Entries.size()), limit);
    return smaller <= 0 ? -1 : static_cast<int32_t>(smaller - 1);
}

int32_t Playlist::step(int32_t index, int32_t count) const
{
    if (count == 0) {
        return nextIndex(index);
    }
    // A step of more than the size only goes round; fewer turns, same result.
    const int64_t size = static_cast<int64_t>(m_Entries.size());
    if (size == 0) {
        return -1;
    }
    // Widening before the negation keeps the lowest 32-bit count from overflowing.
    int64_t turns = count > 0 ? count : -static_cast<int64_t>(count);
    if (turns > size) {
        // The added round keeps at least one step, which brings a start outside the list into
        // range. With 5 entries, 12 steps become 7.
        turns = turns % size + size;
    }
    for (int64_t n = 0; n < turns; ++n) {
        if (count > 0) {
            index = nextIndex(index + 1);
            if (index == -1) {
                index = nextIndex(0);
            }
        } else {
            index = previousIndex(index);
            if (index == -1) {
                index = previousIndex(static_cast<int32_t>(size));
            }
        }
        if (index == -1) {
            return -1;
        }
    }
    return index;
}

Playlist::MergeResult Playlist::merge(const Playlist& other)
{
    return mergeEntries(other.m_Entries, nullptr);
}

Playlist::MergeResult Playlist::merge(Playlist&& other)
{
    const MergeResult result = mergeEntries(other.m_Entries, &other.m_Entries);
    other.m_Entries.clear();
    return result;
}

// When movable is given it is the same vector as l, and new entries are taken from it instead of
// copied.
Playlist::MergeResult Playlist::mergeEntries(const Entries& l, Entries* movable)
{
    const size_t k = l.size();
    const size_t m = m_Entries.size();
    size_t p = 0;
    while (p < k && p < m && m_Entries[p]->sameAs(*l[p])) {
        ++p;
    }
    if (p == k && p == m) {
        return Unchanged;
    }
    // From here j and d end the differing middle of the new and the old list. Old A B C D against
    // new A X C D gives p = 1 and j = d = 2, so only B and X are left to match.
    size_t j = k;
    size_t d = m;
    if (p < k && p < m) {
        while (m_Entries[d - 1]->sameAs(*l[j - 1])) {
            --j;
            --d;
            if (!(p < j && p < d)) {
                break;
            }
        }
    }
    Entries merged;
    merged.reserve(k);
    for (size_t i = 0; i < p; ++i) {
        merged.push_back(std::move(m_Entries[i]));
    }
    // The old entries between the prefix and the suffix that a new entry
    // may take, by URI: for each URI the first one not yet taken, and after
    // each its next one with the same URI. One look-up per new entry keeps
    // a long re-push linear.
    const size_t none = std::numeric_limits<size_t>::max();
    std::unordered_map<std::string_view, size_t> firstFree;
    firstFree.reserve(d - p);
    std::vector<size_t> nextSameUri(d - p, none);
    // Going backwards leaves the lowest index at the head of each chain, so duplicates are reused
    // in list order.
    for (size_t o = d; o-- > p;) {
        auto slot = firstFree.emplace(m_Entries[o]->getUri(), o);
        if (!slot.second) {
            nextSameUri[o - p] = slot.first->second;
            slot.first->second = o;
        }
    }
    // Fresh ids are counted in 64 bits and renumbered below if they pass.
    int64_t lastId = m_LastId;
    for (size_t i = p; i < j; ++i) {
        std::unique_ptr<PlaylistEntry> entry;
        const auto waiting = firstFree.find(l[i]->getUri());
        if (waiting != firstFree.end() && waiting->second != none) {
            const size_t o = waiting->second;
            waiting->second = nextSameUri[o - p];
            entry = std::move(m_Entries[o]);
            // A re-push that corrects a title shows the new one.
            entry->setTitle(l[i]->getTitle());
        } else {
            // Moving leaves l[i] null, so its URI and title must not be read after this.
            if (movable != nullptr)
                entry = std::move((*movable)[i]);
            else
                entry.reset(new PlaylistEntry(l[i]->getTitle(), l[i]->getUri()));
            ++lastId;
            // The 0 only holds the place, since renumber() then replaces every id.
            entry->setId(lastId > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(lastId));
        }
        merged.push_back(std::move(entry));
    }
    for (size_t i = d; i < m; ++i) {
        merged.push_back(std::move(m_Entries[i]));
    }
    // Old entries that found no match end up in merged and are destroyed on return, so pointers to
    // them must not be kept across a merge.
    m_Entries.swap(merged);
    if (lastId > std::numeric_limits<int32_t>::max()) {
        renumber();
        return Renumbered;
    }
    m_LastId = static_cast<int32_t>(lastId);
    return Changed;
}

// Kept entries get new ids too, so ids remembered from before no longer identify them.
void Playlist::renumber()
{
    m_LastId = 0;
    for (const std::unique_ptr<PlaylistEntry>& entry : m_Entries) {
        entry->setId(++m_LastId);
    }
}

}}}}
