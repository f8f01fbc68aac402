// The variant and coding logic: decoding of the unit's variant rows, the
// HWINFO selectors and their narrowing, and the derived queries over chosen
// coding bytes and revisions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/deviceconfig/core/DeviceInfoLogic.h"

namespace qrn { namespace test {

using halden2::deviceconfig::core::DeviceInfoLogic;
using halden2::deviceconfig::core::FeatureState;
using halden2::deviceconfig::core::VariantRow;

namespace {

// A snapshot of what a DeviceInfoLogic decoded, so that a table of expected values can be written
// as plain initializers and compared field by field.
struct Decoded {
    uint32_t id;
    std::string name;
    // Coding 5 fills two places, so from coding 6 on the index is one higher than the number:
    // coding 11 is c[12]. The last of the 16 places is unused.
    uint32_t c[16];  // coding 0 to 4, 5one, 5two, 6 to 13
};

Decoded decoded(const DeviceInfoLogic& l)
{
    // The order of the getters must match the index order of c, since the expected tables rely on
    // position alone. The closing 0 fills the unused place.
    return {l.getVariantId(), l.getVariantName(),
            {l.getCoding0(), l.getCoding1(), l.getCoding2(), l.getCoding3(), l.getCoding4(), l.getCoding5One(),
             l.getCoding5Two(), l.getCoding6(), l.getCoding7(), l.getCoding8(), l.getCoding9(), l.getCoding10(),
             l.getCoding11(), l.getCoding12(), l.getCoding13(), 0}};
}

// Uses non-fatal checks, so one run shows every field that differs. The number printed for a
// coding value is the index into c, not the coding number: 7 there means coding 6.
void expectDecoded(const Decoded& want, const DeviceInfoLogic& l, const std::string& what)
{
    Decoded got = decoded(l);
    EXPECT_EQ(want.id, got.id) << what;
    EXPECT_EQ(want.name, got.name) << what;
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(want.c[i], got.c[i]) << what << " coding value " << i;
    }
}

}

// Only the variant code is given here, no hardware info. Where several rows share the code, a
// field is decoded if they agree on it and otherwise keeps its undecided value, such as id 0 or an
// empty name.
TEST(DeviceInfoLogic, UnitVariantRowsDecodeWhatTheirRowsAgreeOn)
{
    // The undecided value is not the same for every coding: the last case, without a row, reads 0
    // for codings 0 to 3, 10 and 11, but 2 for codings 4 to 9, 12 and 13.
    const struct { uint8_t code; Decoded want; } cases[] = {
        {0x05, {1050, "Media High", {2, 2, 3, 3, 1, 1, 0, 1, 0, 1, 1, 6, 2, 1, 0}}},
        // Three rows: id, name, coding bytes 1, 2 and 11 differ.
        {0x0A, {0, "", {1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 4, 0, 0, 1}}},
        // Same codings, names differ.
        {0x0C, {1200, "", {1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0}}},
        {0x21, {3300, "Media Entry", {1, 3, 4, 2, 1, 0, 0, 1, 1, 1, 1, 6, 2, 1, 1}}},
        {0x30, {4800, "Media Navi Plus", {2, 5, 3, 1, 1, 1, 0, 0, 1, 1, 0, 6, 1, 0, 0}}},
        // No row: nothing decoded.
        {0x7F, {0, "", {0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 0, 0, 2, 2}}},
    };
    for (const auto& c : cases) {
        DeviceInfoLogic logic;
        // The revision is the same for all cases because expectDecoded does not look at it.
        logic.setHardwareCodes(c.code, 3);
        expectDecoded(c.want, logic, "variant " + std::to_string(c.code));
    }
}

TEST(DeviceInfoLogic, HardwareInfoNarrowsRowsThatShareTheCode)
{
    DeviceInfoLogic logic;
    logic.setHardwareCodes(0x0A, 3);
    // Three rows share 0x0A and disagree on coding 1, so it still reads 0. The id text is empty in
    // this state, not "0".
    EXPECT_EQ(0u, logic.getCoding1());
    EXPECT_EQ("", logic.getVariantIdText());
    // Byte 2 = 8 (selector 4), byte 3 = 1 (selector 1): the row with coding
    // bytes 1 = 4 and 2 = 1.
    logic.setHardwareInfo(0x01080000);
    EXPECT_EQ(4u, logic.getCoding1());
    EXPECT_EQ(1u, logic.getCoding2());
    EXPECT_EQ(1011u, logic.getVariantId());
    EXPECT_EQ("1011", logic.getVariantIdText());
    EXPECT_EQ("Media Plus", logic.getVariantName());
    // Once decoded, a later value changes nothing.
    logic.setHardwareInfo(0x01010000);
    EXPECT_EQ(4u, logic.getCoding1());

    // Rows that the selectors cannot separate keep their disagreement.
    DeviceInfoLogic names;
    // The rows for 0x0C agree on their codings, so selectors 1 and 1 match them all and the name
    // stays undecided while the common id 1200 is kept.
    names.setHardwareCodes(0x0C, 0);
    names.setHardwareInfo(0x01010000);
    EXPECT_EQ("", names.getVariantName());
    EXPECT_EQ(1200u, names.getVariantId());
}

TEST(DeviceInfoLogic, SelectorsInvalidValuesAndEitherOrder)
{
    // A small table of its own keeps this test independent of the built-in rows. The rows differ
    // in coding bytes 1 and 2, which the two selectors are matched against, and in id, so the id
    // tells which row was chosen.
    static const VariantRow rows[] = {
        {1, 11, "p", {0, 1, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "four"},
        {1, 12, "p", {0, 1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "eight"},
        {1, 13, "p", {0, 6, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "thirtytwo"},
    };
    // The top byte selects coding byte 2 and the next one coding byte 1, and the mapping is not
    // simply the bit's position: top byte 4 selects 4, but 8 selects 3. In 0x02200000 the 0x20
    // selects 6 and the 2 selects 2, giving id 13. Values such as 3, 0 or 0x10 in the top byte
    // select nothing, so the id stays 0. The low 16 bits are ignored.
    const struct { uint32_t hwinfo; uint32_t id; } cases[] = {
        {0x04010000, 11}, {0x08010000, 12}, {0x02200000, 13}, {0x03010000, 0}, {0x04030000, 0},
        {0x00010000, 0},  {0x10010000, 0},  {0x0401FFFF, 11},
    };
    for (const auto& c : cases) {
        DeviceInfoLogic logic(rows, 3);
        logic.setHardwareCodes(1, 0);
        logic.setHardwareInfo(c.hwinfo);
        EXPECT_EQ(c.id, logic.getVariantId()) << std::hex << c.hwinfo;
    }
    // An invalid value leaves a later valid one its effect.
    DeviceInfoLogic retry(rows, 3);
    // With 0x03010000 refused, the three rows stay open and 0x08010000 can still pick id 12. This
    // differs from a successful narrowing, after which later values have no effect.
    retry.setHardwareCodes(1, 0);
    retry.setHardwareInfo(0x03010000);
    retry.setHardwareInfo(0x08010000);
    EXPECT_EQ(12u, retry.getVariantId());
    // The value may come before the codes.
    DeviceInfoLogic early(rows, 3);
    early.setHardwareInfo(0x04010000);
    // Without a variant code there are no candidate rows yet, so the value is only remembered;
    // setHardwareCodes applies it.
    EXPECT_EQ(0u, early.getVariantId());
    early.setHardwareCodes(1, 0);
    EXPECT_EQ(11u, early.getVariantId());
    EXPECT_EQ("four", early.getVariantName());
    // Codes are taken once.
    early.setHardwareCodes(2, 9);
    // The revision is the given code plus one, 0 + 1 here. Had the second call been accepted, it
    // would no longer be 1.
    EXPECT_EQ(1u, early.getRevision());
}

TEST(DeviceInfoLogic, FreshInstanceRevisionWrapAndTableBounds)
{
    DeviceInfoLogic fresh;
    EXPECT_EQ(2u, fresh.getCoding12());
    // Coding 11 reads 0 before decoding, which is also a possible real value; hasCoding11() is
    // what tells the two apart. Coding 12 needs no such query here, since its undecided value is
    // 2.
    EXPECT_EQ(0, fresh.getCoding11());
    EXPECT_FALSE(fresh.hasCoding11());
    // The revision is the code plus 1, and plus another 32 for some variants, kept in 8 bits. So
    // 1/255 wraps to 0, 12/4 gives 4 + 1 + 32 = 37, and 255/230 gives 263 - 256 = 7. Variants 20
    // and 21 and variants 52 and 53 stand on the two sides of a boundary between those groups.
    const struct { uint8_t variant; uint8_t revision; uint8_t expected; } revisions[] = {
        {1, 255, 0}, {1, 4, 5}, {12, 4, 37}, {20, 0, 33}, {21, 0, 1}, {48, 1, 34}, {49, 1, 34},
        {52, 1, 2}, {53, 1, 34}, {255, 230, 7},
    };
    for (const auto& r : revisions) {
        DeviceInfoLogic logic;
        logic.setHardwareCodes(r.variant, r.revision);
        EXPECT_EQ(r.expected, logic.getRevision()) << int(r.variant) << "/" << int(r.revision);
    }
    DeviceInfoLogic groupA;
    groupA.setHardwareCodes(44, 0);
    EXPECT_TRUE(groupA.isVariantCodeGroupA());
    // An instance that never got its codes belongs to no group.
    EXPECT_FALSE(fresh.isVariantCodeGroupA());
    EXPECT_EQ(7u, fresh.passValue(7));
}

namespace {

// One chosen row, then the derived queries.
struct Derived {
    const char* what;
    uint8_t variant;
    uint8_t revision;
    // The raw row bytes, indexed by coding number. Unlike in Decoded, coding 5 takes one place
    // here, so there are 14.
    uint8_t coding[14];
    uint32_t revisionClass, level, levelFor0, levelFor1, levelFor2, coding12Level, groupB;
    uint32_t flagA, flagB, flagC, flagD, kindA, kindB, kindC, coding3Level;
    uint32_t c8and12, c8rev, c1and2, c1to3, c1to3Level, band, bandFlag, pairFirst, pairSecond;
    uint32_t c10Number;
    int32_t kindNumber;
    uint32_t numberClass, c8Number, kindRevision;
    // In the table below an entry gives type, status and value; where the status is not 1, the
    // value is 255.
    FeatureState features[7];
    uint32_t table[11];
};

// The first and third rows share kind and revision 11 and differ only in coding bytes 1, 2, 10 and
// 12, so their differing results must come from those bytes: the coding 12 level, the coding 10
// number (0 against 52), the number class and table entries 6 and 8. The second row is the only
// one of kind 0, and its table is 1 throughout. When adding a row, note that the revision code is
// given, not the revision.
const Derived c_Derived[] = {
    {"kind 1, revision 11", 10, 10, {1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1},
     2, 3, 3, 2, 1, 3, 2,
     1, 0, 1, 1, 1, 0, 0, 2,
     2, 0, 0, 0, 3, 2, 1, 3, 2,
     0, 10, 2, 1, 0,
     {{1, 1, 0}, {2, 1, 0}, {3, 1, 1}, {4, 1, 2}, {5, 0, 255}, {6, 1, 3}, {7, 2, 255}},
     {1, 1, 4, 5, 6, 7, 2, 11, 15, 10, 17}},
    {"kind 0, coding 3 = 3, revision 35", 48, 2, {0, 5, 3, 3, 1, 0, 1, 1, 2, 0, 2, 1, 1, 0},
     4, 2, 0, 0, 1, 0, 0,
     1, 0, 1, 0, 0, 1, 1, 1,
     2, 1, 0, 0, 3, 0, 0, 0, 0,
     52, 51, 4, 1, 2,
     {{1, 1, 1}, {2, 1, 1}, {3, 1, 0}, {4, 0, 255}, {5, 0, 255}, {6, 0, 255}, {7, 2, 255}},
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"kind 1, coding 1 = 4, coding 3 = 1", 10, 10, {1, 4, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 1, 1},
     2, 3, 3, 2, 1, 2, 2,
     1, 0, 1, 1, 1, 0, 0, 2,
     2, 0, 0, 0, 3, 2, 1, 3, 2,
     52, 10, 4, 1, 0,
     {{1, 1, 0}, {2, 1, 0}, {3, 1, 1}, {4, 1, 2}, {5, 0, 255}, {6, 1, 3}, {7, 2, 255}},
     {1, 1, 4, 5, 6, 7, 3, 11, 13, 10, 17}},
    {"kind 1, coding 2 = 4, coding 3 = 2, revision 21", 1, 20, {1, 1, 4, 2, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1},
     4, 2, 3, 3, 1, 2, 0,
     1, 0, 1, 0, 1, 0, 0, 2,
     2, 0, 0, 0, 3, 0, 0, 0, 0,
     0, 10, 2, 0, 0,
     {{1, 1, 0}, {2, 1, 0}, {3, 1, 1}, {4, 0, 255}, {5, 1, 3}, {6, 0, 255}, {7, 2, 255}},
     {1, 1, 4, 5, 6, 9, 2, 12, 14, 10, 17}},
};

}

// Builds a table of a single row for each case, so there is nothing to disagree on and the codings
// are decoded without any hardware info.
TEST(DeviceInfoLogic, DerivedQueriesFollowTheirRules)
{
    for (const Derived& d : c_Derived) {
        VariantRow row = {d.variant, 1, "p", {}, "n"};
        for (int i = 0; i < 14; ++i) {
            // An array member can't be initialized from another array, so the row starts with zero
            // codings and gets them one by one.
            row.coding[i] = d.coding[i];
        }
        // The row is declared before the logic and so outlives it, which keeps the pointer valid
        // for the queries below.
        DeviceInfoLogic l(&row, 1);
        l.setHardwareCodes(d.variant, d.revision);
        SCOPED_TRACE(d.what);
        EXPECT_EQ(d.revisionClass, l.getRevisionClass());
        EXPECT_EQ(d.level, l.getRevisionLevel());
        EXPECT_EQ(d.levelFor0, l.getRevisionLevelFor(0));
        EXPECT_EQ(d.levelFor1, l.getRevisionLevelFor(1));
        EXPECT_EQ(d.levelFor2, l.getRevisionLevelFor(2));
        EXPECT_EQ(d.coding12Level, l.getCoding12Level());
        EXPECT_EQ(d.groupB, l.getGroupBLevel());
        EXPECT_EQ(d.flagA, l.getClassFlagA());
        EXPECT_EQ(d.flagB, l.getClassFlagB());
        EXPECT_EQ(d.flagC, l.getClassFlagC());
        EXPECT_EQ(d.flagD, l.getClassFlagD());
        EXPECT_EQ(d.kindA, l.getKindFlagA());
        EXPECT_EQ(d.kindB, l.getKindFlagB());
        EXPECT_EQ(d.kindC, l.getKindFlagC());
        EXPECT_EQ(d.coding3Level, l.getCoding3Level());
        EXPECT_EQ(d.c8and12, l.getCoding8And12State());
        EXPECT_EQ(d.c8rev, l.getCoding8RevisionState());
        EXPECT_EQ(d.c1and2, l.getCoding1And2State());
        EXPECT_EQ(d.c1to3, l.getCoding1To3State());
        EXPECT_EQ(d.c1to3Level, l.getCoding1To3Level());
        EXPECT_EQ(d.band, l.getRevisionBand());
        EXPECT_EQ(d.bandFlag, l.getRevisionBandFlag());
        EXPECT_EQ(d.pairFirst, l.getRevisionPair().first);
        EXPECT_EQ(d.pairSecond, l.getRevisionPair().second);
        EXPECT_EQ(d.c10Number, l.getCoding10Number());
        EXPECT_EQ(d.kindNumber, l.getKindNumber());
        EXPECT_EQ(d.numberClass, l.getNumberClass());
        EXPECT_EQ(d.c8Number, l.getCoding8NumberState());
        EXPECT_EQ(d.kindRevision, l.getKindRevisionState());
        for (const FeatureState& f : d.features) {
            FeatureState got = l.getFeatureState(f.type);
            EXPECT_EQ(f.status, got.status) << "feature " << f.type;
            EXPECT_EQ(f.value, got.value) << "feature " << f.type;
        }
        // The table has entries 0 to 10; index 11 goes one past them and must give 1. The
        // condition also keeps the test from reading beyond d.table.
        for (uint32_t index = 0; index <= 11; ++index) {
            EXPECT_EQ(index < 11 ? d.table[index] : 1u, l.getTableValue(index)) << "index " << index;
        }
    }
}

}}
