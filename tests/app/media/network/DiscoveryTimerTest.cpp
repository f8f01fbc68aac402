// The discovery timer on the manual clock: after an interface comes up one
// search at once and five 10 s apart, then one every 900 s.
#include <gtest/gtest.h>

#include <vector>

#include "app/media/network/DiscoveryTimer.h"
#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"
#include "lib/media/upnp/ssdp/Message.h"

using namespace qrn::halden2::media::network;
using qrn::common::system::Clock;
using qrn::media::upnp::ssdp::ControlPoint;
using qrn::media::upnp::ssdp::Message;

namespace {

// The M-SEARCH messages the control point would send now.
int takeSearches(ControlPoint& controlPoint)
{
    int count = 0;
    for (;;) {
        Message message;
        controlPoint.getNextMessage(message);
        if (message.action != Message::Multicast)
            return count;
        EXPECT_NE(std::string::npos, message.headers.find("ST: upnp:rootdevice")) << message.headers;
        ++count;
    }
}

// Advances the clock by `ms` and serves the timer's expiries.
void advance(DiscoveryTimer& timer, uint32_t ms)
{
    TaskContext context;
    Clock::advance(ms);
    while (qrn::common::ipc::Transfer* transfer = qrn::common::ipc::wait(20))
        EXPECT_TRUE(timer.check(context, transfer));
}

}

TEST(DiscoveryTimer, SixSearchesAfterAnInterfaceThenTheLongPeriod)
{
    Clock::useManualTime(0);
    ControlPoint controlPoint;
    {
        DiscoveryTimer timer(&controlPoint);
        timer.start();
        advance(timer, 899999);
        EXPECT_EQ(0, takeSearches(controlPoint));
        advance(timer, 1);
        EXPECT_EQ(1, takeSearches(controlPoint));

        timer.restart();
        EXPECT_EQ(1, takeSearches(controlPoint));
        std::vector<int> perStep;
        for (int n = 0; n < 6; ++n) {
            advance(timer, 10000);
            perStep.push_back(takeSearches(controlPoint));
        }
        EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1, 0}), perStep);
        advance(timer, 900000 - 20000);
        EXPECT_EQ(0, takeSearches(controlPoint));
        advance(timer, 10000);
        EXPECT_EQ(1, takeSearches(controlPoint));
        timer.stop();
    }
    Clock::useRealTime();
}
