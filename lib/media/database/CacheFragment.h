// One block of a browse list held in memory: up to N entries of the list,
// each with its list position. A fragment is either continuous (a run of
// consecutive list entries loaded by one query, ascending or descending from
// a start index) or a loose collection (entries looked up one by one by id),
// and its indexes are either list positions or not (a run loaded after or
// before another entry). An element with index -1 is negative: the list does
// not hold that entry id. The metadata entry cache keeps four fragments per
// list kind and the entry filter fills them; no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace database {

template <class EntryType, uint32_t Capacity>
class CacheFragment {
public:
    typedef EntryType Entry;
    static constexpr uint32_t N = Capacity;

    struct Element {
        int32_t index;
        EntryType entry;
    };

    CacheFragment(bool indexValid, bool continuous)
        : m_ElementCount(0), m_StartIndex(0), m_LowestID(0xFFFFFFFFu), m_HighestID(0), m_Ascending(true),
          m_IndexValid(indexValid), m_Continous(continuous)
    {
        m_Elements.reserve(Capacity);
    }

    uint32_t getElementCount() const { return m_ElementCount; }
    bool isFull() const { return m_ElementCount >= Capacity; }
    uint32_t getStartIndex() const { return m_StartIndex; }
    bool isAscending() const { return m_Ascending; }
    bool isIndexValid() const { return m_IndexValid; }
    bool isContinous() const { return m_Continous; }
    const Element& getElement(uint32_t i) const { return m_Elements[i]; }

    void setStartIndex(uint32_t index)
    {
        QRN_ASSERT_FATAL(m_IndexValid);
        QRN_ASSERT_FATAL(m_Continous);
        QRN_ASSERT_FATAL(m_ElementCount == 0);
        m_StartIndex = index;
    }

    void setDirection(bool ascending)
    {
        QRN_ASSERT_FATAL(m_Continous);
        QRN_ASSERT_FATAL(m_ElementCount == 0);
        m_Ascending = ascending;
    }

    // A continuous fragment with list positions places the entry itself, so
    // the index passed there does not matter. A full fragment drops it.
    void addEntry(const EntryType& entry, int32_t index)
    {
        if (m_ElementCount >= Capacity) {
            return;
        }
        if (m_Continous && m_IndexValid) {
            const int64_t start = m_StartIndex;
            index = static_cast<int32_t>(m_Ascending ? start + m_ElementCount : start - m_ElementCount);
        }
        m_Elements.push_back(Element{index, entry});
        ++m_ElementCount;
        const uint32_t id = entry.getEntryID();
        if (id < m_LowestID) {
            m_LowestID = id;
        }
        if (id > m_HighestID) {
            m_HighestID = id;
        }
    }

    // A run without list positions takes only the end marker (id 0).
    void addNegativeEntry(uint32_t entryid)
    {
        if (m_Continous && !m_IndexValid) {
            QRN_ASSERT_FATAL(entryid == 0);
        }
        addEntry(EntryType(entryid, std::string(), nullptr), -1);
    }

    // The held element nearest to list index request, when the fragment
    // reaches within distance of it; an empty window answers {request, null}
    // on its side of the start. Only windows with list positions answer.
    bool getNearestEntry(uint32_t request, uint32_t distance, int32_t& index, const EntryType*& entry) const
    {
        if (!m_Continous || !m_IndexValid) {
            return false;
        }
        const int64_t r = request;
        const int64_t lo = distance > request ? 0 : r - distance;
        const int64_t hi = r + distance;
        const int64_t start = m_StartIndex;
        if (m_ElementCount == 0) {
            if (m_Ascending ? r >= start : r <= start) {
                index = static_cast<int32_t>(request);
                entry = nullptr;
                return true;
            }
            return false;
        }
        const int64_t count = m_ElementCount;
        uint32_t element;
        if (m_Ascending) {
            const int64_t first = start;
            const int64_t last = start + count - 1;
            if (last < lo || hi < first) {
                return false;
            }
            element = r < first ? 0 : (r >= last ? m_ElementCount - 1 : static_cast<uint32_t>(r - first));
        } else {
            const int64_t highest = start;
            const int64_t lowest = start + 1 - count;
            if (hi < lowest || lo > highest) {
                return false;
            }
            element = r > highest ? 0 : (r <= lowest ? m_ElementCount - 1 : static_cast<uint32_t>(start - r));
        }
        QRN_ASSERT_FATAL(element < m_ElementCount);
        index = m_Elements[element].index;
        entry = &m_Elements[element].entry;
        return true;
    }

    // The id of the entry before (previous) or after the entry in list
    // order, when both are held in this run.
    bool getAdjacentEntryID(uint32_t entryid, bool previous, uint32_t& neighbour) const
    {
        if (!m_Continous || !holdsIdRange(entryid)) {
            return false;
        }
        for (uint32_t k = 0; k < m_ElementCount; ++k) {
            if (m_Elements[k].entry.getEntryID() != entryid) {
                continue;
            }
            const int64_t other = previous == m_Ascending ? static_cast<int64_t>(k) - 1 : static_cast<int64_t>(k) + 1;
            if (other < 0 || other >= m_ElementCount) {
                return false;
            }
            neighbour = m_Elements[other].entry.getEntryID();
            return true;
        }
        return false;
    }

    // A copy of the held entry; an empty entry for a negative element.
    bool getEntryByID(uint32_t entryid, EntryType& result) const
    {
        const Element* element = findElement(entryid);
        if (element == nullptr) {
            return false;
        }
        result = element->index < 0 ? EntryType() : element->entry;
        return true;
    }

    // The stored index of the entry (-1 for a negative element).
    bool getIndexOfEntryID(uint32_t entryid, int32_t& index) const
    {
        const Element* element = findElement(entryid);
        if (element == nullptr) {
            return false;
        }
        index = element->index;
        return true;
    }

    bool holdsEntryID(uint32_t entryid) const { return findElement(entryid) != nullptr; }

private:
    bool holdsIdRange(uint32_t entryid) const { return entryid >= m_LowestID && entryid <= m_HighestID; }

    const Element* findElement(uint32_t entryid) const
    {
        if (!holdsIdRange(entryid)) {
            return nullptr;
        }
        for (const Element& element : m_Elements) {
            if (element.entry.getEntryID() == entryid) {
                return &element;
            }
        }
        return nullptr;
    }

    uint32_t m_ElementCount;
    uint32_t m_StartIndex;
    uint32_t m_LowestID;
    uint32_t m_HighestID;
    bool m_Ascending;
    bool m_IndexValid;
    bool m_Continous;
    std::vector<Element> m_Elements;
};

}}}
