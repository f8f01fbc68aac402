// The random play order over the entries 0 to n - 1 of one database list
// (the list a database play position plays). It keeps the entries it gave
// out in a bounded history, so that the player can step back and forward
// again; it plays every entry once per cycle while the list fits its tick
// list, and for longer lists avoids the entries of a ring of recent ones.
// Its history travels inside the partition's last-state record as the
// record written by storeHistory. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "lib/media/playlist/ShuffleHistory.h"
#include "lib/media/playlist/ShuffleRandom.h"
#include "lib/media/playlist/ShuffleTickList.h"

namespace qrn { namespace media { namespace database {

class Shuffle {
public:
    static constexpr uint32_t NONE = 0xFFFFFFFFu;
    static constexpr int32_t HISTORY_MAGIC = 0x3231BC0E;
    // The older record without the cycle start.
    static constexpr int32_t HISTORY_MAGIC_V1 = 0x3231BC0D;

    Shuffle(uint64_t seed, uint32_t historyCapacity, uint32_t tickLimit, uint32_t recentSize);
    ~Shuffle();

    Shuffle(const Shuffle&) = delete;
    Shuffle& operator=(const Shuffle&) = delete;

    // A list of n entries: a new tick list (or recent ring above the tick
    // limit) and an empty history.
    void setEntryCount(uint32_t n);
    uint32_t getEntryCount() const { return m_IndexCount; }

    // The next entry (forward through the history first). False, with the
    // output untouched, for an empty list.
    bool pickNext(uint32_t& index);
    // The previous entry of the history; false at its start (the history
    // is then emptied).
    bool pickPrevious(uint32_t& index);
    // An entry the user picked: marked as played and put into the history.
    void setCurrentIndex(uint32_t index);
    // Rebuilds this history from another shuffler's.
    void adoptHistory(const Shuffle& other);

    static void storeHistory(qrn::common::ipc::RpcBuffer& buffer, const Shuffle& shuffle);
    // Reads a record into the shuffler's history. False, consuming nothing,
    // for another magic.
    static bool loadHistory(qrn::common::ipc::RpcBuffer& buffer, Shuffle& shuffle);

    const qrn::media::playlist::ShuffleHistory<uint32_t>& getHistory() const { return m_History; }
    bool hasTickList() const { return m_TickList != nullptr; }
    bool hasRecentRing() const { return m_Recent != nullptr; }
    bool isRecent(uint32_t index) const { return m_Recent != nullptr && m_Recent->contains(index); }

private:
    // A random entry the recent ring does not hold, when there is one.
    uint32_t drawOutsideRecent();

    // The ring of recently given out entries of a long list.
    class RecentRing {
    public:
        explicit RecentRing(uint32_t size) : m_Slots(size, 0), m_Newest(0), m_Oldest(0), m_Fill(0) {}
        void clear();
        void put(uint32_t index);
        // Every entry put in, the newest included.
        bool contains(uint32_t index) const;

    private:
        std::vector<uint32_t> m_Slots;
        uint32_t m_Newest;
        uint32_t m_Oldest;
        uint32_t m_Fill;
    };

    // With k entries after the source's position: the position that keeps k
    // entries after it.
    void setIndexIntoSequence(uint32_t following);

    qrn::media::playlist::ShuffleHistory<uint32_t> m_History;
    qrn::media::playlist::ShuffleRandom m_Random;
    std::unique_ptr<qrn::media::playlist::ShuffleTickList> m_TickList;
    std::unique_ptr<RecentRing> m_Recent;
    uint32_t m_IndexCount;
    uint32_t m_TickLimit;
    uint32_t m_RecentSize;
};

}}}
