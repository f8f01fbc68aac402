/*
 * Keeps a short ordered list of sort columns and tells, slot by slot, the SQL name, the key's data
 * type and an entry's key value. One flag selects between two tables, and the same column id can
 * have a different name in each. While the flag is on, the last slot holds the rowid column, which
 * the code adds and removes itself.
 */
#include "lib/media/database/SortOrder.h"

#include "common/errors/Assert.h"
#include "lib/media/database/TrackEntry.h"

namespace qrn { namespace media { namespace database {

void SortOrder::clear()
{
    // Both go together: with the flag left on, the next addColumn would drop a rowid slot that is
    // gone and wrap the unsigned count.
    m_ColumnCount = 0;
    m_BuiltInTargetActive = false;
}

void SortOrder::addColumn(int newcolumn)
{
    bool builtIn = m_BuiltInTargetActive;
    // Takes the rowid off the end so that the new column lands before it: Name, ID plus
    // TrackNumber becomes Name, TrackNumber, ID. As the rowid needs a slot too, at most three
    // other columns fit beside it.
    setBuiltInTargetActive(false);
    QRN_ASSERT_FATAL(m_ColumnCount < MaxSlotCount);
    QRN_ASSERT_FATAL(newcolumn < SortColumnMETADATA_START);
    m_Columns[m_ColumnCount++] = newcolumn;
    setBuiltInTargetActive(builtIn);
}

void SortOrder::setBuiltInTargetActive(bool active)
{
    if (active == m_BuiltInTargetActive) {
        return;
    }
    if (active) {
        // The flag must still be off here, or the nested addColumn would first drop the last
        // column as if it were the rowid.
        addColumn(SortColumnID);
        m_BuiltInTargetActive = true;
    } else {
        m_BuiltInTargetActive = false;
        --m_ColumnCount;
    }
}

void SortOrder::requireBuiltInColumn() const
{
    QRN_ASSERT_FATAL(m_BuiltInTargetActive);
}

std::string SortOrder::getColumnName(uint32_t slot) const
{
    switch (m_Columns[slot]) {
    case SortColumnID:
        return m_BuiltInTargetActive ? "rowid" : "ID";
    case SortColumnName:
        return m_BuiltInTargetActive ? "Title" : "Name";
    case SortColumnReadability:
        requireBuiltInColumn();
        // Files keeps the readability in the low bits of FileFlags; it has
        // no column of its own.
        return "(FileFlags&3)";
    case SortColumnFileName:
        requireBuiltInColumn();
        return "Name";
    case SortColumnTrackNumber:
        requireBuiltInColumn();
        return "TrackNumber";
    default:
        QRN_ASSERT_FATAL(false);
    }
}

int SortOrder::getDataType(uint32_t slot) const
{
    switch (m_Columns[slot]) {
    case SortColumnID:
        return DataTypeInteger;
    case SortColumnName:
        return DataTypeText;
    case SortColumnReadability:
    case SortColumnTrackNumber:
        requireBuiltInColumn();
        return DataTypeInteger;
    case SortColumnFileName:
        requireBuiltInColumn();
        return DataTypeText;
    default:
        QRN_ASSERT_FATAL(false);
    }
}

std::string SortOrder::getDataTypeString(uint32_t slot, const TrackEntry& entry) const
{
    switch (m_Columns[slot]) {
    case SortColumnName:
        return entry.getName();
    case SortColumnFileName:
        return entry.getFileName();
    default:
        QRN_ASSERT_FATAL(false);
    }
}

int32_t SortOrder::getDataTypeInt32(uint32_t slot, const TrackEntry& entry) const
{
    switch (m_Columns[slot]) {
    case SortColumnID:
        return static_cast<int32_t>(entry.getEntryID());
    case SortColumnReadability:
        return static_cast<int32_t>(entry.getReadability());
    case SortColumnTrackNumber:
        return static_cast<int32_t>(entry.getTrackNumber());
    default:
        QRN_ASSERT_FATAL(false);
    }
}

}}}
