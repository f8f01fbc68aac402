// The columns by which a database list is sorted. Without the built-in
// target it sorts the rows of a metadata-type table (ID and Name); with it
// the titles of the table of files, where more columns are usable and the
// rowid stays the last column so that the order is total. The query builder
// turns it into ORDER BY column names and reads the sort keys of a
// reference entry through it. A small value type.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace database {

class TrackEntry;

class SortOrder {
public:
    enum SortColumn {
        SortColumnID = 0,
        SortColumnName = 1,
        SortColumnReadability = 2,
        SortColumnFileName = 3,
        SortColumnTrackNumber = 4,
        SortColumnMETADATA_START = 5
    };
    enum DataType { DataTypeInteger = 0, DataTypeText = 1 };
    static constexpr uint32_t MaxSlotCount = 4;

    SortOrder() : m_Columns{0, 0, 0, 0}, m_ColumnCount(0), m_BuiltInTargetActive(false) {}

    void clear();
    // Appends a column; with the built-in target the rowid stays last.
    void addColumn(int newcolumn);
    // On appends the rowid column, off drops it again.
    void setBuiltInTargetActive(bool active);
    bool isBuiltInTargetActive() const { return m_BuiltInTargetActive; }

    uint32_t getColumnCount() const { return m_ColumnCount; }
    int getColumn(uint32_t slot) const { return m_Columns[slot]; }
    // The column (or, for the readability, the expression) to sort by.
    std::string getColumnName(uint32_t slot) const;
    int getDataType(uint32_t slot) const;
    std::string getDataTypeString(uint32_t slot, const TrackEntry& entry) const;
    int32_t getDataTypeInt32(uint32_t slot, const TrackEntry& entry) const;
    // The SQL parameter that carries the slot's key value in a query that
    // continues after a reference entry (parameter 1 is the query's own).
    uint32_t getBindIndex(uint32_t slot) const { return slot + 2; }

private:
    void requireBuiltInColumn() const;

    int m_Columns[MaxSlotCount];
    uint32_t m_ColumnCount;
    bool m_BuiltInTargetActive;
};

}}}
