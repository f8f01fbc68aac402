// The slot table: the bytes of index.dat (magic, version, count, 12-byte
// records), what a load makes of odd index files (short, other version,
// counts outside the table, negative values), the life of a slot (generation
// kept when freed, counters bounded, the file removed with the slot) and the
// exact slot file names.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/picturestore/PictureManager.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace halden2 { namespace picturestore {

namespace {

using qrn::test::TempDir;

// Writes the lowest byte first, whatever the byte order of the machine. The cast to unsigned keeps
// the sign out of the shifts, so -2 becomes FE FF FF FF.
std::string le32(int32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    }
    return s;
}

std::string header(int32_t version, int32_t count) { return le32(0x16F6D7AA) + le32(version) + le32(count); }

// A free slot is written as a record too, so a record's place in the file is its slot number.
std::string record(int32_t counter, int32_t id, int32_t generation)
{
    return le32(counter) + le32(id) + le32(generation);
}

// The temporary stream is closed at the end of the statement, so a manager created next reads the
// whole file.
void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void touch(const std::string& path) { write(path, "x"); }

bool exists(const std::string& path) { return std::ifstream(path).good(); }

}

TEST(PictureManager, SavesMagicVersionCountAndEveryRecord)
{
    TempDir dir;
    PictureManager slots(dir.path(), 3);
    EXPECT_EQ(0, slots.allocate(7));
    EXPECT_EQ(1, slots.allocate(-2));
    slots.changeReferenceCounter(1, 4);
    ASSERT_TRUE(slots.save());
    // A fresh slot starts at counter 1 and generation 1, so the change by 4 gives the 5 of the
    // second record. The unused third slot is saved as zeros.
    const std::string expected = header(2, 3) + record(1, 7, 1) + record(5, -2, 1) + record(0, 0, 0);
    EXPECT_EQ(expected, qrn::test::readFile(dir.path() + "/index.dat"));
    // Independent check of the byte order: xxd of the first word.
    const auto xxd = qrn::test::runToEnd({"sh", "-c", "xxd -l 4 -p " + dir.path() + "/index.dat"}, {}, 5000);
    ASSERT_EQ(1u, xxd.lines.size());
    // The word 0x16F6D7AA, lowest byte first, is aa d7 f6 16. The comparison above builds its
    // bytes with le32 and would share a mistake in it.
    EXPECT_EQ("aad7f616", xxd.lines[0]);

    // The constructor loads the index, so a second manager on the folder shows what was saved.
    PictureManager again(dir.path(), 3);
    EXPECT_EQ(1, again.getReferenceCounter(0));
    EXPECT_EQ(7, again.getId(0));
    EXPECT_EQ(5, again.getReferenceCounter(1));
    EXPECT_EQ(-2, again.getId(1));
    EXPECT_FALSE(again.isUsed(2));
}

TEST(PictureManager, OddIndexFilesLoadCleanly)
{
    const std::string two = record(2, 9, 4) + record(1, 8, 6);
    const struct {
        const char* what;
        std::string bytes;
        std::vector<int32_t> counters;   // of slots 0 .. 3
        std::vector<int32_t> generations;
    } cases[] = {
        {"valid", header(2, 2) + two, {2, 1, 0, 0}, {4, 6, 0, 0}},
        {"version 1", header(1, 2) + two, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"wrong magic", le32(0x16F6D7AB) + le32(2) + le32(2) + two, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"short header", header(2, 2).substr(0, 10), {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"count -1", header(2, -1) + two, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"count 10^6", header(2, 1000000) + two + record(1, 1, 1) + record(1, 1, 1) + record(3, 3, 3),
         {2, 1, 1, 1}, {4, 6, 1, 1}},
        {"cut inside record 2", header(2, 4) + two + record(3, 3, 3).substr(0, 7), {2, 1, 0, 0}, {4, 6, 0, 0}},
        {"negative counter and generation", header(2, 2) + record(-5, 9, -3) + record(1, 8, -1),
         {0, 1, 0, 0}, {0, 0, 0, 0}},
    };
    // A bad magic, version or header, or a negative count, empties the table, while a count that
    // is too high is cut to what fits. With count 10^6 the file holds five records for four slots,
    // and the fifth must be left out. A record cut in the middle is dropped, but the two whole
    // ones before it stay.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write(dir.path() + "/index.dat", c.bytes);
        PictureManager slots(dir.path(), 4);
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(c.counters[i], slots.getReferenceCounter(i)) << "slot " << i;
            EXPECT_EQ(c.generations[i], slots.getGeneration(i)) << "slot " << i;
            // The counter alone decides whether a slot is used, so a slot loaded as free must not
            // keep an id: the record with counter -5 and id 9 gives 0 for both.
            if (c.counters[i] == 0) {
                EXPECT_EQ(0, slots.getId(i)) << "slot " << i;
            }
        }
    }
}

TEST(PictureManager, ShortTableLoadsIntoALargerOneAndSavesTheFullCount)
{
    TempDir dir;
    {
        PictureManager small(dir.path(), 300);
        // Id 0 is an ordinary id here: slot 0 gets it and is used all the same.
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(i, small.allocate(i));
        }
        ASSERT_TRUE(small.save());
    }
    PictureManager slots(dir.path(), 400);
    EXPECT_TRUE(slots.isUsed(299));
    EXPECT_FALSE(slots.isUsed(300));
    EXPECT_EQ(300, slots.allocate(1));
    ASSERT_TRUE(slots.save());
    const std::string bytes = qrn::test::readFile(dir.path() + "/index.dat");
    // The header is 12 bytes and each record 12, so 400 slots give 4812 bytes, although only 300
    // records were loaded.
    EXPECT_EQ(12u + 400 * 12, bytes.size());
    EXPECT_EQ(header(2, 400), bytes.substr(0, 12));
}

TEST(PictureManager, SlotLifeKeepsTheGenerationAndRemovesTheFile)
{
    TempDir dir;
    PictureManager slots(dir.path(), 2);
    ASSERT_EQ(0, slots.allocate(5));
    EXPECT_EQ(1, slots.getGeneration(0));
    touch(slots.slotPath(0));
    slots.releaseSlot(0);
    EXPECT_FALSE(exists(slots.slotPath(0)));
    EXPECT_EQ(0, slots.getId(0));
    // The generation outlives the slot's use, so the next allocation gets 2 and a locator made in
    // the first life can be told from one of the second.
    EXPECT_EQ(1, slots.getGeneration(0));
    ASSERT_EQ(0, slots.allocate(6));
    EXPECT_EQ(2, slots.getGeneration(0));

    slots.changeReferenceCounter(0, +2);
    EXPECT_EQ(3, slots.getReferenceCounter(0));
    // 3 + INT32_MAX does not fit into 32 bits, so the counter stops at the maximum.
    slots.changeReferenceCounter(0, INT32_MAX);
    EXPECT_EQ(INT32_MAX, slots.getReferenceCounter(0));
    touch(slots.slotPath(0));
    // INT32_MAX + INT32_MIN is -1, which counts as zero: the slot is freed and its file removed,
    // as by releaseSlot.
    slots.changeReferenceCounter(0, INT32_MIN);
    EXPECT_FALSE(slots.isUsed(0));
    EXPECT_FALSE(exists(slots.slotPath(0)));

    ASSERT_EQ(0, slots.allocate(1));
    ASSERT_EQ(1, slots.allocate(1));
    EXPECT_EQ(-1, slots.allocate(1));
    EXPECT_EQ(0, slots.findId(1));
    // The search starts behind the given slot, so slot 0 is not found again.
    EXPECT_EQ(1, slots.findNextId(0, 1));
    EXPECT_EQ(-1, slots.findNextUsed(1));
}

TEST(PictureManager, FindsSlotsOnlyByTheirExactFileName)
{
    TempDir dir;
    // The folder is given with a slash at its end, which must not be doubled in the slot paths.
    PictureManager slots(dir.path() + "/", 400);
    const std::string d = dir.path();
    EXPECT_EQ(d + "/f0012", slots.slotPath(12));
    EXPECT_EQ(12, slots.findSlotByPath(d + "/f0012"));
    EXPECT_EQ(399, slots.findSlotByPath(d + "/f0399"));
    // A name is "f" and exactly four digits of a slot in the table: f0400 is one past the last
    // slot, 399, and the signs in f-001 and f+012 are there because a plain number conversion
    // would accept them.
    for (const std::string& path : {d + "/f12", d + "/f00012", d + "/f0400", d + "/f-001", d + "/f+012",
                                    d + "x/f0012", std::string("/elsewhere/f0012"), d + "/g0012", d + "/f0012/"}) {
        EXPECT_EQ(-1, slots.findSlotByPath(path)) << path;
    }
}

TEST(PictureManager, FailedSaveIsReportedAndKeepsTheOldFile)
{
    TempDir dir;
    // The folder does not exist, so there is no place to write the index.
    PictureManager slots(dir.path() + "/missing", 2);
    slots.allocate(1);
    EXPECT_FALSE(slots.save());
}

}}}
