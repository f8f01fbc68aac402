// The radio tagging service on task doubles: which USB medium is the tag
// device, the tag and group transactions with their commands (compared with
// python3 struct packs) and results, and the refusals.
#include <gtest/gtest.h>

#include "app/media/app/DeviceCommand.h"
#include "app/media/app/RadioTaggingImpl.h"
#include "tests/app/media/app/BrowseFixture.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using hmi::dsi::media::TagInformation;
using hmi::dsi::media::TagInformationPtr;
using qrn::common::ipc::RpcBuffer;
using Strings = std::vector<std::string>;

namespace {

TagInformationPtr makeTag(const std::string& title)
{
    TagInformationPtr tag(new TagInformation);
    tag->flag1 = true;
    tag->text1.reset(new std::string(title));
    tag->text2.reset(new std::string("Artist"));
    tag->id.reset(new int64_t(0x123456789LL));
    tag->value1 = 7;
    tag->value2 = -2;
    tag->text10.reset(new std::string("Station"));
    tag->value3 = 99;
    return tag;
}

// python3 struct arguments of one tag block made by makeTag.
std::string blockPack(const std::string& title)
{
    return "'<bbbiiiq" + std::to_string(title.size() + 1) + "s7sxxxxxxx8s', 0, 1, 0, 7, -2, 99, 0x123456789, b'" +
           title + "', b'Artist', b'Station'";
}

}

class RadioTaggingImplTest : public BrowseFixture {
protected:
    RadioTaggingImpl& tagging() { return m_App->getRadioTagging(); }

    void available(int32_t device, int32_t medium, bool on)
    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        tagging().handleTagDeviceAvailable(device, medium, on);
    }
    void tagResult(int32_t device, int32_t result)
    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        tagging().handleTagResult(device, 0, result);
    }
    std::vector<int32_t> commandIds(const std::string& device)
    {
        std::vector<int32_t> ids;
        for (const auto& command : task(device).commands()) {
            ids.push_back(command.id());
        }
        task(device).clearCommands();
        return ids;
    }
};

TEST_F(RadioTaggingImplTest, FirstUsbPortWithATagMediumIsTheTagDevice)
{
    available(6, 1, true);   // medium 1 never counts
    EXPECT_EQ(0, tagging().getTagDevice().m_DeviceId);
    available(6, 0, true);
    available(7, 0, true);
    EXPECT_EQ(6, tagging().getTagDevice().m_DeviceId);
    EXPECT_EQ(Strings{"updateCompatibleDevAvail(1, 1)"}, sent());

    // A transaction in flight fails when USB1 goes; USB2 takes over silently.
    tagging().tagSong(makeTag("A"));
    available(6, 0, false);
    EXPECT_EQ(7, tagging().getTagDevice().m_DeviceId);
    EXPECT_EQ(Strings{"tagResult(1)"}, sent());
    EXPECT_EQ(RadioTaggingImpl::ts_Idle, tagging().getState());

    // USB1 coming back does not take the role from USB2.
    available(6, 0, true);
    EXPECT_EQ(7, tagging().getTagDevice().m_DeviceId);
    available(7, 0, false);
    available(6, 0, false);
    EXPECT_EQ(0, tagging().getTagDevice().m_DeviceId);
    EXPECT_EQ(Strings{"updateCompatibleDevAvail(0, 1)"}, sent());
}

TEST_F(RadioTaggingImplTest, RefusalsWithoutDeviceOrTag)
{
    EXPECT_EQ(8303, refusal([&] { tagging().tagSong(makeTag("A")); }));
    EXPECT_EQ(8303, refusal([&] { tagging().groupTags(2); }));
    available(7, 0, true);
    sent();
    EXPECT_EQ(8302, refusal([&] { tagging().tagSong(TagInformationPtr()); }));
    EXPECT_EQ(8302, refusal([&] { tagging().tagAmbiguousSong(makeTag("A"), TagInformationPtr()); }));
    EXPECT_EQ(8302, refusal([&] { tagging().groupTags(-1); }));
    EXPECT_TRUE(commandIds("usb2").empty());
    tagging().groupTags(0);
    EXPECT_EQ(Strings{"groupTagsResult(0, 0)"}, sent());
    EXPECT_TRUE(commandIds("usb2").empty());
    EXPECT_EQ(RadioTaggingImpl::ts_Idle, tagging().getState());
}

TEST_F(RadioTaggingImplTest, GroupOfTwoTagsClosesWithTheReplyOrTheMessage)
{
    struct Case {
        bool pendingClose;
        const char* groupResult;
    };
    for (const Case& c : {Case{false, "groupTagsResult(2, 0)"}, Case{true, "groupTagsResult(2, 2)"}}) {
        available(7, 0, true);
        sent();
        RpcBuffer close;
        close.storeInt(c.pendingClose ? 1 : 0);
        close.storeInt(0);
        task("usb2").answer(c_QueryRadioTagResult, close);
        tagging().groupTags(2);
        tagging().tagSong(makeTag("A"));
        tagResult(7, 0);
        tagging().tagAmbiguousSong(makeTag("B"), makeTag("C"));
        tagResult(7, 0);
        ASSERT_TRUE(task("usb2").waitForCommands(4, 10000)) << "waits for commands 401, 400, 400, 402";
        if (c.pendingClose) {
            EXPECT_EQ(RadioTaggingImpl::ts_GroupClosing, tagging().getState());
            qrn::common::system::MutexGuard guard(m_App->getMutex());
            tagging().handleGroupTagsResult(7, 0, 2);
        }
        EXPECT_EQ((std::vector<int32_t>{401, 400, 400, 402}), commandIds("usb2"));
        EXPECT_EQ((Strings{"tagResult(0)", "tagResult(0)", c.groupResult}), sent());
        EXPECT_EQ(RadioTaggingImpl::ts_Idle, tagging().getState());
        available(7, 0, false);
        sent();
    }
}

TEST_F(RadioTaggingImplTest, FailedTagOrEmptyCloseEndsTheGroup)
{
    available(6, 0, true);
    sent();
    tagging().groupTags(3);
    tagging().tagSong(makeTag("A"));
    tagResult(6, 5);
    ASSERT_TRUE(task("usb1").waitForCommands(2, 10000)) << "waits for commands 401, 400";
    EXPECT_EQ((Strings{"tagResult(1)", "groupTagsResult(3, 1)"}), sent());
    EXPECT_EQ((std::vector<int32_t>{401, 400}), commandIds("usb1"));

    // 402 answered with nothing: no result, the group fails.
    tagging().groupTags(1);
    tagging().tagSong(makeTag("A"));
    tagResult(6, 0);
    ASSERT_TRUE(task("usb1").waitForCommands(3, 10000)) << "waits for commands 401, 400, 402";
    EXPECT_EQ((Strings{"tagResult(0)", "groupTagsResult(1, 1)"}), sent());
    EXPECT_EQ((std::vector<int32_t>{401, 400, 402}), commandIds("usb1"));

    // Results while idle or from the other port change nothing.
    tagResult(6, 0);
    tagging().tagSong(makeTag("A"));
    tagResult(7, 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(RadioTaggingImpl::ts_Single, tagging().getState());
}

TEST_F(RadioTaggingImplTest, TagCommandMatchesTheBlockLayout)
{
    available(6, 0, true);
    tagging().tagAmbiguousSong(makeTag("Song"), makeTag("Other"));
    ASSERT_TRUE(task("usb1").waitForCommands(1, 10000)) << "waits for command 400";
    const Strings expected = packed({"'<iii', 400, 0, 2", blockPack("Song"), blockPack("Other")});
    EXPECT_EQ(Strings{expected[0] + expected[1] + expected[2]}, commandHex("usb1"));
}

TEST_F(RadioTaggingImplTest, OverlongTagsAreShortenedAtCharacterBoundaries)
{
    std::vector<TagInformationPtr> tags = {makeTag(std::string(1500, 'a')), makeTag("")};
    // Two-byte characters: a cut must not split one.
    std::string umlauts;
    for (int i = 0; i < 600; ++i) {
        umlauts += "\xc3\xa4";
    }
    tags[1]->text3.reset(new std::string(umlauts));
    RpcBuffer out;
    bool shortened = false;
    RadioTaggingImpl::encodeTags(out, 0, tags, RadioTaggingImpl::TAG_COMMAND_BYTES, shortened);
    EXPECT_TRUE(shortened);
    EXPECT_LE(out.getSize(), RadioTaggingImpl::TAG_COMMAND_BYTES);
    EXPECT_GT(out.getSize(), RadioTaggingImpl::TAG_COMMAND_BYTES - 8);
    // Read it back: the long texts share the cut, the umlauts stay whole.
    EXPECT_EQ(400, out.getInt());
    out.getInt();
    ASSERT_EQ(2, out.getInt());
    std::vector<std::string> texts;
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 3; ++i) {
            out.getChar();
        }
        for (int i = 0; i < 3; ++i) {
            out.getInt();
        }
        out.getInt64();
        for (int i = 0; i < 10; ++i) {
            texts.push_back(out.getString());
        }
    }
    const std::string& first = texts[0];
    const std::string& third = texts[12];
    EXPECT_LT(first.size(), 1500u);
    EXPECT_EQ(0u, third.size() % 2);
    EXPECT_LE(first.size() > third.size() ? first.size() - third.size() : third.size() - first.size(), 2u);
    EXPECT_EQ("Station", texts[9]);

    available(6, 0, true);
    tagging().tagAmbiguousSong(tags[0], tags[1]);
    ASSERT_TRUE(task("usb1").waitForCommands(1, 10000)) << "waits for command 400";
    EXPECT_LE(task("usb1").commands()[0].bytes.size(), RadioTaggingImpl::TAG_COMMAND_BYTES);
    size_t warned = 0;
    for (const auto& record : m_Capture.backEnd().recordsOf("qrn.media.DSI.radiotagging")) {
        warned += record.text.find("  WARN: command overflow") != std::string::npos;
    }
    EXPECT_EQ(1u, warned);
}

}}}}
