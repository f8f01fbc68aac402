/*
 * Pins the exact bytes that decoder commands, replies and status events take on the connection, so
 * that a change of layout fails here. Objects are serialized into an RpcBuffer and compared with
 * literal bytes or sizes; hand-made or damaged byte vectors go the other way, through readable()
 * into the reading methods. Where a reader has to reject its input, the target is given other
 * values first, so a reader that merely leaves it untouched fails too. The tests share no state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/ResumeInfo.h"

using qrn::common::ipc::RpcBuffer;
using namespace qrn::media::decoder;

namespace {

std::vector<uint8_t> bytes(const RpcBuffer& b)
{
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

// The bytes have to go in without a length prefix, as the tests read the first field straight from
// the first byte.
RpcBuffer readable(const std::vector<uint8_t>& v)
{
    RpcBuffer b;
    b.storeBlob(v.data(), static_cast<uint32_t>(v.size()));
    return b;
}

}

TEST(DecoderProtocolTest, PlayJobWireLayout)
{
    DecoderJob job(DecoderJob::Replay | DecoderJob::ReadTag, DecoderJob::ft_Flac, 512, "/a.flac");
    job.m_ResumeInfo.setMagic(0x464c4143);
    job.m_ResumeInfo.set64(0, 0x0000000500000004ull);
    RpcBuffer b;
    b.storeInt(dc_Play);
    job.serialize(b);

    std::vector<uint8_t> expected = {0, 0, 0, 0,     // dc_Play
                                     3, 0, 0, 0,     // flags
                                     10, 0, 0, 0,    // file type
                                     0, 2, 0, 0,     // speed 512
                                     '/', 'a', '.', 'f', 'l', 'a', 'c', 0,
                                     0, 0, 0, 0,     // reserved
                                     0x43, 0x41, 0x4c, 0x46, 0, 0, 0, 0,
                                     4, 0, 0, 0, 5, 0, 0, 0};
    // The resume blob is 32 bytes: the magic, an unset word and the 64-bit value make up 16, and
    // the remaining 16 are zero.
    expected.resize(expected.size() + 16, 0);
    EXPECT_EQ(expected, bytes(b));

    RpcBuffer in = readable(expected);
    ASSERT_EQ(dc_Play, in.getInt());
    DecoderJob back;
    back.deserialize(in);
    EXPECT_EQ(3, back.m_Flags);
    EXPECT_EQ(10, back.m_FileType);
    EXPECT_EQ(512, back.m_Speed);
    EXPECT_EQ("/a.flac", back.m_FileName);
    EXPECT_TRUE(back.isReplay());
    EXPECT_EQ(job.m_ResumeInfo, back.m_ResumeInfo);
    EXPECT_EQ(0x0000000500000004ull, back.m_ResumeInfo.get64(0));
}

TEST(DecoderProtocolTest, ResumeBlobOfWrongLengthIsCleared)
{
    for (uint32_t length : {0u, 31u, 33u}) {
        RpcBuffer b;
        DecoderJob job(DecoderJob::Replay, 1, 256, "x");
        job.serialize(b);
        std::vector<uint8_t> v = bytes(b);
        // Keeps everything ahead of the 32-byte blob and leaves 0, 31 or 33 bytes in its place; at
        // 33 the surplus byte is 0x5A.
        v.resize(v.size() - 32 + length, 0x5A);
        RpcBuffer in = readable(v);
        DecoderJob back;
        back.m_ResumeInfo.setWord(3, 9);
        back.deserialize(in);
        EXPECT_TRUE(back.m_ResumeInfo.isCleared()) << length;
        EXPECT_EQ("x", back.m_FileName);
    }
}

TEST(DecoderProtocolTest, SpeedIsHeldInSixteenBits)
{
    EXPECT_EQ(256, speedFromWire(256));
    EXPECT_EQ(-512, speedFromWire(-512));
    // The low 16 bits are kept and read as signed: 0x18000 leaves 0x8000, which is -32768, and
    // 0x7FFFFFFF leaves 0xFFFF, which is -1.
    EXPECT_EQ(0, speedFromWire(0x10000));
    EXPECT_EQ(-32768, speedFromWire(0x18000));
    EXPECT_EQ(-1, speedFromWire(0x7FFFFFFF));
}

TEST(DecoderProtocolTest, InfoReplyNeedsThirteenBytes)
{
    DecoderInfo info;
    info.m_BitRate = 128000;
    info.m_Channels = 2;
    info.m_SampleRate = 44100;
    info.setCodec("MPEG 1 Layer 3");
    RpcBuffer b;
    info.serialize(b);
    // Three 4-byte integers, then the 14 characters of the codec name and its terminating zero.
    EXPECT_EQ(12u + 15u, b.getSize());

    DecoderInfo back;
    EXPECT_TRUE(back.deserialize(b));
    EXPECT_EQ(128000, back.m_BitRate);
    EXPECT_EQ(44100, back.m_SampleRate);
    EXPECT_STREQ("MPEG 1 Layer 3", back.getCodec());

    // Twelve bytes cover the three integers but not even the terminator of an empty name. As
    // integers they would be nonzero, so the 0 expected below rules out a partly filled result.
    RpcBuffer shortReply = readable(std::vector<uint8_t>(12, 1));
    EXPECT_FALSE(back.deserialize(shortReply));
    EXPECT_EQ(0, back.m_BitRate);
    EXPECT_STREQ("", back.getCodec());

    DecoderInfo longName;
    longName.setCodec(std::string(100, 'x').c_str());
    EXPECT_EQ(63u, strlen(longName.getCodec()));
}

TEST(DecoderProtocolTest, ResumeReply)
{
    ResumeInfo info;
    info.setMagic(7);
    // The index counts words behind the first two, low half first, so index 4 lands in words 6 and
    // 7.
    info.set64(4, 0xFFFFFFFF00000001ull);
    EXPECT_EQ(1, info.getWord(6));
    EXPECT_EQ(-1, info.getWord(7));
    RpcBuffer reply;
    info.serialize(reply);
    EXPECT_EQ(32u, reply.getSize());
    ResumeInfo back;
    EXPECT_TRUE(back.readReply(reply));
    EXPECT_EQ(info, back);

    RpcBuffer empty;
    back.setMagic(3);
    EXPECT_FALSE(back.readReply(empty));
    EXPECT_TRUE(back.isCleared());
}

TEST(DecoderProtocolTest, StatusEvents)
{
    // The class sits in the top byte and the value below it: 60 under class 1 is 0x0100003C. Class
    // 0 adds nothing, so a stop at the end of a track is the event 0.
    EXPECT_EQ(0, makeDecoderEvent(ds_Stopped, sf_EndOfTrack));
    EXPECT_EQ(4, makeDecoderEvent(ds_Stopped, sf_Requested));
    EXPECT_EQ(0x0100003C, makeDecoderEvent(ds_PlayTime, 60));
    EXPECT_EQ(0x06000001, makeDecoderEvent(ds_BufferState, 1));
    // The value keeps 24 bits.
    EXPECT_EQ(0x02FFFFFF, makeDecoderEvent(ds_TotalTime, 0xFFFFFFFF));
    int32_t e = makeDecoderEvent(ds_EstimatedTotalTime, 1234);
    EXPECT_EQ(static_cast<uint32_t>(ds_EstimatedTotalTime), decoderEventClass(e));
    EXPECT_EQ(1234u, decoderEventValue(e));
    EXPECT_STREQ("sf_BeginOfTrack", stopFlagName(5));
    EXPECT_STREQ("sf_?", stopFlagName(6));
}
