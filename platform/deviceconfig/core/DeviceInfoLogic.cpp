/*
 * Looks up the variant code in a table of hardware variants and answers queries from what the
 * matching rows agree on. Both setters end in recompute(), which has merge() build one record and
 * decode() copy it into the members that are still undetermined. HWINFO may come before or after
 * the codes, because its selectors are kept until the codes are there. The derived queries build
 * on the locked getters, on getRevision() and on each other, many of them through
 * getRevisionClass().
 */
#include "platform/deviceconfig/core/DeviceInfoLogic.h"

#include <vector>

namespace qrn { namespace halden2 { namespace deviceconfig { namespace core {

using qrn::common::system::MutexGuard;

// The unit's variants: code, id, part number, coding bytes 0 to 13, name.
// Rows of one code stay together; rows that share a code are told apart by
// their coding bytes 1 and 2 (the HWINFO selectors).
const VariantRow DeviceInfoLogic::m_Variants[] = {
    {0x05, 1050, "4H0035021", {1, 2, 3, 3, 1, 1, 1, 0, 2, 1, 2, 2, 1, 0}, "Media High"},
    {0x0A, 1010, "4H0035010A", {0, 1, 1, 1, 1, 2, 1, 1, 0, 1, 1, 0, 0, 1}, "Media Plus"},
    {0x0A, 1011, "4H0035010B", {0, 4, 1, 1, 1, 2, 1, 1, 0, 1, 1, 0, 0, 1}, "Media Plus"},
    {0x0A, 1012, "4H0035010C", {0, 4, 2, 1, 1, 2, 1, 1, 0, 1, 1, 1, 0, 1}, "Media Plus Dual"},
    {0x0C, 1200, "4H0035012", {0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, "Media Basic EU"},
    {0x0C, 1200, "4H0035012", {0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, "Media Basic US"},
    {0x21, 3300, "4H0035033", {0, 3, 4, 2, 1, 0, 1, 1, 1, 1, 2, 2, 1, 1}, "Media Entry"},
    {0x30, 4800, "4H0035048", {1, 5, 3, 1, 1, 1, 0, 1, 1, 0, 2, 1, 0, 0}, "Media Navi Plus"},
};
// The header declares the array without a bound, so its size can be taken only after this full
// definition.
const size_t DeviceInfoLogic::m_VariantCount = sizeof m_Variants / sizeof m_Variants[0];

// A given table is kept by pointer, so it must outlive this object. rowCount is ignored when rows
// is null.
DeviceInfoLogic::DeviceInfoLogic(const VariantRow* rows, size_t rowCount)
    : m_Rows(rows ? rows : m_Variants), m_RowCount(rows ? rowCount : m_VariantCount)
{
}

void DeviceInfoLogic::setHardwareCodes(uint8_t variantCode, uint8_t revisionCode)
{
    if (m_CodesSet) {
        return;
    }
    // Stays held through recompute(), where merge() locks m_CodesMutex again on the same thread,
    // so Mutex must let its owner lock it twice. setHardwareInfo() needs the same of m_DataMutex.
    MutexGuard lock(m_CodesMutex);
    m_VariantCode = variantCode;
    m_RevisionCode = revisionCode;
    // Must be set before recompute(), which returns at once without it.
    m_CodesSet = true;
    recompute();
}

// Example: 0x02080000 has byte 2 = 0x08, which gives selector 1 = 4, and byte 3 = 0x02, which
// gives selector 2 = 2. With variant code 0x0A that leaves the row with id 1012.
void DeviceInfoLogic::setHardwareInfo(uint32_t hardwareInfo)
{
    if (m_HardwareInfoDecoded) {
        return;
    }
    MutexGuard lock(m_DataMutex);
    uint8_t byte2 = static_cast<uint8_t>(hardwareInfo >> 16);
    uint8_t byte3 = static_cast<uint8_t>(hardwareInfo >> 24);
    // Only a byte with exactly one of bits 0 to 5 set gives a selector; 0x03 or 0x40 leaves it at
    // 0, not usable.
    m_HwSelector1 = 0;
    for (int i = 0; i < 6; ++i) {
        if (byte2 == (1u << i)) {
            m_HwSelector1 = i + 1;
        }
    }
    // Not the bit position plus one as above: 4 gives 4 and 8 gives 3.
    switch (byte3) {
    case 1: m_HwSelector2 = 1; break;
    case 2: m_HwSelector2 = 2; break;
    case 4: m_HwSelector2 = 4; break;
    case 8: m_HwSelector2 = 3; break;
    default: m_HwSelector2 = 0; break;
    }
    // One unusable selector keeps the flag false, so a later call can try again.
    m_HardwareInfoDecoded = m_HwSelector1 != 0 && m_HwSelector2 != 0;
    recompute();
}

uint8_t DeviceInfoLogic::variantCode() const
{
    MutexGuard lock(m_CodesMutex);
    return m_VariantCode;
}

void DeviceInfoLogic::recompute()
{
    if (!m_CodesSet) {
        return;
    }
    decode(merge());
}

// A single matching row is taken whatever the HWINFO says. Without HWINFO, code 0x0A matches three
// rows: the id becomes 0, coding bytes 1, 2 and 11 become 255 and the name becomes empty, while
// the other coding bytes survive.
DeviceInfoLogic::Record DeviceInfoLogic::merge() const
{
    std::vector<const VariantRow*> rows;
    {
        MutexGuard lock(m_CodesMutex);
        for (size_t i = 0; i < m_RowCount; ++i) {
            if (m_Rows[i].variantCode == m_VariantCode) {
                rows.push_back(&m_Rows[i]);
            }
        }
    }
    {
        MutexGuard lock(m_DataMutex);
        if (rows.size() > 1 && m_HardwareInfoDecoded && m_HwSelector1 != 0 && m_HwSelector2 != 0) {
            std::vector<const VariantRow*> narrowed;
            for (const VariantRow* row : rows) {
                if (row->coding[1] == m_HwSelector1 && static_cast<uint32_t>(row->coding[2]) == m_HwSelector2) {
                    narrowed.push_back(row);
                }
            }
            // More than one row can remain: both rows of code 0x0C have selectors 1 and 1, so they
            // merge into id 1200 with an empty name.
            rows.swap(narrowed);
        }
    }
    Record record;
    // Reached when no row has the code or the HWINFO fits none of them. 255 decodes as
    // undetermined, so members set earlier keep their values.
    if (rows.empty()) {
        for (uint8_t& byte : record.coding) {
            byte = 255;
        }
        return record;
    }
    const VariantRow& first = *rows[0];
    record.variantId = first.variantId;
    record.partNumber = first.partNumber;
    record.variantName = first.variantName;
    for (size_t i = 0; i < VariantRow::CODING_COUNT; ++i) {
        record.coding[i] = first.coding[i];
    }
    // A coding byte marked 255 stays marked, since a later row that differs from the mark only
    // writes it again.
    for (size_t r = 1; r < rows.size(); ++r) {
        const VariantRow& row = *rows[r];
        if (row.variantId != record.variantId) {
            record.variantId = 0;
        }
        if (record.partNumber != row.partNumber) {
            record.partNumber.clear();
        }
        if (record.variantName != row.variantName) {
            record.variantName.clear();
        }
        for (size_t i = 0; i < VariantRow::CODING_COUNT; ++i) {
            if (row.coding[i] != record.coding[i]) {
                record.coding[i] = 255;
            }
        }
    }
    return record;
}

// Fills only members that are still undetermined. Narrowing just removes rows, so a value on which
// all rows agreed before still holds for those that remain.
void DeviceInfoLogic::decode(const Record& record)
{
    MutexGuard lock(m_DataMutex);
    const uint8_t* c = record.coding;
    if (m_VariantId == 0) {
        m_VariantId = record.variantId;
    }
    // Shifted by one so that 0 can mean undetermined: byte 0 is stored as 1 and byte 1 as 2. The
    // queries below compare with these shifted values.
    if (m_Coding0 == 0) {
        m_Coding0 = c[0] == 0 ? 1 : c[0] == 1 ? 2 : 0;
    }
    uint32_t* plain[] = {&m_Coding1, &m_Coding2, &m_Coding3};
    for (int i = 0; i < 3; ++i) {
        if (*plain[i] == 0 && c[i + 1] != 255) {
            *plain[i] = c[i + 1];
        }
    }
    if (m_Coding4 == 2) {
        m_Coding4 = triState(c[4]);
    }
    // The two members change as a pair: byte 1 gives yes and no, 2 gives no and yes, 0 gives no
    // for both.
    if (m_Coding5One == 2 || m_Coding5Two == 2) {
        switch (c[5]) {
        case 1: m_Coding5One = 1; m_Coding5Two = 0; break;
        case 0: m_Coding5One = 0; m_Coding5Two = 0; break;
        case 2: m_Coding5One = 0; m_Coding5Two = 1; break;
        default: m_Coding5One = 2; m_Coding5Two = 2; break;
        }
    }
    // Entry i belongs to coding byte i + 6, so the order of this list matters. Byte 8 of code 0x05
    // is 2, which triState() turns into 1.
    uint32_t* tri[] = {&m_Coding6, &m_Coding7, &m_Coding8, &m_Coding9};
    for (int i = 0; i < 4; ++i) {
        if (*tri[i] == 2) {
            *tri[i] = triState(c[i + 6]);
        }
    }
    // The getters' callers test for 4 and 6, not for the bytes 1 and 2.
    if (m_Coding10 == 0) {
        m_Coding10 = c[10] == 1 ? 4 : c[10] == 2 ? 6 : 0;
    }
    if (m_Coding11 == 0 && c[11] != 255) {
        m_Coding11 = c[11];
    }
    if (m_Coding12 == 2) {
        m_Coding12 = triState(c[12]);
    }
    if (m_Coding13 == 2) {
        m_Coding13 = triState(c[13]);
    }
    if (m_VariantName.empty()) {
        m_VariantName = record.variantName;
    }
}

// The value is copied while the lock is held. A derived query that calls several getters locks
// once for each value, not once for the whole query.
#define QRN_DATA_GETTER(type, name, member) \
    type DeviceInfoLogic::name() const      \
    {                                       \
        MutexGuard lock(m_DataMutex);       \
        return member;                      \
    }

QRN_DATA_GETTER(uint32_t, getVariantId, m_VariantId)
QRN_DATA_GETTER(std::string, getVariantName, m_VariantName)
QRN_DATA_GETTER(uint32_t, getCoding0, m_Coding0)
QRN_DATA_GETTER(uint32_t, getCoding1, m_Coding1)
QRN_DATA_GETTER(uint32_t, getCoding2, m_Coding2)
QRN_DATA_GETTER(uint32_t, getCoding3, m_Coding3)
QRN_DATA_GETTER(uint32_t, getCoding4, m_Coding4)
QRN_DATA_GETTER(uint32_t, getCoding5One, m_Coding5One)
QRN_DATA_GETTER(uint32_t, getCoding5Two, m_Coding5Two)
QRN_DATA_GETTER(uint32_t, getCoding6, m_Coding6)
QRN_DATA_GETTER(uint32_t, getCoding7, m_Coding7)
QRN_DATA_GETTER(uint32_t, getCoding8, m_Coding8)
QRN_DATA_GETTER(uint32_t, getCoding9, m_Coding9)
QRN_DATA_GETTER(uint8_t, getCoding10, m_Coding10)
QRN_DATA_GETTER(uint8_t, getCoding11, m_Coding11)
QRN_DATA_GETTER(uint32_t, getCoding12, m_Coding12)
QRN_DATA_GETTER(uint32_t, getCoding13, m_Coding13)

#undef QRN_DATA_GETTER

std::string DeviceInfoLogic::getVariantIdText() const
{
    // Id 0 means that no single id is known, so it gives an empty text, not "0".
    uint32_t id = getVariantId();
    return id == 0 ? std::string() : std::to_string(id);
}

// Variant codes 12 to 20, 48, 49 and those above 52 count from 33, the others from 1. Revision
// code 2 is thus revision 35 for variant 12 but 3 for variant 5. The sum is cut to eight bits.
uint8_t DeviceInfoLogic::getRevision() const
{
    MutexGuard lock(m_CodesMutex);
    uint8_t v = m_VariantCode;
    bool late = (v >= 12 && v <= 20) || v == 48 || v == 49 || v > 52;
    return static_cast<uint8_t>(m_RevisionCode + (late ? 33 : 1));
}

bool DeviceInfoLogic::isVariantCodeGroupA() const
{
    uint8_t v = m_VariantCode;
    return v == 11 || v == 44 || v == 45 || v == 59;
}

// Sorts the revision into classes 1 to 4, with limits that depend on coding 0 and, when that is 1,
// on coding 3. Class 0 means that these are not determined.
uint32_t DeviceInfoLogic::getRevisionClass() const
{
    uint32_t c0 = getCoding0();
    uint32_t c3 = getCoding3();
    uint32_t r = getRevision();
    if (c0 == 2) {
        return r <= 9 ? 1 : r <= 16 ? 2 : r <= 18 ? 3 : 4;
    }
    if (c0 == 1 && c3 == 3) {
        return r <= 8 ? 1 : r <= 32 ? 2 : r >= 35 ? 4 : 3;
    }
    if (c0 == 1 && (c3 == 1 || c3 == 2)) {
        // Class 3 has two separate ranges, 21 to 22 and 33 to 34, while 23 to 32 are class 4.
        // Variant 10 with revision code 20 is revision 21, so class 3.
        return r <= 11 ? 1 : r <= 20 ? 2 : (r == 21 || r == 22 || r == 33 || r == 34) ? 3 : 4;
    }
    return 0;
}

// The level does not rise with the class: classes 0 to 3 give 1, 1, 3 and 2, and class 4 depends
// on the variant code.
uint32_t DeviceInfoLogic::getRevisionLevel() const
{
    uint32_t x = getRevisionClass();
    if (x <= 1) {
        return 1;
    }
    if (x == 2) {
        return 3;
    }
    if (x == 3) {
        return 2;
    }
    uint8_t v = variantCode();
    return v == 5 || v == 10 ? 3 : 2;
}

// Mode 0 gives 3 and mode 1 gives 2 for class 2, or 3 above it, but only while coding 3 is 1 or 2.
uint32_t DeviceInfoLogic::getRevisionLevelFor(uint32_t mode) const
{
    uint32_t c3 = getCoding3();
    uint32_t x = getRevisionClass();
    if (c3 == 0 || x <= 1 || mode > 1) {
        return 1;
    }
    if (c3 != 1 && c3 != 2) {
        return 0;
    }
    return x == 2 && mode == 1 ? 2 : 3;
}

// Level 1 covers both an undetermined coding 0 and an undetermined coding 12. Variant 0x30 has
// coding 0 = 2 and coding 12 = 0, so level 3.
uint32_t DeviceInfoLogic::getCoding12Level() const
{
    uint32_t c0 = getCoding0();
    if (c0 == 1) {
        return 0;
    }
    if (c0 == 2) {
        uint32_t c12 = getCoding12();
        return c12 == 0 ? 3 : c12 == 1 ? 2 : 1;
    }
    return 1;
}

// 0 is for variant codes outside the list; inside it an undetermined class counts as class 1.
uint32_t DeviceInfoLogic::getGroupBLevel() const
{
    uint8_t v = variantCode();
    if (!(v == 5 || v == 10 || v == 33 || v == 43 || v == 49 || v == 57)) {
        return 0;
    }
    uint32_t x = getRevisionClass();
    return x <= 1 ? 1 : x == 2 ? 2 : 3;
}

// Yes from class 2 upwards. getClassFlagB() is its opposite, and both give 2 for class 0.
uint32_t DeviceInfoLogic::getClassFlagA() const
{
    uint32_t x = getRevisionClass();
    return x == 0 ? 2 : x == 1 ? 0 : 1;
}

uint32_t DeviceInfoLogic::getClassFlagB() const
{
    uint32_t x = getRevisionClass();
    return x == 0 ? 2 : x == 1 ? 1 : 0;
}

uint32_t DeviceInfoLogic::getClassFlagC() const
{
    uint32_t x = getRevisionClass();
    return x == 0 ? 2 : x == 1 ? 0 : 1;
}

// Unlike flag B, this one also says yes for class 2.
uint32_t DeviceInfoLogic::getClassFlagD() const
{
    uint32_t x = getRevisionClass();
    return x == 0 ? 2 : (x == 1 || x == 2) ? 1 : 0;
}

// Turns the shifted coding 0 back into a tri-state; getKindFlagB() gives the inverse.
uint32_t DeviceInfoLogic::getKindFlagA() const
{
    uint32_t c0 = getCoding0();
    return c0 == 1 ? 0 : c0 == 2 ? 1 : 2;
}

uint32_t DeviceInfoLogic::getKindFlagB() const
{
    uint32_t c0 = getCoding0();
    return c0 == 1 ? 1 : c0 == 2 ? 0 : 2;
}

uint32_t DeviceInfoLogic::getKindFlagC() const
{
    return getKindFlagB();
}

uint32_t DeviceInfoLogic::getCoding3Level() const
{
    uint32_t c3 = getCoding3();
    return (c3 == 1 || c3 == 2) ? 2 : c3 == 3 ? 1 : 0;
}

// Here 1, not 2, means undetermined. Variant 0x05 has yes for both values, so revision code 6
// (revision 7) gives 3 and code 7 (revision 8) gives 2.
uint32_t DeviceInfoLogic::getCoding8And12State() const
{
    uint32_t c8 = getCoding8();
    uint32_t c12 = getCoding12();
    if (c8 == 2 || c12 == 2) {
        return 1;
    }
    if (c8 == 0 && c12 == 0) {
        return 0;
    }
    if (c8 == 1 && c12 == 1 && getRevision() <= 7) {
        return 3;
    }
    return 2;
}

uint32_t DeviceInfoLogic::getCoding8RevisionState() const
{
    uint32_t c8 = getCoding8();
    if (c8 == 2) {
        return 2;
    }
    return c8 == 1 && getRevision() > 11 ? 1 : 0;
}

// Coding 3 is tested first, so 2 or 3 there gives a firm 0 even while codings 1 and 2 are
// undetermined.
uint32_t DeviceInfoLogic::getCoding1And2State() const
{
    uint32_t c3 = getCoding3();
    if (c3 == 0) {
        return 2;
    }
    if (c3 != 1) {
        return 0;
    }
    uint32_t c1 = getCoding1();
    uint32_t c2 = getCoding2();
    if (c1 == 0 || c2 == 0) {
        return 2;
    }
    if (c2 != 1) {
        return 0;
    }
    uint32_t x = getRevisionClass();
    if (x == 0) {
        return 2;
    }
    if (x <= 2) {
        return c1 == 1 ? 1 : 0;
    }
    // Coding 1 = 4 counts only from class 3 on: variant id 1011 gives 0 at revision 20 and 1 at
    // revision 21.
    return (c1 == 1 || c1 == 4) ? 1 : 0;
}

// Unlike getCoding1And2State(), one undetermined input gives 2 before coding 3 is judged.
uint32_t DeviceInfoLogic::getCoding1To3State() const
{
    uint32_t c3 = getCoding3();
    uint32_t c1 = getCoding1();
    uint32_t c2 = getCoding2();
    uint32_t x = getRevisionClass();
    if (c3 == 0 || c1 == 0 || c2 == 0 || x == 0) {
        return 2;
    }
    if (c3 != 1) {
        return 0;
    }
    if (c1 == 1 && (c2 == 1 || c2 == 3)) {
        return 1;
    }
    if (c1 == 4 && getCoding0() == 1 && (c2 == 3 || (c2 == 1 && x > 2))) {
        return 1;
    }
    return 0;
}

uint32_t DeviceInfoLogic::getCoding1To3Level() const
{
    uint32_t s = getCoding1To3State();
    if (s == 0) {
        return 3;
    }
    if (s != 1) {
        return 1;
    }
    uint32_t x = getRevisionClass();
    return x == 0 ? 1 : (x == 1 || x == 2) ? 2 : 4;
}

// Band 1 is undetermined and band 0 has no revision window. Band 2 is a short window, 15 to 17 or
// 11 to 12, and band 3 is every other revision, both before and after that window.
uint32_t DeviceInfoLogic::getRevisionBand() const
{
    uint32_t c0 = getCoding0();
    uint32_t c3 = getCoding3();
    uint32_t r = getRevision();
    if (c0 == 0) {
        return 1;
    }
    if (c3 == 2) {
        uint8_t v = variantCode();
        if (v == 33 || v == 49) {
            return (r == 15 || r == 16 || r == 17) ? 2 : 3;
        }
        return 0;
    }
    if (c3 == 3) {
        return 0;
    }
    if (c3 == 1 && c0 == 1) {
        return (r == 15 || r == 16 || r == 17) ? 2 : 3;
    }
    if (c3 == 1 && c0 == 2) {
        return (r == 11 || r == 12) ? 2 : 3;
    }
    return 1;
}

uint32_t DeviceInfoLogic::getRevisionBandFlag() const
{
    uint32_t b = getRevisionBand();
    return b == 0 ? 0 : b == 1 ? 2 : 1;
}

RevisionPair DeviceInfoLogic::getRevisionPair() const
{
    uint32_t b = getRevisionBand();
    if (b == 2) {
        uint32_t c0 = getCoding0();
        uint32_t r = getRevision();
        // The last revision of the window, 17 or 12, gives 3 and the earlier ones give 2.
        uint32_t s = c0 == 1 ? (r == 17 ? 3 : 2) : c0 == 2 ? (r == 12 ? 3 : 2) : 1;
        return {3, s};
    }
    if (b == 3) {
        return {2, 0};
    }
    if (b == 0) {
        return {0, 0};
    }
    return {1, 1};
}

uint32_t DeviceInfoLogic::getCoding10Number() const
{
    uint8_t c10 = getCoding10();
    return c10 == 4 ? 0 : c10 == 6 ? 52 : 1;
}

// Coding 10 matters only for coding 0 = 1 from class 3 on. Variant 0x0A at revision 21 has coding
// 10 = 4, so the number is 10.
int32_t DeviceInfoLogic::getKindNumber() const
{
    uint32_t c0 = getCoding0();
    if (c0 == 1) {
        uint32_t x = getRevisionClass();
        if (x <= 1) {
            return 1;
        }
        if (x == 2) {
            return 50;
        }
        uint8_t c10 = getCoding10();
        return c10 == 4 ? 10 : c10 == 6 ? 51 : 1;
    }
    return c0 == 2 ? 10 : 1;
}

// With coding 10 = 4, getKindNumber() yields 1, 10 or 50, which become classes 1, 2 and 3.
uint32_t DeviceInfoLogic::getNumberClass() const
{
    uint8_t c10 = getCoding10();
    if (c10 == 4) {
        int32_t n = getKindNumber();
        if (n > 52) {
            return 1;
        }
        if (n >= 50) {
            return 3;
        }
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            return 1;
        }
        return (n == 10 || n == 11) ? 2 : 1;
    }
    return c10 == 6 ? 4 : 1;
}

// Number class 1 is treated as undetermined, like coding 8 = 2.
uint32_t DeviceInfoLogic::getCoding8NumberState() const
{
    uint32_t c8 = getCoding8();
    uint32_t n = getNumberClass();
    if (c8 == 2 || n == 1) {
        return 2;
    }
    return c8 == 1 && n != 0 ? 1 : 0;
}

// Variant 0x0A at revision 21 is class 3 with number class 2, so the state is 3. Here 1 is the
// undetermined result.
uint32_t DeviceInfoLogic::getKindRevisionState() const
{
    uint32_t c0 = getCoding0();
    if (c0 == 1) {
        uint32_t x = getRevisionClass();
        if (x == 0) {
            return 1;
        }
        if (x <= 2) {
            return 2;
        }
        uint32_t n = getNumberClass();
        return n == 1 ? 1 : n == 2 ? 3 : 2;
    }
    return c0 == 2 ? 0 : 1;
}

// Starts as undetermined, which is also the answer for an unknown type. Variant 0x05 has coding
// byte 5 = 1, so type 4 is present with value 2, while type 5 is absent and keeps value 255.
FeatureState DeviceInfoLogic::getFeatureState(uint32_t type) const
{
    FeatureState state = {type, 2, 255};
    uint32_t c3 = getCoding3();
    uint32_t x = getRevisionClass();
    if (c3 == 0 || x == 0) {
        return state;
    }
    bool h = c3 == 3 && x >= 3;
    switch (type) {
    case 1:
    case 2:
        state.status = 1;
        state.value = h ? 1 : 0;
        break;
    case 3:
        state.status = 1;
        state.value = h ? 0 : 1;
        break;
    case 4:
    case 5:
        if ((type == 4 ? getCoding5One() : getCoding5Two()) == 1) {
            state.status = 1;
            state.value = (c3 == 3 || x <= 2) ? 2 : 3;
        } else {
            state.status = 0;
        }
        break;
    case 6:
        if (getRevisionBandFlag() == 1) {
            state.status = 1;
            // The direction is the reverse of types 4 and 5: the higher classes give 2 here.
            state.value = x > 2 ? 2 : 3;
        } else {
            state.status = 0;
        }
        break;
    default:
        break;
    }
    return state;
}

// Codings 1 to 3 and the class pick a row, and index 2 to 10 picks its column. Variant 0x30 at
// revision 33 is class 4 with coding 3 = 1, so row 4, and index 8 gives 12. Without a row or
// column the result is 1.
uint32_t DeviceInfoLogic::getTableValue(uint32_t index) const
{
    static const uint32_t tables[9][9] = {
        {4, 5, 6, 7, 3, 11, 13, 10, 17}, {4, 5, 6, 7, 3, 8, 9, 10, 17},  {4, 5, 6, 7, 2, 11, 15, 10, 17},
        {4, 5, 6, 7, 2, 11, 13, 10, 17}, {4, 5, 6, 7, 2, 11, 12, 10, 17}, {4, 5, 6, 8, 2, 9, 14, 10, 17},
        {4, 5, 6, 9, 2, 12, 14, 10, 17}, {4, 5, 6, 7, 2, 8, 9, 10, 17},  {4, 5, 6, 7, 2, 12, 9, 10, 17},
    };
    if (getCoding0() != 2) {
        return 1;
    }
    uint32_t c1 = getCoding1();
    uint32_t c2 = getCoding2();
    uint32_t c3 = getCoding3();
    int table = -1;
    if (c1 == 4) {
        table = c3 == 1 ? 0 : c3 == 2 ? 1 : -1;
    } else if (c3 == 1) {
        uint32_t x = getRevisionClass();
        // Class 4 decides before coding 2 is looked at.
        table = x == 0 ? -1 : x >= 4 ? 4 : c2 == 2 ? 2 : c2 != 0 ? 3 : -1;
    } else if (c3 == 2 && c2 == 4) {
        uint32_t x = getRevisionClass();
        table = x == 0 ? -1 : x <= 3 ? 5 : 6;
    } else if (c3 == 2) {
        uint32_t x = getRevisionClass();
        table = (c2 == 0 || x == 0) ? -1 : x >= 4 ? 8 : 7;
    }
    // index is unsigned, so 0 or 1 must be turned away before 2 is subtracted, or it would wrap.
    if (table < 0 || index < 2 || index > 10) {
        return 1;
    }
    return tables[table][index - 2];
}

}}}}
