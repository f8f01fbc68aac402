// The bounded history of a random play order: the entries played, oldest
// first, with the current position (the latest played, unless the user
// stepped back) and the index at which the current cycle of the tick list
// began. Stepping back and forward retraces it; a full history drops its
// oldest entry. The tree shuffle keeps ItemPaths, the database shuffle entry
// indexes. The "nothing" entry is given at construction.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/media/playlist/Item.h"

namespace qrn { namespace media { namespace playlist {

template <typename T>
class ShuffleHistory {
public:
    ShuffleHistory(uint32_t capacity, const T& defaultEntry)
        : m_Default(defaultEntry), m_Entries(capacity, defaultEntry), m_HistoryFill(0), m_Position(0), m_CycleStart(0)
    {
    }

    uint32_t getCapacity() const { return static_cast<uint32_t>(m_Entries.size()); }
    uint32_t getFill() const { return m_HistoryFill; }
    uint32_t getPosition() const { return m_Position; }
    uint32_t getCycleStart() const { return m_CycleStart; }
    void setCycleStart(uint32_t index) { m_CycleStart = index; }
    const T& getDefault() const { return m_Default; }
    bool isEmpty() const { return m_Position >= m_HistoryFill; }
    // The entry at an absolute index (oldest 0); the default beyond the fill.
    const T& at(uint32_t index) const { return index < m_HistoryFill ? m_Entries[index] : m_Default; }

    void push(const T& entry)
    {
        if (m_Entries.empty()) {
            return;
        }
        if (isEmpty()) {
            m_Entries[0] = entry;
            m_HistoryFill = 1;
            m_Position = 0;
            m_CycleStart = 0;
            return;
        }
        if (entry == m_Entries[m_Position]) {
            return;
        }
        m_HistoryFill = m_Position + 1;
        if (m_HistoryFill >= m_Entries.size()) {
            for (uint32_t i = 1; i < m_HistoryFill; ++i) {
                m_Entries[i - 1] = m_Entries[i];
            }
            --m_HistoryFill;
            if (m_Position > 0) {
                --m_Position;
            }
            if (m_CycleStart > 0) {
                --m_CycleStart;
            }
        }
        m_Entries[m_HistoryFill] = entry;
        m_Position = m_HistoryFill;
        ++m_HistoryFill;
    }

    // The previous entry; at the first one the history is emptied and the
    // default returned.
    T stepBack()
    {
        if (m_Position > 0 && m_Position < m_HistoryFill) {
            --m_Position;
            return m_Entries[m_Position];
        }
        clear();
        return m_Default;
    }

    // The next entry when there is one; otherwise the default, no change.
    T stepForward()
    {
        if (m_Position + 1 < m_HistoryFill) {
            ++m_Position;
            return m_Entries[m_Position];
        }
        return m_Default;
    }

    // The entry k places before the current one (0: the current entry).
    const T& get(uint32_t k) const
    {
        if (k > m_Position || m_Position - k >= m_HistoryFill) {
            return m_Default;
        }
        return m_Entries[m_Position - k];
    }

    void setIndexIntoSequence(uint32_t seq)
    {
        QRN_PLAYTREE_ASSERT(seq < m_HistoryFill, "seq < m_HistoryFill");
        m_Position = seq;
    }

    void clear()
    {
        for (uint32_t i = 0; i < m_HistoryFill && i < m_Entries.size(); ++i) {
            m_Entries[i] = m_Default;
        }
        m_HistoryFill = 0;
        m_Position = 0;
        m_CycleStart = 0;
    }

private:
    T m_Default;
    std::vector<T> m_Entries;
    uint32_t m_HistoryFill;
    uint32_t m_Position;
    uint32_t m_CycleStart;
};

}}}
