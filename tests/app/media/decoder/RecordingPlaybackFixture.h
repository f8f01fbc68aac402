// The fixture of the playback tests that play files through a real decoder
// thread with its own player table into an in-process recording sink.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "common/ipc/Ipc.h"
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder { namespace test {

class RecordingPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qrn::common::ipc::createConnectionPair(m_DecoderEnd, m_PlayerEnd));
        m_Thread.reset(new TestDecoderThread(m_DecoderEnd, m_Sink.takeSendEnd(), false, PlayerMaker()));
        m_Thread->enableAudioOutput();
        m_Thread->startWithStackSize(DecoderThread::STACK_SIZE);
    }

    void TearDown() override
    {
        m_Thread->shutdown();
        m_Thread.reset();
        qrn::common::ipc::unlinkObject(m_PlayerEnd);
        qrn::common::ipc::unlinkObject(m_DecoderEnd);
    }

    RecordingSink m_Sink;
    qrn::common::ipc::Object* m_DecoderEnd = nullptr;
    qrn::common::ipc::Object* m_PlayerEnd = nullptr;
    std::unique_ptr<TestDecoderThread> m_Thread;
};

}}}}}
