// The status reports' text form, merge and copy, for both record kinds, and
// the drive report's wire form.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/system/itr/ItrDrive.h"
#include "platform/system/itr/ItrMedia.h"

using qrn::common::ipc::RpcBuffer;
using qrn::halden2::system::itr::ItrDrive;
using qrn::halden2::system::itr::ItrGeneral;
using qrn::halden2::system::itr::ItrMedia;

namespace {

// Compares status records through three views: the tab-separated text from the stream operators,
// the integers that serialize writes, and the getters. Both record kinds print through a reference
// to their base ItrGeneral, so the operator has to reach the derived record's own fields. The
// valid mask steers merge and copyValidTo: fields without their bit are left alone in the target,
// and the target's mask gains the bits of the source. The text form leaves the mask out, so it is
// checked separately.
std::string text(const ItrGeneral& record)
{
    std::ostringstream out;
    out << record;
    return out.str();
}

// Works because a drive report is made of 32-bit words only, seven of them; a string field would
// be cut into false integers here.
std::vector<int32_t> ints(const ItrDrive& record)
{
    RpcBuffer buffer;
    record.serialize(buffer);
    buffer.setPos(0);
    std::vector<int32_t> values;
    while (buffer.getRemaining() >= 4) {
        values.push_back(buffer.getInt());
    }
    return values;
}

}

TEST(ItrDrive, WireFormSignExtendsTheEightBitValuesAndMasksTheReceivedWord)
{
    EXPECT_EQ(std::vector<int32_t>(7, 0), ints(ItrDrive()));
    ItrDrive d;
    d.setValue2(-5);
    d.setValue4(65535);
    // The third word is the mask: setValue2 marks 0x2 and setValue4 marks 0x8, together 0xA.
    EXPECT_EQ(std::vector<int32_t>({0, 0, 0xA, 0, -5, 0, 65535}), ints(d));

    RpcBuffer in;
    // The last three words are narrowed on receipt: 0x1FB keeps 0xFB, which is -5 as a signed
    // byte; -129 keeps 0x7F, 127; 0x12345 keeps 0x2345, 9029.
    for (int32_t v : {1, 2, -1, 7, 0x1FB, -129, 0x12345}) {
        in.storeInt(v);
    }
    in.setPos(0);
    ItrDrive r;
    r.deserialize(in);
    EXPECT_EQ(0xFu, r.getValidMask());
    EXPECT_TRUE(r.isComplete());
    EXPECT_EQ(7u, r.getValue1());
    EXPECT_EQ(-5, r.getValue2());
    EXPECT_EQ(127, r.getValue3());
    EXPECT_EQ(0x2345, r.getValue4());
    EXPECT_EQ("1\t2\t7\t-5\t127\t9029", text(r));
}

TEST(ItrDrive, CompletenessFollowsTheSettersAndClearValidKeepsTheValues)
{
    ItrDrive d;
    d.setValue1(1);
    d.setValue2(2);
    d.setValue3(3);
    EXPECT_FALSE(d.isComplete());
    d.setValue4(4);
    EXPECT_TRUE(d.isComplete());
    d.clearValid();
    EXPECT_FALSE(d.isComplete());
    EXPECT_EQ(0u, d.getValidMask());
    EXPECT_EQ(3, d.getValue3());
    EXPECT_EQ(0xFu, ItrDrive(1, 2, 3, 4, 5, 6).getValidMask());
}

TEST(ItrDrive, MergeAddsTheCounterOnlyWhenBothHaveItAndCopyOverwrites)
{
    ItrDrive a;
    a.setValue1(3);
    ItrDrive b;
    b.setValue1(4);
    b.setValue2(-7);
    ItrDrive both = a;
    // Value 1 is in both records and is summed, 3 + 4 = 7; value 2 is valid only in b and is taken
    // over as it is.
    both.merge(b);
    EXPECT_EQ(7u, both.getValue1());
    EXPECT_EQ(-7, both.getValue2());
    EXPECT_EQ(0x3u, both.getValidMask());

    ItrDrive onlyB;
    onlyB.setValue3(9);
    onlyB.merge(b);
    EXPECT_EQ(4u, onlyB.getValue1());
    EXPECT_EQ(9, onlyB.getValue3());
    EXPECT_EQ(0x7u, onlyB.getValidMask());

    // The sum wraps at 32 bits: 0xFFFFFFFF + 2 gives 1. The headers take no part, so header 1
    // stays 0 although the other record has 5.
    ItrDrive wrap(0, 0, 0xFFFFFFFFu, 0, 0, 0);
    wrap.merge(ItrDrive(5, 5, 2, 1, 1, 1));
    EXPECT_EQ(1u, wrap.getValue1());
    EXPECT_EQ(0u, wrap.getHeader1());

    ItrDrive target;
    target.setValue1(100);
    target.setValue4(8);
    // Unlike merge, the copy replaces value 1, 100 by 3, without adding. Value 4 is not valid in
    // a, so the target keeps its 8 and that bit.
    a.copyValidTo(target);
    EXPECT_EQ(3u, target.getValue1());
    EXPECT_EQ(8, target.getValue4());
    EXPECT_EQ(0x9u, target.getValidMask());
}

TEST(ItrMedia, TextFormPrintsEmptyDescriptionAndReadsOneWord)
{
    EXPECT_EQ("0\t0\t0\t(empty)\t0\t0\t0", text(ItrMedia()));
    ItrMedia m(1, 2, 1, "MPEG Layer 3", 200, 255, 4000000000u);
    EXPECT_EQ("1\t2\t1\tMPEG Layer 3\t200\t255\t4000000000", text(m));

    // Reading a string stops at white space, so "MPEG" becomes the description and "Layer" meets
    // the numeric error code, which fails the stream.
    std::istringstream in(text(m));
    ItrMedia back;
    in >> back;
    EXPECT_EQ(1u, back.getHeader1());
    EXPECT_EQ("MPEG", back.getDescription());
    // The rest of the description stands where the code should be.
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(0, back.getErrorCode());
    EXPECT_EQ(0u, back.getValidMask());

    // The error code is cut to eight bits, 300 - 256 = 44. Reading text leaves the mask as
    // setValue made it, 0x10.
    std::istringstream whole("7 8 1 AAC 300 9 12");
    ItrMedia r;
    r.setValue(5);
    whole >> r;
    EXPECT_EQ("7\t8\t1\tAAC\t44\t9\t12", text(r));
    EXPECT_EQ(0x10u, r.getValidMask());
}

TEST(ItrMedia, MergeAndCopyFollowTheValidBits)
{
    ItrMedia start;
    start.setErrorFlag(0);
    start.setPlayerKind(9);
    ItrMedia failure(0, 0, 1, "WMA", 3, 9, 10);
    ItrMedia merged = start;
    merged.merge(failure);
    EXPECT_TRUE(merged.isComplete());
    EXPECT_EQ(10u, merged.getValue());
    // A repeated merge is not neutral: the value is added again, 10 + 10 = 20, while the
    // description is replaced by the same text.
    merged.merge(failure);
    EXPECT_EQ(20u, merged.getValue());
    EXPECT_EQ("WMA", merged.getDescription());

    ItrMedia target(4, 4, 1, "x", 1, 1, 99);
    // Drops the bits but keeps the values, so the text below shows which fields the copy touched:
    // the error flag and the player kind.
    target.clearValid();
    start.copyValidTo(target);
    EXPECT_EQ("4\t4\t0\tx\t1\t9\t99", text(target));
    EXPECT_EQ(0x9u, target.getValidMask());
}

TEST(ItrGeneral, HeaderTests)
{
    ItrGeneral g(3, 0);
    EXPECT_TRUE(g.isHeader2Clear());
    for (uint32_t v : {1u, 2u, 0xFFFFFFFFu}) {
        g.setHeader2(v);
        EXPECT_FALSE(g.isHeader2Clear());
    }
    g.clearHeader2();
    EXPECT_TRUE(g.isHeader2Clear());
    EXPECT_EQ("3\t0", text(g));
}
