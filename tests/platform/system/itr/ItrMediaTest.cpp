// The media status report: its wire form, the valid mask and the event it
// travels in.
#include <gtest/gtest.h>

#include "communication/event/QrnTemplateEvent.h"
#include "platform/system/itr/ItrMedia.h"

using qrn::common::ipc::RpcBuffer;
using qrn::halden2::system::itr::ItrMedia;

// Writes ItrMedia records into an RpcBuffer, rewinds it with setPos(0) and reads them back, as raw
// values or through deserialize. The stream holds two header words, the valid mask and the error
// flag, then the description string, then error code, player kind and value. Setters mark their
// field in the mask, and the mask travels with the values, so the receiver knows which fields were
// set.
TEST(ItrMedia, DefaultRecordWritesZerosAndAnEmptyText)
{
    RpcBuffer buffer;
    ItrMedia().serialize(buffer);
    buffer.setPos(0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0, buffer.getInt());
    }
    EXPECT_EQ("", buffer.getString());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, buffer.getInt());
    }
    EXPECT_EQ(0u, buffer.getRemaining());
    EXPECT_FALSE(buffer.hasError());
}

TEST(ItrMedia, SettersMarkTheirFieldsAndTheEventCarriesThem)
{
    ItrMedia start;
    start.setErrorFlag(0);
    start.setPlayerKind(9);
    // setErrorFlag marks bit 0x1 and setPlayerKind bit 0x8, giving 0x9; the flag counts as set
    // although its value is 0.
    EXPECT_EQ(0x9u, start.getValidMask());
    EXPECT_FALSE(start.isComplete());

    ItrMedia failure;
    failure.setErrorFlag(1);
    failure.setDescription(std::string(70, 'x'));
    failure.setErrorCode(2);
    failure.setPlayerKind(0xFF);
    failure.setValue(0xFFFFFFFFu);
    EXPECT_TRUE(failure.isComplete());
    EXPECT_EQ(70u, failure.getDescription().size());

    qrn::communication::event::QrnTemplateEvent1<ItrMedia> event(ItrMedia::EVENT_ID, failure);
    RpcBuffer buffer;
    event.serialize(buffer);
    buffer.setPos(0);
    qrn::communication::event::QrnTemplateEvent1<ItrMedia> back(ItrMedia::EVENT_ID);
    back.deserialize(buffer);
    const ItrMedia& r = back.getData1();
    EXPECT_EQ(1, r.getErrorFlag());
    EXPECT_EQ(std::string(70, 'x'), r.getDescription());
    EXPECT_EQ(2, r.getErrorCode());
    EXPECT_EQ(0xFF, r.getPlayerKind());
    EXPECT_EQ(0xFFFFFFFFu, r.getValue());
    EXPECT_EQ(ItrMedia::VALID_ALL, r.getValidMask());
}

TEST(ItrMedia, ReceivedMaskAndNumbersAreCutToTheirWidths)
{
    RpcBuffer buffer;
    buffer.storeInt(5);
    buffer.storeInt(6);
    // The mask arrives with all 32 bits set, and only the five field bits are kept, 0x1F.
    buffer.storeInt(-1);
    buffer.storeInt(0x101);
    buffer.storeString("MPEG");
    // Only the low eight bits survive: 0x1FF becomes 0xFF, and the -2 after it becomes 0xFE.
    buffer.storeInt(0x1FF);
    buffer.storeInt(-2);
    buffer.storeInt(7);
    buffer.setPos(0);
    ItrMedia r;
    r.deserialize(buffer);
    EXPECT_EQ(5u, r.getHeader1());
    EXPECT_FALSE(r.isHeader2Clear());
    EXPECT_EQ(0x1Fu, r.getValidMask());
    EXPECT_EQ(1, r.getErrorFlag());
    EXPECT_EQ("MPEG", r.getDescription());
    EXPECT_EQ(0xFF, r.getErrorCode());
    EXPECT_EQ(0xFE, r.getPlayerKind());
    EXPECT_EQ(7u, r.getValue());
}
