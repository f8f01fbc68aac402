// The rule for the hosts that a peer's URLs may send the unit to, as the
// control point applies it to the service URLs of a description.
#include <gtest/gtest.h>

#include "lib/media/upnp/PeerHostRule.h"

using qrn::media::upnp::PeerHostRule;
using qrn::media::upnp::URL;

TEST(PeerHostRuleTest, ServiceUrlsOnlyOnTheHostOfTheirDescription)
{
    PeerHostRule rule;
    ASSERT_TRUE(rule.addOwnAddress("192.168.1.20"));
    EXPECT_FALSE(rule.addOwnAddress("unit.local"));
    const URL location("http://192.168.1.5:8200/rootDesc.xml");
    const struct {
        const char* url;
        PeerHostRule::Verdict verdict;
    } cases[] = {
        {"http://192.168.1.5:8200/ctl/ContentDir", PeerHostRule::Accepted},
        {"http://192.168.1.5:9000/evt", PeerHostRule::Accepted},  // another port of the same host
        {"http://192.168.1.6:8200/ctl", PeerHostRule::OtherHost},
        {"http://127.0.0.1:9412/ctl", PeerHostRule::ThisUnit},
        {"http://127.9.9.9:8200/ctl", PeerHostRule::ThisUnit},
        {"http://0.0.0.0:8200/ctl", PeerHostRule::ThisUnit},
        {"http://192.168.1.20:49101/ctl", PeerHostRule::OwnAddress},
        {"http://192.168.1.5/ctl", PeerHostRule::NotHttpAddress},  // no port
        {"http://mediaserver:8200/ctl", PeerHostRule::NotHttpAddress},
        {"http://user@192.168.1.5:8200/ctl", PeerHostRule::NotHttpAddress},
        {"https://192.168.1.5:8200/ctl", PeerHostRule::NotHttpAddress},
        {"HTTP://192.168.1.5:8200/ctl", PeerHostRule::NotHttpAddress},
        {"http://192.168.001.5:8200/ctl", PeerHostRule::NotHttpAddress},
        {"/ctl", PeerHostRule::NotHttpAddress},  // not resolved
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.verdict, rule.judgeServiceUrl(URL(c.url), location)) << c.url;
    }
    // A location without a port still names its host.
    EXPECT_EQ(PeerHostRule::Accepted,
              rule.judgeServiceUrl(URL("http://192.168.1.5:80/ctl"), URL("http://192.168.1.5/d.xml")));
    // Services of a description fetched from the unit itself are never used.
    EXPECT_EQ(PeerHostRule::OwnAddress, rule.judgeServiceUrl(URL("http://192.168.1.20:8200/ctl"),
                                                             URL("http://192.168.1.20:8200/d.xml")));
    EXPECT_EQ(PeerHostRule::ThisUnit,
              rule.judgeServiceUrl(URL("http://127.0.0.1:8200/ctl"), URL("http://127.0.0.1:8200/d.xml")));
    EXPECT_TRUE(rule.removeOwnAddress("192.168.1.20"));
    EXPECT_EQ(PeerHostRule::Accepted, rule.judgeServiceUrl(URL("http://192.168.1.20:8200/ctl"),
                                                           URL("http://192.168.1.20:8200/d.xml")));
}
