/*
 * Picks the next and previous tracks of a shuffled scope and keeps a history for stepping back and
 * forth. It begins with a tick list, which setScope and indexStep fill group by group; when that
 * outgrows its limits, addGroup replaces it with a ring of recent tracks, and picks in a directory
 * become random walks. pickNext first follows the history forward, then asks the tick list or
 * pickMassive. New picks enter the history, and record notes a track in whichever structure is in
 * use. storeHistory and loadHistory carry a history through a buffer as paths relative to a base
 * group.
 */
#include "lib/media/playlist/Shuffle.h"

#include "lib/media/common/Loggable.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/Group.h"
#include "lib/media/playlist/StoredHistoryHeader.h"
#include "lib/media/playlist/TreeContext.h"
#include "lib/media/playlist/TreePosition.h"

namespace qrn { namespace media { namespace playlist {

namespace {

// Bounds of the random walks: with settled totals a walk ends within the
// depth of the tree; inconsistent totals must not keep it going for ever.
const uint32_t MAX_WALK_STEPS = 100000;
// When the draws run out, pickMassive takes its last candidate even if that was played recently.
const uint32_t MAX_DRAWS = 100000;

Directory* asDirectory(Item* item)
{
    return item != nullptr && item->getKind() == Item::KindDirectory ? static_cast<Directory*>(item) : nullptr;
}

// The n-th visible subdirectory whose totals are not complete.
Directory* nthIncomplete(Directory* d, uint32_t n)
{
    for (int32_t i = d->first(Group::MaskVisibleDirectories); i != Group::nil;
         i = d->next(Group::MaskVisibleDirectories, i)) {
        Directory* sub = asDirectory(d->getChild(static_cast<uint32_t>(i)));
        if (sub != nullptr && !sub->isPlayableItemsComplete()) {
            if (n == 0) {
                return sub;
            }
            --n;
        }
    }
    return nullptr;
}

}

Shuffle::Shuffle(uint64_t seed, uint32_t historyCapacity, uint32_t maxTickListSlots, uint32_t maxTickListGroups,
                 uint32_t recentCount, TreeContext& context)
    : m_MaxTickListSlots(maxTickListSlots), m_MaxTickListGroups(maxTickListGroups), m_RecentCount(recentCount),
      m_Context(context), m_History(historyCapacity, ItemPath()), m_Random(seed),
      m_TickList(new ShuffleItemTickList(m_History, m_Random))
{
}

Shuffle::~Shuffle()
{
}

Group* Shuffle::getScope() const
{
    return static_cast<Group*>(m_Scope.get());
}

void Shuffle::setScope(Group* group)
{
    m_Scope = group;
    if (group != nullptr) {
        m_Context.read(group);
        addGroup(group);
    }
}

void Shuffle::addGroup(Group* group)
{
    if (m_TickList == nullptr || group == nullptr) {
        return;
    }
    m_TickList->addGroup(group);
    // Exactly at a limit the tick list stays; one slot or group more ends it. The ring is filled
    // before the list it is filled from is dropped, and from then on addGroup returns at once.
    if (m_TickList->getSlotCount() > m_MaxTickListSlots || m_TickList->getNodeCount() > m_MaxTickListGroups) {
        m_Recent.reset(new RecentList(m_RecentCount));
        m_TickList->fillRecentList(*m_Recent, m_Context);
        m_TickList.reset();
    }
}

// Adds at most one group per call and returns true while more may follow. The cursor remembers the
// last group added; it is emptied at the end of the scope or once the tick list is gone, so a call
// after false starts again from the scope.
bool Shuffle::indexStep()
{
    Group* scope = getScope();
    Group* from = m_IndexingCursor ? static_cast<Group*>(m_IndexingCursor.get()) : scope;
    Group* next = scope != nullptr ? m_Context.findNextGroup(from, scope) : nullptr;
    if (next != nullptr) {
        m_Context.read(next);
        addGroup(next);
    }
    m_IndexingCursor = next != nullptr && isTickListMode() ? next : nullptr;
    return static_cast<bool>(m_IndexingCursor);
}

void Shuffle::record(const ChildRef& ref)
{
    if (m_TickList != nullptr) {
        m_TickList->markDone(ref);
    } else if (m_Recent != nullptr) {
        m_Recent->push(ref);
    }
}

void Shuffle::setCurrent(const ChildRef& ref)
{
    m_History.push(ItemPath(ref));
    record(ref);
}

bool Shuffle::pickNext(TreePosition& position)
{
    // After steps back the history still holds later picks, which are played again before a new
    // one is drawn: with fill 5, position 2 steps to 3, while position 4 draws. An entry whose
    // track is not found also leads to a new draw.
    if (m_History.getPosition() + 1 < m_History.getFill()) {
        ChildRef ref = m_History.stepForward().toChildRef(m_Context);
        if (ref.getChild() != nullptr) {
            position.setChildRef(ref);
            return true;
        }
    }
    if (m_TickList == nullptr) {
        return pickMassive(position);
    }
    // Asked before the pick, which may itself begin the next cycle. The cycle start is set only
    // after the push, when the history position is that of the new track.
    bool newCycle = m_TickList->isExhausted();
    ChildRef ref = m_TickList->pick();
    if (ref.getChild() == nullptr) {
        qrn::media::common::Loggable::logStatic("Shuffle: no track to pick in the scope");
        return false;
    }
    m_History.push(ItemPath(ref));
    position.setChildRef(ref);
    if (newCycle) {
        m_History.setCycleStart(m_History.getPosition());
    }
    return true;
}

bool Shuffle::pickMassive(TreePosition& position)
{
    Group* scope = getScope();
    if (scope == nullptr) {
        qrn::media::common::Loggable::logStatic("Shuffle: no scope to pick from");
        return false;
    }
    ChildRef candidate;
    if (Directory* directory = asDirectory(scope)) {
        m_Context.read(directory);
        if (directory->getTotalPlayableItems() == 0) {
            qrn::media::common::Loggable::logStatic("Shuffle: no track to pick in the scope");
            return false;
        }
        // The first draw has no candidate and explores before it walks. A candidate in the ring is
        // drawn again; if the known total would fit into the ring, say 30 tracks against 50
        // places, all of them may be recent, so more of the tree is explored first.
        for (uint32_t draw = 0; draw < MAX_DRAWS; ++draw) {
            if (candidate.getChild() == nullptr) {
                massiveMixExplorePass();
            } else if (!m_Recent->contains(candidate)) {
                break;
            } else if (directory->getTotalPlayableItems() <= m_RecentCount) {
                massiveMixExplorePass();
            }
            candidate = massiveMixPickNextPass(directory);
        }
    } else {
        m_Context.read(scope);
        uint32_t n = scope->countChildren(Group::MaskTracks);
        for (uint32_t draw = 0; n > 0 && draw < MAX_DRAWS; ++draw) {
            Item* track = scope->getNthChild(Group::MaskTracks, m_Random.pick(n));
            candidate = ChildRef(scope, track);
            if (!m_Recent->contains(candidate)) {
                break;
            }
        }
    }
    if (candidate.getChild() == nullptr) {
        qrn::media::common::Loggable::logStatic("Shuffle: no track to pick in the scope");
        return false;
    }
    setCurrent(candidate);
    position.setChildRef(candidate);
    return true;
}

// Walks down from start, drawing r against the total of each directory: own files come first, then
// each subdirectory takes a span as wide as its total. With 4 own files and subdirectories of 10
// and 6, r = 2 picks a file and r = 15 enters the second, as the running sum goes 4, 14, 20. Each
// level draws anew.
ChildRef Shuffle::massiveMixPickNextPass(Directory* start)
{
    Directory* d = start;
    for (uint32_t step = 0; d != nullptr && step < MAX_WALK_STEPS; ++step) {
        m_Context.read(d);
        uint32_t r = m_Random.pick(d->getTotalPlayableItems());
        if (r < d->getOwnPlayableItems()) {
            Item* item = d->getNthChild(Group::MaskVisibleFiles, r);
            if (item != nullptr) {
                return ChildRef(d, item);
            }
            d = start;
            continue;
        }
        uint32_t sum = d->getOwnPlayableItems();
        uint32_t incomplete = 0;
        for (int32_t i = d->first(Group::MaskVisibleDirectories); i != Group::nil;
             i = d->next(Group::MaskVisibleDirectories, i)) {
            Directory* sub = asDirectory(d->getChild(static_cast<uint32_t>(i)));
            if (sub != nullptr) {
                sum += sub->getTotalPlayableItems();
                incomplete += sub->isPlayableItemsComplete() ? 0 : 1;
            }
        }
        if (r < sum) {
            uint32_t running = d->getOwnPlayableItems();
            Directory* chosen = nullptr;
            for (int32_t i = d->first(Group::MaskVisibleDirectories); i != Group::nil && chosen == nullptr;
                 i = d->next(Group::MaskVisibleDirectories, i)) {
                Directory* sub = asDirectory(d->getChild(static_cast<uint32_t>(i)));
                if (sub != nullptr) {
                    running += sub->getTotalPlayableItems();
                    if (running > r) {
                        chosen = sub;
                    }
                }
            }
            d = chosen != nullptr ? chosen : start;
        } else if (incomplete == 0) {
            d = start;
        } else {
            // Here r lies beyond the known totals, so the walk goes on in a randomly drawn
            // subdirectory whose totals are still incomplete.
            d = nthIncomplete(d, m_Random.pick(incomplete));
        }
    }
    return ChildRef();
}

// Reads one path down the tree so that later draws can see more of it; its whole effect is in
// those reads. Incomplete subdirectories are preferred. If all are complete, each weighs its total
// minus getPlayableItems: with weights 3 and 5, w from 0 to 2 takes the first and 3 to 7 the
// second. The pass ends where there is no subdirectory or no weight left.
void Shuffle::massiveMixExplorePass()
{
    Directory* d = asDirectory(getScope());
    while (d != nullptr) {
        m_Context.read(d);
        uint32_t incomplete = 0;
        uint32_t weight = 0;
        bool any = false;
        for (int32_t i = d->first(Group::MaskVisibleDirectories); i != Group::nil;
             i = d->next(Group::MaskVisibleDirectories, i)) {
            Directory* sub = asDirectory(d->getChild(static_cast<uint32_t>(i)));
            if (sub == nullptr) {
                continue;
            }
            any = true;
            if (!sub->isPlayableItemsComplete()) {
                ++incomplete;
            } else {
                weight += sub->getTotalPlayableItems() - sub->getPlayableItems();
            }
        }
        if (!any) {
            return;
        }
        if (incomplete > 0) {
            d = nthIncomplete(d, m_Random.pick(incomplete));
            continue;
        }
        if (weight == 0) {
            return;
        }
        uint32_t w = m_Random.pick(weight);
        uint32_t running = 0;
        Directory* chosen = nullptr;
        for (int32_t i = d->first(Group::MaskVisibleDirectories); i != Group::nil && chosen == nullptr;
             i = d->next(Group::MaskVisibleDirectories, i)) {
            Directory* sub = asDirectory(d->getChild(static_cast<uint32_t>(i)));
            if (sub != nullptr && sub->isPlayableItemsComplete()) {
                running += sub->getTotalPlayableItems() - sub->getPlayableItems();
                if (running > w) {
                    chosen = sub;
                }
            }
        }
        d = chosen;
    }
}

bool Shuffle::pickPrevious(TreePosition& position, bool tree)
{
    ItemPath previous = m_History.stepBack();
    if (previous.isValid()) {
        ChildRef ref = previous.toChildRef(m_Context);
        if (ref.getChild() != nullptr) {
            position.setChildRef(ref);
            return true;
        }
    }
    if (tree) {
        position.previousTrackWrap(m_Context, getScope());
    } else {
        position.previousInGroupWrap();
    }
    if (position.getItem() == nullptr) {
        return false;
    }
    ChildRef ref = position.getChildRef();
    m_History.push(ItemPath(ref));
    // The group goes in before record, so that the tick list has been given it when the track is
    // marked. addGroup may also end the tick list, and record then uses the ring.
    addGroup(ref.getGroup());
    record(ref);
    return true;
}

void Shuffle::adoptHistory(const History& other)
{
    for (uint32_t s = 0; s < other.getFill(); ++s) {
        ChildRef ref = other.at(s).toChildRef(m_Context);
        if (ref.getChild() == nullptr) {
            continue;
        }
        m_Context.read(ref.getGroup());
        addGroup(ref.getGroup());
        // Tracks from before the other history's current cycle go only into the history; later
        // ones are also recorded as played.
        if (s < other.getCycleStart()) {
            m_History.push(ItemPath(ref));
        } else {
            setCurrent(ref);
        }
        if (s == other.getCycleStart()) {
            m_History.setCycleStart(m_History.getPosition());
        }
    }
    // Keeps the distance from the end, because lost entries shift the indices: position 7 of 10
    // gives 3, and with 8 entries here that means index 5.
    uint32_t following = other.getFill() - other.getPosition();
    if (other.getPosition() < other.getFill() && following != 0 && following <= m_History.getFill()) {
        m_History.setIndexIntoSequence(m_History.getFill() - following);
    }
}

// Writes the header, then for each entry, oldest first, a count followed by that many integers.
// loadHistory needs the same base to find the items again.
void Shuffle::storeHistory(qrn::common::ipc::RpcBuffer& buffer, const History& history, const Group* base)
{
    StoredHistoryHeader head;
    head.fill = history.getFill();
    head.position = history.getPosition();
    head.cycleStart = history.getCycleStart();
    head.store(buffer, HISTORY_MAGIC);
    for (uint32_t i = 0; i < history.getFill(); ++i) {
        std::vector<int32_t> values = history.at(i).toVector(base);
        buffer.storeInt(static_cast<int32_t>(values.size()));
        for (int32_t v : values) {
            buffer.storeInt(v);
        }
    }
}

bool Shuffle::loadHistory(qrn::common::ipc::RpcBuffer& buffer, History& history, const Group* base,
                          TreeContext& context)
{
    StoredHistoryHeader head;
    if (!head.load(buffer, HISTORY_MAGIC, HISTORY_MAGIC_V1)) {
        return false;
    }
    const uint32_t fill = head.fill;
    const uint32_t savedPosition = head.position;
    const uint32_t savedCycleStart = head.cycleStart;
    uint32_t after = 0;
    for (uint32_t i = 0; i < fill && !buffer.hasError(); ++i) {
        uint32_t length = static_cast<uint32_t>(buffer.getInt());
        // Each integer takes 4 bytes, so 40 remaining bytes allow a length of 10. A damaged or
        // negative length, huge once unsigned, ends the loop before memory is reserved; the
        // entries so far are kept.
        if (length > buffer.getRemaining() / 4) {
            break;
        }
        std::vector<int32_t> values(length);
        for (int32_t& v : values) {
            v = buffer.getInt();
        }
        ItemPath path;
        path.fromVector(values, base);
        ChildRef ref = path.toChildRef(context);
        Item* item = ref.getChild();
        if (item == nullptr || item->isGroup()) {
            continue;
        }
        // A repeat of the entry before collapses and does not count.
        const bool appended = history.isEmpty() || history.get(0) != path;
        history.push(path);
        if (i > savedPosition && appended) {
            ++after;
        }
    }
    // Counts back from the newest entry, since dropped entries shift the indices: with
    // savedPosition 2 of 5 entries and the last one dropped, after is 1 and the index is 4 - 1 - 1
    // = 2.
    if (savedPosition < fill && history.getFill() > after) {
        history.setIndexIntoSequence(history.getFill() - 1 - after);
    }
    if (savedCycleStart < history.getFill()) {
        history.setCycleStart(savedCycleStart);
    }
    return true;
}

}}}
