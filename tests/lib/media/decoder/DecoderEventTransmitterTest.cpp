// The event queue of the decoder: while one event is on its way, newer ones
// wait (at most eight) and replace a waiting one of their class; the event 0
// never replaces. Events are read back on the other end of the connection
// in the order they leave.
#include <gtest/gtest.h>

#include <vector>

#include "common/dispatch/TransmissionController.h"
#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderEventTransmitter.h"
#include "lib/media/decoder/DecoderProtocol.h"

using namespace qrn::media::decoder;
using qrn::common::ipc::Object;

namespace {

class DecoderEventTransmitterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qrn::common::ipc::createConnectionPair(m_Decoder, m_Client));
        m_Events.reset(new DecoderEventTransmitter(qrn::common::ipc::linkObject(m_Decoder)));
    }
    void TearDown() override
    {
        m_Events.reset();
        qrn::common::ipc::unlinkObject(m_Client);
        qrn::common::ipc::unlinkObject(m_Decoder);
    }

    // Takes every event the transmitter sends, dispatching its completions
    // on this thread as the decoder thread's loop does.
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> out;
        for (;;) {
            int32_t e = 0;
            qrn::common::ipc::Transfer t;
            t.init(&e, sizeof(e));
            if (!m_Client->receive(t, 100))
                return out;
            out.push_back(e);
            qrn::common::dispatch::TransmissionController::waitForTransmission(100);
        }
    }

    Object* m_Decoder = nullptr;
    Object* m_Client = nullptr;
    std::unique_ptr<DecoderEventTransmitter> m_Events;
};

int32_t ev(DecoderStatus s, uint32_t v) { return makeDecoderEvent(s, v); }

}

TEST_F(DecoderEventTransmitterTest, NewerEventOfAClassReplacesTheWaitingOne)
{
    m_Events->sendEvent(ev(ds_Playing, 0));      // on its way
    m_Events->sendEvent(ev(ds_PlayTime, 1));
    m_Events->sendEvent(ev(ds_PlayTime, 2));
    m_Events->sendEvent(ev(ds_TagsChanged, 0));
    EXPECT_EQ((std::vector<int32_t>{ev(ds_Playing, 0), ev(ds_PlayTime, 2), ev(ds_TagsChanged, 0)}), drain());
}

TEST_F(DecoderEventTransmitterTest, ReplacedEventMovesToTheEnd)
{
    m_Events->sendEvent(ev(ds_Playing, 0));
    m_Events->sendEvent(ev(ds_PlayTime, 1));
    m_Events->sendEvent(ev(ds_TotalTime, 200));
    m_Events->sendEvent(ev(ds_PlayTime, 2));
    EXPECT_EQ((std::vector<int32_t>{ev(ds_Playing, 0), ev(ds_TotalTime, 200), ev(ds_PlayTime, 2)}), drain());
}

TEST_F(DecoderEventTransmitterTest, FullQueueDropsNewClassesButStillReplaces)
{
    m_Events->sendEvent(ev(ds_Playing, 0)); // on its way
    // Eight waiting, none of class 1 and one of class 2.
    for (int i = 0; i < 7; ++i)
        m_Events->sendEvent(0);
    m_Events->sendEvent(ev(ds_TotalTime, 10));
    m_Events->sendEvent(ev(ds_PlayTime, 5));   // dropped: full, no class 1 waiting
    m_Events->sendEvent(0);                    // dropped: full, 0 never replaces
    m_Events->sendEvent(ev(ds_TotalTime, 11)); // replaces the waiting one
    std::vector<int32_t> expected = {ev(ds_Playing, 0), 0, 0, 0, 0, 0, 0, 0, ev(ds_TotalTime, 11)};
    EXPECT_EQ(expected, drain());
}

TEST_F(DecoderEventTransmitterTest, EventZeroIsAppendedOthersReplaceTheFirstOfTheirClass)
{
    m_Events->sendEvent(ev(ds_Playing, 0));
    m_Events->sendEvent(ev(ds_Stopped, sf_Error));
    m_Events->sendEvent(ev(ds_Stopped, sf_EndOfTrack)); // appended behind sf_Error
    m_Events->sendEvent(ev(ds_Stopped, sf_Requested));  // replaces sf_Error, the first stop
    std::vector<int32_t> expected = {ev(ds_Playing, 0), ev(ds_Stopped, sf_EndOfTrack),
                                     ev(ds_Stopped, sf_Requested)};
    EXPECT_EQ(expected, drain());
}
